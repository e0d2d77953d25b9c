/* SPDX-License-Identifier: MIT */
/**
 * @file
 * Asynchronous DNS resolver on the event loop. dns_query_start returns at
 * once; the outcome arrives through a callback, on the loop thread for
 * answers and time-outs, on the caller's thread when it is known at once.
 *
 * Each lookup sends one A query to every server the registered provider
 * gives and to each fallback server, keeps up to 8 distinct addresses from
 * the answers and reports the first as soon as one answer carries any. A
 * later start with the same name, callbacks and user value hands out the
 * next cached address (shuffled, each once) for up to an hour after the
 * last answer, then looks the name up again. A lookup times out after 5 s.
 *
 * Calling order: inet_init, dns_list_init, register_get_dns_server_handle
 * (and dns_set_fallback_servers), then lookups from any thread.
 *
 * Every call takes the loop's lock and then the resolver's, on any thread,
 * so the two are always taken in one order. Callbacks run with both held:
 * they may call the resolver again, also to stop or free their own lookup,
 * but must not wait for the loop thread. A stopped or freed lookup makes no
 * further callback. Its socket is closed by the loop thread, at once there
 * and within a pass of the loop from any other thread, never while the
 * loop may be waiting on it.
 */
#ifndef UTILS_DNS_H
#define UTILS_DNS_H

#include <stdint.h>
#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @name Failure codes
 * What the on_failed callback receives; torv_strerror (utils/error.h)
 * gives their texts.
 * @{
 */
#define DNS_ERR_NO_MEMORY 1000  /**< a record or a receive buffer */
#define DNS_ERR_NO_SERVER 1001  /**< no provider, it failed, or it gave no server */
#define DNS_ERR_PARAM 1002      /**< NULL name or on_resolved, or a name not usable in a query */
#define DNS_ERR_RECV 1003       /**< receiving an answer failed */
#define DNS_ERR_REFUSED 1004    /**< the answer was no response or carried an error */
#define DNS_ERR_NO_ADDRESS 1005 /**< the answers carried no IPv4 address */
#define DNS_ERR_TIMEOUT 1006    /**< no address within 5 seconds */
#define DNS_ERR_SEND 1007       /**< no query could be sent */
#define DNS_ERR_ADD_SOCKET 1008 /**< the event loop refused the socket */
#define DNS_ERR_ADD_TIMER 1009  /**< the event loop refused the tick timer */
/** @} */

/** Fills up to three server addresses (network byte order; each slot holds 0
 * on entry, 0 = empty); returns 0 when it filled them, anything else when it
 * has none. Called with the resolver's lock held. */
typedef int (*dns_server_provider)(uint32_t *server1, uint32_t *server2, uint32_t *server3);
/** One address (network byte order) per call. */
typedef void (*dns_resolved_fn)(uint32_t addr, void *user);
/** The lookup failed with code, one of the DNS_ERR_ codes (torv_strerror
 * gives its text). */
typedef void (*dns_failed_fn)(void *user, int code);

/** Registers the 300-second sweep of idle records with the loop; 0. */
UTILS_API int dns_list_init(void);
/** The provider replaces any earlier one; 0. */
UTILS_API int register_get_dns_server_handle(dns_server_provider provider);
/** Replaces the two built-in fallback resolvers, which every lookup asks
 * besides the provider's servers. Dotted quads; NULL or "" leaves a slot
 * empty, so closed networks and tests can keep all queries local. 0, or -1
 * (nothing changed) when a string is no IPv4 address. */
UTILS_API int dns_set_fallback_servers(const char *primary, const char *secondary);

/** Case randomisation of the question ("0x20"), off by default. When on
 * (on != 0), each lookup started afterwards sends its name with every ASCII
 * letter in a random case (from getrandom) and accepts an answer only if it
 * repeats that question byte for byte: a forger must guess one more bit per
 * letter. When off, the repeated question may differ in case. Lookups in
 * progress keep the setting they started with; cache keys and the names
 * callers see stay as given. Any thread, at any time; 0.
 *
 * A server or forwarder that does not keep the case of the question (a few
 * lower-case it) fails every check with the setting on: its answers are
 * dropped, so a lookup that only it could answer ends with DNS_ERR_TIMEOUT,
 * as if no answer had come. dns_case_mismatches counts such answers. */
UTILS_API int dns_set_random_case(int on);
/** Answers refused since the process started because their question differed
 * from the one sent only in the case of letters (with the setting on). A
 * count that keeps growing while lookups time out points to a forwarder that
 * changes the case: turn the setting off for it. */
UTILS_API uint32_t dns_case_mismatches(void);

/** Starts a lookup, or hands out the next cached address. Always 0; the
 * outcome arrives through on_resolved or on_failed (which may be NULL). A
 * dotted quad whose first octet is neither 0 nor 127 and below 240 is
 * resolved at once without a record. Names longer than 127 characters, or
 * that the codec refuses, fail with DNS_ERR_PARAM. */
UTILS_API int dns_query_start(const char *name, dns_resolved_fn on_resolved,
			      dns_failed_fn on_failed, void *user);
/** Stops the lookup of this key; its record and cached addresses stay.
 * 0, or -1 when there is no such record. */
UTILS_API int dns_query_stop(const char *name, dns_resolved_fn on_resolved, dns_failed_fn on_failed,
			     void *user);
/** Stops the lookup and frees its record. 0, or -1 when there is none. */
UTILS_API int dns_query_free(const char *name, dns_resolved_fn on_resolved, dns_failed_fn on_failed,
			     void *user);

#ifdef __cplusplus
}
#endif

#endif
