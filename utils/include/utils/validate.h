/* SPDX-License-Identifier: MIT */
/**
 * @file
 * Predicates that vet network settings before they are applied. Addresses
 * and masks are sin_addr values (network byte order). Predicates return 1
 * or 0; check_valid_param returns 0 or -1. Nothing here keeps state.
 */
#ifndef UTILS_VALIDATE_H
#define UTILS_VALIDATE_H

#include <stdint.h>
#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Classful network class of addr by its first octet: 'A' (0-127), 'B'
 * (128-191), 'C' (192-223), 'D' (224-239) or 'E' (240-255). */
UTILS_API int ip_network_id(uint32_t addr);
/** A host or domain name: at most 254 characters of letters, digits, '_',
 * '.' and '-', in dot-separated labels of 1 to 63 characters, with no
 * leading, trailing or doubled dot. NULL is refused. */
UTILS_API int valid_domain(const char *name);
/** First octet neither 0 nor 127 and below 240 (multicast passes). */
UTILS_API int valid_ip_addr(uint32_t addr);
/** Not 0, and one run of ones from the top bit followed only by zeros. */
UTILS_API int valid_mask(uint32_t mask);
/** First octet 224 to 239. */
UTILS_API int is_multi_ip(uint32_t addr);
/** addr is a usable unicast host address in the network mask defines: not
 * the network or broadcast address, network part neither 0 nor all ones,
 * and the mask longer than addr's classful network number. The mask need
 * not be contiguous here. */
UTILS_API int valid_ip_mask_pair(uint32_t addr, uint32_t mask);
/** A static configuration: MTU 576 to 1500, a unicast address, a contiguous
 * mask, a valid address/mask pair, and a gateway that is 0 (none) or a
 * unicast address (not necessarily in the address's network). */
UTILS_API int check_valid_param(unsigned int mtu, uint32_t addr, uint32_t mask, uint32_t gateway);

#ifdef __cplusplus
}
#endif

#endif
