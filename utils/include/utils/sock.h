/* SPDX-License-Identifier: MIT */
/**
 * @file
 * One-call creation and tuning of IPv4 and link-layer sockets. Nothing here
 * keeps state; each helper passes on the result of its system call.
 *
 * Byte orders: the creators take the local address and port in host order;
 * the multicast helpers take addresses as sin_addr values (network order);
 * the getters return host order.
 */
#ifndef UTILS_SOCK_H
#define UTILS_SOCK_H

#include <stdint.h>
#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** An AF_INET datagram (UDP) socket, bound to addr:port when port is not
 * 0; with port 0 addr is ignored and the socket stays unbound. No other
 * option is set. Returns the socket, or -1 after perror("socket()") or
 * perror("bind()"); nothing stays open on failure. */
UTILS_API int sock_create_udp(uint32_t addr, uint16_t port);
/** The stream (TCP) form of sock_create_udp. */
UTILS_API int sock_create_tcp(uint32_t addr, uint16_t port);

/** FIONBIO on: non-blocking. The ioctl result. */
UTILS_API int sock_non_block(int fd);
/** FIONBIO off: blocking. The ioctl result. */
UTILS_API int sock_block(int fd);
/** SO_BROADCAST on; the setsockopt result. */
UTILS_API int sock_broad_cast(int fd);

/** Local port in host order; 65535 when fd has no IPv4 local address. */
UTILS_API uint16_t sock_port_get(int fd);
/** Local IPv4 address in host order; 0xFFFFFFFF (-1) when fd has none. */
UTILS_API uint32_t sock_addr_get(int fd);

/** Joins group on the interface with address if_addr. Note the argument
 * order: interface first, group second. The setsockopt result. */
UTILS_API int sock_mcast_group(int fd, uint32_t if_addr, uint32_t group);
/** Leaves group on the interface with address if_addr; arguments as for
 * sock_mcast_group. The setsockopt result. */
UTILS_API int sock_mcast_leave_group(int fd, uint32_t if_addr, uint32_t group);
/** Outgoing multicast interface by its address; the setsockopt result. */
UTILS_API int sock_mcast_if(int fd, uint32_t if_addr);
/** Multicast TTL: only the low byte of ttl is used (300 gives 44). */
UTILS_API int sock_mcast_ttl(int fd, int ttl);

/** Binds a packet socket to the interface named ifname for the link-layer
 * protocol (host order). -1 for a negative fd, a NULL name, a name that does
 * not fit an interface name (16 bytes with its terminator) or an unknown
 * interface; 0 when bound. */
UTILS_API int sock_bind_to_device(int fd, uint16_t protocol, const char *ifname);
/** An AF_PACKET raw socket for protocol (host order) bound to ifname;
 * -1 (and nothing left open) on failure, after perror("socket()") when the
 * socket itself could not be made. */
UTILS_API int sock_create_raw(uint16_t protocol, const char *ifname);

#ifdef __cplusplus
}
#endif

#endif
