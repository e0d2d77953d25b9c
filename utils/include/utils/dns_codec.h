/* SPDX-License-Identifier: MIT */
/**
 * @file
 * DNS codec: A queries over UDP to port 53 of IPv4 servers, and walks over
 * the answer section of a response. Addresses are uint32_t in network byte
 * order (as in sin_addr).
 *
 * A name is asked for up to its first '/' ("host/rest" asks for "host").
 * The senders refuse names whose used part is empty or longer than 254
 * characters, or has an empty label ("a..b", ".a", "a.") or a label longer
 * than 63 characters. Each query carries a fresh random 16-bit ID.
 */
#ifndef UTILS_DNS_CODEC_H
#define UTILS_DNS_CODEC_H

#include <stdint.h>
#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Largest response the walks without a length argument read. */
#define DNS_RESPONSE_MAX 1512

/** Sends one A query for name to server:53 on sock. 0 when sendto accepted
 * it; -1 for a NULL or refused name, a server of 0, a negative socket, or a
 * failed send. */
UTILS_API int send_dns_query_packet(const char *name, uint32_t server, int sock);
/** Opens a non-blocking, unbound UDP socket and sends the query on it. 0 and
 * the socket stored in *sock, or -1 (nothing left open). */
UTILS_API int dns_query_async(const char *name, uint32_t server, int *sock);
/** Length of the question section that a query for name carries: the used
 * part's length + 6; 0 for a NULL or empty name. */
UTILS_API int dns_query_field_length(const char *name);

/**
 * @name Answer walks
 * The answer section is taken to start right after a question
 * of question_len bytes. Only records of TYPE A, CLASS IN with 4 bytes of
 * data give addresses; owner names are skipped by their labels and
 * compression pointers. The walk ends at the first record that would run
 * past the response's end; addresses of the complete records before it
 * count.
 *
 * The two forms without a length read at most DNS_RESPONSE_MAX bytes: hand
 * them a buffer of that size, zero-filled past the datagram; they take the
 * zeros for data. Prefer the forms with a length.
 * @{
 */
/** Stores up to max addresses in packet order; returns how many. */
UTILS_API int get_muti_ip_addr_from_response_pkt(const void *response, int question_len,
						 uint32_t *addrs, int max);
/** The first address, or 0 when there is none. */
UTILS_API uint32_t dns_query_ip(const void *response, int question_len);
/** As get_muti_ip_addr_from_response_pkt over response_len bytes. */
UTILS_API int dns_response_addrs(const void *response, int response_len, int question_len,
				 uint32_t *addrs, int max);
/** As dns_query_ip over response_len bytes. */
UTILS_API uint32_t dns_response_ip(const void *response, int response_len, int question_len);
/** @} */

#ifdef __cplusplus
}
#endif

#endif
