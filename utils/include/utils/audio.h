/* SPDX-License-Identifier: MIT */
/**
 * @file
 * In-place rate conversion of mono 16-bit little-endian PCM.
 */
#ifndef UTILS_AUDIO_H
#define UTILS_AUDIO_H

#include <stdint.h>
#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Words of the interpolator state of one stream (32 bytes). */
#define AUDIO_PCM_UPSAMPLE_STATE_WORDS 8

/** Halves the rate of the len bytes in buf by averaging sample pairs (sum
 * truncated toward zero) and writes the result over the start of buf. An
 * odd last sample is kept as it is; a trailing odd byte is ignored. Returns
 * the bytes written (len / 2 when len is a multiple of 4), or -1 if buf is
 * null or len <= 0. */
UTILS_API int audio_pcm_half_downsample(void *buf, int len);

/** Zeroes size bytes of state: the start of a stream. 0, or -1 if state is
 * null or size <= 0. */
UTILS_API int audio_pcm_double_upsample_init(int32_t *state, int size);

/** Doubles the rate with a half-band all-pass interpolator. buf holds len
 * bytes of input and has room for 2 * len bytes; two output samples per
 * input sample replace the input. state carries the filter across the
 * blocks of one stream. Returns the bytes written (2 * len for an even
 * len), or -1 if buf or state is null or len <= 0 or 2 * len overflows. */
UTILS_API int audio_pcm_double_upsample(void *buf, int len, int32_t *state);

#ifdef __cplusplus
}
#endif

#endif
