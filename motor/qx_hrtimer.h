/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Periodic step timer service used by the pan-tilt driver.
 *
 * A timer is set up once with qx_hrtimer_init(), which stores an identifying
 * word in *handle and returns 0 (non-zero: no timer). qx_hrtimer_start()
 * begins a run: the service then calls fn(arg) in interrupt context about
 * 1/hz seconds after the start and after every previous call, at the rate of
 * the latest start or qx_hrtimer_set_hz() call, until fn returns 0; it makes
 * the first call even when hz is 0. qx_hrtimer_set_hz() is called from fn
 * to set the interval before the next call. qx_hrtimer_deinit() releases the
 * timer; no call of fn is running or follows once it has returned.
 * Every function returns 0 on success.
 */
#ifndef QX_HRTIMER_H
#define QX_HRTIMER_H

/* Runs in interrupt context: returns 1 to be called again, 0 to stop. */
typedef int (*qx_hrtimer_fn)(void *arg);

int qx_hrtimer_init(unsigned int *handle, int timer_num);
int qx_hrtimer_start(unsigned int handle, qx_hrtimer_fn fn, void *arg,
		     unsigned int hz);
int qx_hrtimer_set_hz(unsigned int handle, unsigned int hz);
int qx_hrtimer_deinit(unsigned int handle);

#endif /* QX_HRTIMER_H */
