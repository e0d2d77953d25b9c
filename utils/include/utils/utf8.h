/* SPDX-License-Identifier: MIT */
/**
 * @file
 * UTF-8 and UCS-2 text. UCS-2 text is a byte array of 16-bit code units
 * stored low byte first on every processor, ended by a zero unit; its
 * lengths are in bytes. UTF-8 text ends with a NUL byte. Only the Basic
 * Multilingual Plane is handled: a four-byte UTF-8 character, like any
 * undecodable one, becomes the unit 0xFFFF. All functions are pure.
 */
#ifndef UTILS_UTF8_H
#define UTILS_UTF8_H

#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Characters of a NUL-terminated UTF-8 string (a leading byte order mark
 * EF BB BF is skipped); counting stops at a byte that cannot start a
 * character or at a character cut by the NUL. 0 for NULL. */
UTILS_API int charsetUTF8StringLen(const char *str);

/** Decodes the character at in into one unit at out (2 bytes, low byte
 * first) and returns the bytes it took, 1 to 4. Continuation bytes are not
 * checked; a four-byte character, a stray continuation byte, or a NUL
 * inside the character gives 0xFFFF, and the bytes taken then stop before
 * that NUL. */
UTILS_API int charsetUTF8ToUCS2(void *out, const char *in);

/** Encodes one unit as 1 to 3 UTF-8 bytes at out; returns how many. */
UTILS_API int charsetUCS2ToUTF8(char *out, unsigned short code);

/** Converts in (in_len bytes before its NUL; a leading byte order mark is
 * skipped) to UCS-2 at out, writing at most out_size bytes rounded down to
 * even. Stops at the NUL, at in_len, or when only the terminator still
 * fits. A last character that is incomplete or undecodable is dropped
 * (EF BF BF, the character U+FFFF, is kept). Returns the bytes written
 * including the 2-byte terminator; 0 (nothing written) when out_size < 2
 * or a pointer is NULL. */
UTILS_API int charsetUTF8ToUCS2String(void *out, int out_size, const char *in, int in_len);

/** Converts whole UCS-2 units of in (in_len bytes, stops early at a zero
 * unit) to UTF-8 at out, keeping room for the NUL within out_size. Returns
 * the bytes written including the NUL; 0 (nothing written) when
 * out_size <= 0 or a pointer is NULL. */
UTILS_API int charsetUCS2ToUTF8String(char *out, int out_size, const void *in, int in_len);

/** Length (1, 2 or 3) of the well-formed UTF-8 sequence at p, else 0; rest
 * is the number of readable bytes after p[0]. ASCII 0x00..0x7E counts, 0x7F
 * does not; overlong forms are rejected, surrogates accepted; rest <= 0
 * gives 0. */
UTILS_API int isUTF8Byte(const char *p, int rest);

/** 1 if the len bytes at p look like UTF-8 (a leading byte order mark, or
 * well-formed sequences covering more than a quarter of the text; the last
 * byte never counts), else 0. Plain ASCII counts as UTF-8. */
UTILS_API int isUTF8Bytes(const char *p, int len);

/** Shortens str in place to at most max bytes without splitting a
 * character: the character across the limit is dropped whole. Returns the
 * string's length afterwards. */
UTILS_API unsigned int utf8_truncate(char *str, unsigned int max);

#ifdef __cplusplus
}
#endif

#endif
