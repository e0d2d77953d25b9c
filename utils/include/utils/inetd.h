/* SPDX-License-Identifier: MIT */
/**
 * @file
 * "inetd": the process-wide event loop. One thread runs inet_start_loop();
 * any thread may add or delete timers and sockets at any time.
 *
 * Callbacks run on the loop thread with the loop lock held (it is
 * recursive, so a callback may call any inet_ function, including deleting
 * its own entry). Deleting only marks an entry; the loop thread frees it on
 * its next pass. Within one pass socket callbacks run before timers, and the
 * most recently added entry of a list runs first.
 *
 * Stack: a thread created for the loop gets the C library's default stack,
 * 8 MiB on glibc (from the stack limit) but 128 KiB on musl. The loop, the
 * resolver and a bus receive need a few KiB of it (all of them run in a
 * 64 KiB thread in the packaging test); callbacks add their own frames, so
 * a daemon whose callbacks keep large buffers on the stack sets the size
 * with pthread_attr_setstacksize.
 */
#ifndef UTILS_INETD_H
#define UTILS_INETD_H

#include <stdint.h>
#include <sys/select.h>
#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Timer mode: runs every interval until deleted. */
#define INET_TIMER_REPEAT (-1)
/** Timer mode: runs once, then the loop deletes it. */
#define INET_TIMER_ONCE 1

/** A timer's callback; arg is the value given when it was added. */
typedef void (*inet_timer_fn)(void *arg);
/** A socket's callback: fd is ready for reading. The result is ignored. */
typedef int (*inet_socket_fn)(int fd);
/** Called in every pass before the wait: adds further descriptors to the
 * sets and returns the new highest descriptor. */
typedef int (*inet_add_fds_fn)(int max_fd, fd_set *read_set, fd_set *write_set);
/** Called in every pass after the wait, right after the entry's own socket
 * was looked at (ready or not), with that pass's read set. */
typedef void (*inet_after_select_fn)(fd_set *read_set);

/** 0 on success or when already initialised; -1 when the wake-up socket
 * could not be set up (the loop still works, waking at least once a second). */
UTILS_API int inet_init(void);
/** Runs the loop on the calling thread; never returns. */
UTILS_API void inet_start_loop(void);

/** Timer of interval_ms milliseconds, mode INET_TIMER_REPEAT or
 * INET_TIMER_ONCE. A periodic timer stays on the grid of its first expiry;
 * ticks missed by a late pass are delivered in a burst. Returns its id
 * (0 to 2147483647) or -1. */
UTILS_API int inet_add_high_precision_timer(inet_timer_fn fn, void *arg, uint64_t interval_ms,
					    int mode);
/** As above with the interval in seconds. */
UTILS_API int inet_add_timer(inet_timer_fn fn, void *arg, uint32_t interval_s, int mode);
/** Deletes the timer with the id that an add returned. 0, or -1 when there
 * is no such timer. */
UTILS_API int inet_del_timer(int id);

/** Watches fd (1 to 1023) for reading; on_event runs when it is ready. Returns
 * the registration id (not the descriptor) or -1. */
UTILS_API int inet_add_socket(int fd, inet_socket_fn on_event, inet_add_fds_fn add_fds,
			      inet_after_select_fn after_select);
/** Takes the id that inet_add_socket returned. */
UTILS_API int inet_del_socket(int id);

/** Prints "[func()]:[line]:text" (no newline added); -1 for a NULL name or format. */
UTILS_API int inetd_debug(const char *func, int line, const char *fmt, ...)
	__attribute__((format(printf, 3, 4)));
/** Sets fd's bit in read_set (not for fd <= 0 or >= FD_SETSIZE) and returns
 * the larger of max_fd and fd. */
UTILS_API int sock_fd_add(int fd, int max_fd, fd_set *read_set);

#ifdef __cplusplus
}
#endif

#endif
