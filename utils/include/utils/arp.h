/* SPDX-License-Identifier: MIT */
/**
 * @file
 * Address conflict probe: broadcasts one ARP request for an IPv4 address on
 * an Ethernet interface and waits for a host that claims it.
 */
#ifndef UTILS_ARP_H
#define UTILS_ARP_H

#include <stdint.h>
#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * Asks who has probed_ip on ifname, sending as sender_ip / sender_mac, and
 * waits up to timeout_ms milliseconds (0: only what is already queued).
 * Addresses are in network byte order; MACs point to 6 bytes. A reply
 * whose sender hardware address is own_mac (may be NULL) is the caller's
 * own and ends the probe with 1 at once.
 *
 * Returns 0 when another host answered for probed_ip (the address is in
 * use), 1 when no such answer came within the time-out, and -1 when no
 * probe could be made: NULL sender_mac or ifname, an ifname longer than 13
 * characters (the longest a link-layer send address holds), an unknown
 * interface, or a failure to create, set up, send, wait or read. Signals
 * do not extend the wait. Only replies that arrive on ifname count.
 */
UTILS_API int arpping(uint32_t probed_ip, const uint8_t *own_mac, uint32_t sender_ip,
		      const uint8_t *sender_mac, const char *ifname, unsigned int timeout_ms);

#ifdef __cplusplus
}
#endif

#endif
