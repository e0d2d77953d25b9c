/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Step timer service of the board rig: periodic callbacks in hard-interrupt
 * context on the kernel's high-resolution timers.
 */
#ifndef QX_HRTIMER_H
#define QX_HRTIMER_H

typedef int (*qx_hrtimer_fn)(void *arg);

int qx_hrtimer_init(void **handle, int num);
int qx_hrtimer_start(void *handle, qx_hrtimer_fn fn, void *arg, int hz);
int qx_hrtimer_set_hz(void *handle, int hz);
int qx_hrtimer_deinit(void *handle);

#endif
