/* SPDX-License-Identifier: MIT */
/**
 * @file
 * Byte helpers: hex dump, Internet checksum, CRC-16, MAC and hex text,
 * 64-bit byte order. All stateless; only mem_dump prints. */
#ifndef UTILS_BYTES_H
#define UTILS_BYTES_H

#include <stdint.h>
#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Prints len bytes at addr to standard output, 16 per row, rows aligned to
 * multiples of 16: "%08X:  ", 16 cells "%02X " (blank outside the range)
 * with "- " after the eighth, then a tab, two spaces and the text column.
 * Above 16384 bytes it warns and dumps only the first 4096. Nothing is
 * printed for len 0. Returns the character count of the last printf. */
UTILS_API int mem_dump(const void *addr, unsigned int len);

/** RFC 1071 Internet checksum over host-order 16-bit words; a trailing odd
 * byte is the low byte of a last word. Store the result with a host-order
 * 16-bit store. Any alignment and length. */
UTILS_API unsigned short checksum(const void *buf, unsigned int len);

/** CRC-16/ARC (poly 0x8005 reflected, init 0, no final XOR); 0 for NULL or
 * len <= 0. */
UTILS_API unsigned int crc16(const void *data, int len);
/** CRC-16 of data1 followed by data2; 0 if either is NULL or empty. */
UTILS_API unsigned int crc16_second(const void *data1, int len1, const void *data2, int len2);

/** Parses a MAC address, "00-1a-2B-3c-4D-5e" or "001a2B3c4D5e", into six
 * bytes. -1 for NULL or a bad digit (bytes converted so far stay), else 0. */
UTILS_API int mac_to_hex(const char *text, unsigned char *mac);
/** Writes mac as "XX-XX-XX-XX-XX-XX" (upper case, NUL-terminated); -1 for
 * NULL or size < 18 (nothing written), else 0. */
UTILS_API int hex_to_mac(char *out, int size, const unsigned char *mac);

/** Writes count bytes as upper-case hex pairs and a NUL; -1 for NULL, a
 * negative count or size < 2 * count + 1 (nothing written), else 0. */
UTILS_API int bytes_to_hex_str(const unsigned char *bytes, int count, char *out, unsigned int size);
/** Clears count bytes at out and fills them from 2 * count hex digits of
 * hex. -1 for NULL, a negative count or a shorter text (nothing written),
 * or a bad digit (the bytes and the high half read so far stay); else 0. */
UTILS_API int hex_str_to_bytes(unsigned char *out, const char *hex, int count);

/** A 64-bit value from host to network (big-endian) byte order. */
UTILS_API uint64_t htonll(uint64_t value);
/** A 64-bit value from network (big-endian) to host byte order. */
UTILS_API uint64_t ntohll(uint64_t value);

#ifdef __cplusplus
}
#endif

#endif
