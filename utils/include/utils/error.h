/* SPDX-License-Identifier: MIT */
/**
 * @file
 * Texts for the result codes of libutils. Most functions return 0 or -1;
 * the ring buffer returns its RINGBUFFER_ERR_ codes (utils/ringbuffer.h) and
 * the DNS resolver hands its DNS_ERR_ codes to the failure callback
 * (utils/dns.h).
 */
#ifndef UTILS_ERROR_H
#define UTILS_ERROR_H

#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** A fixed text for a result code: "success" for 0, "failure" for -1, a
 * short description for each RINGBUFFER_ERR_ and DNS_ERR_ code, "unknown
 * result code" for any other value. Never NULL; any thread. */
UTILS_API const char *torv_strerror(int code);

#ifdef __cplusplus
}
#endif

#endif
