/* SPDX-License-Identifier: MIT */
/**
 * @file
 * GB2312 text: bytes below 0x80 are ASCII, a double-byte character is a
 * lead byte (row, 0xA1..0xF7) and a trail byte (cell, 0xA1 + the
 * character's position among the characters of its row), ended by a NUL.
 * In rows A2 and A6..A9, where the code chart has empty cells, the codes
 * are therefore the positions and differ from the chart; both directions
 * use the same numbering, so text round-trips. UCS-2 text is as in
 * <utils/utf8.h>. All functions are pure; output positions are 16-bit, so
 * an out_size above 32767 counts as 32767.
 */
#ifndef UTILS_GB2312_H
#define UTILS_GB2312_H

#include <stdint.h>
#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Per lead byte 0xA1..0xF7 (entry lead - 0xA1): the index in gUCS2Table of
 * the row's first and last character, or (-1, -1) for a row without any. */
UTILS_API extern const int16_t gSectionTable[87][2];
/** The Unicode value of every GB2312 character, in code order. */
UTILS_API extern const uint16_t gUCS2Table[7445];

/** 2 if p starts a double-byte character by byte ranges alone (lead
 * 0xA1..0xA9 or 0xB0..0xF7, trail 0xA1..0xFE), else 0; rest is the number
 * of readable bytes after p[0]. */
UTILS_API int isGB2312Byte(const char *p, int rest);

/** 1 if the len bytes at str hold a GB2312 character and no three-byte
 * UTF-8 sequence before it, else 0 (also for a UTF-8 byte order mark). */
UTILS_API int isGB2312Bytes(const char *str, int len);

/** Converts in_len bytes of GB2312 to UCS-2 at out (at most out_size bytes,
 * rounded down to even). An undecodable pair becomes 0xFFFF and only its
 * first byte is taken; a lone byte >= 0x80 at the end is dropped; a NUL
 * inside in_len becomes a zero unit. Returns the bytes written including
 * the 2-byte terminator; 0 (nothing written) for a NULL pointer,
 * in_len <= 0 or out_size < 2. */
UTILS_API int16_t charsetGB2312ToUCS2String(void *out, int out_size, const char *in, int in_len);

/** Converts UCS-2 text (up to its zero unit) to GB2312 at out, stopping
 * before a character that would not fit with the NUL. A unit outside
 * GB2312 becomes the bytes FF FF. Returns the bytes written including the
 * NUL; 0 (nothing written) for a NULL pointer or out_size < 2. */
UTILS_API int16_t charsetUCS2ToGB2312String(char *out, int out_size, const void *in);

/** UTF-8 to GB2312 through UCS-2, as the two conversions above; at most the
 * first 127 characters pass. 0 for a NULL pointer or out_size < 2. */
UTILS_API int16_t charsetUTF8ToGB2312String(char *out, int out_size, const char *in, int in_len);

/** GB2312 to UTF-8 through UCS-2, as the two conversions above; at most the
 * first 127 characters pass. Returns as charsetUCS2ToUTF8String; 0 when
 * the GB2312 step produced nothing. */
UTILS_API int charsetGB2312ToUTF8String(char *out, int out_size, const char *in, int in_len);

#ifdef __cplusplus
}
#endif

#endif
