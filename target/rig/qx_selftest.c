// SPDX-License-Identifier: GPL-2.0
/*
 * qx_selftest: checks the qx_hrtimer service from a client's side at load
 * time.  Loading succeeds only if every check passes; each failed check is
 * logged.  The cruise run is left in qx_hrtimer's debugfs record of timer 0
 * for the jitter figures.
 */
#include <linux/delay.h>
#include <linux/hardirq.h>
#include <linux/ktime.h>
#include <linux/module.h>

#include "qx_hrtimer.h"
#include "rig_compat.h"

static int hz = 1000;
module_param(hz, int, 0444);
MODULE_PARM_DESC(hz, "rate of the cruise run");
static int calls = 1000;
module_param(calls, int, 0444);
MODULE_PARM_DESC(calls, "calls of the cruise run");

#define SWITCH_AT 20
#define SLOW_HZ 100
#define FAST_HZ 1000

struct run {
	unsigned int handle;
	int limit;		/* the call that returns 0 */
	int switch_at;		/* call after which the rate goes to FAST_HZ, 0: never */
	int count;
	int outside_hardirq;
	ktime_t stamp[2 * SWITCH_AT + 1];
	int done;
};

static int tick(void *arg)
{
	struct run *r = arg;

	if (r->count < ARRAY_SIZE(r->stamp))
		r->stamp[r->count] = ktime_get();
	r->count++;
	if (!in_hardirq())
		r->outside_hardirq++;
	if (r->count >= r->limit) {
		WRITE_ONCE(r->done, 1);
		return 0;
	}
	if (r->switch_at && r->count >= r->switch_at)
		qx_hrtimer_set_hz(r->handle, FAST_HZ);
	return 1;
}

static int wait_done(struct run *r, int ms)
{
	while (!READ_ONCE(r->done) && ms-- > 0)
		usleep_range(1000, 2000);
	return READ_ONCE(r->done);
}

static int failures;

#define CHECK(cond, fmt, ...) do {						\
	if (!(cond)) {								\
		pr_err("qx_selftest: FAIL %s: " fmt "\n", #cond, ##__VA_ARGS__);	\
		failures++;							\
	}									\
} while (0)

static void check_run(struct run *r, int start_hz, int timeout_ms)
{
	int ended_at;

	qx_hrtimer_start(r->handle, tick, r, start_hz);
	CHECK(wait_done(r, timeout_ms), "run of %d calls at %d Hz ended after %d calls",
	      r->limit, start_hz, r->count);
	ended_at = r->count;
	msleep(50);
	CHECK(READ_ONCE(r->count) == ended_at, "%d calls after the callback returned 0",
	      r->count - ended_at);
	CHECK(r->outside_hardirq == 0, "%d calls outside hard-irq context",
	      r->outside_hardirq);
}

static s64 mean_interval_us(struct run *r, int from, int to)
{
	return div_s64(ktime_us_delta(r->stamp[to], r->stamp[from]), to - from);
}

static int __init selftest_init(void)
{
	static struct run cruise, first, rate;
	unsigned int extra;
	s64 slow_us, fast_us;

	failures = 0;
	CHECK(qx_hrtimer_init(&cruise.handle, 0) == 0, "timer 0");
	CHECK(qx_hrtimer_init(&rate.handle, 1) == 0, "timer 1");
	CHECK(qx_hrtimer_init(&extra, 0) != 0, "timer 0 taken twice");
	CHECK(qx_hrtimer_init(&extra, 1000) != 0, "timer 1000");
	if (failures)
		return -EIO;

	/* Rate 0 before the first move: the first call still comes. */
	first.handle = rate.handle;
	first.limit = 1;
	check_run(&first, 0, 1000);

	/* The rate set inside the callback paces the following intervals. */
	rate.limit = 2 * SWITCH_AT + 1;
	rate.switch_at = SWITCH_AT;
	check_run(&rate, SLOW_HZ, 5000);
	if (rate.done) {
		slow_us = mean_interval_us(&rate, 1, SWITCH_AT);
		fast_us = mean_interval_us(&rate, SWITCH_AT + 1, 2 * SWITCH_AT);
		pr_info("qx_selftest: mean interval %lld us at %d Hz, %lld us at %d Hz\n",
			slow_us, SLOW_HZ, fast_us, FAST_HZ);
		CHECK(fast_us * 2 < slow_us, "no speed-up after the rate change");
	}

	/* Two timers at once: the cruise runs while timer 1 starts again. */
	cruise.limit = calls;
	first.done = 0;
	first.count = 0;
	qx_hrtimer_start(cruise.handle, tick, &cruise, hz);
	check_run(&first, FAST_HZ, 1000);
	CHECK(wait_done(&cruise, 10 * calls + 5000), "cruise ended after %d calls", cruise.count);
	CHECK(cruise.count == calls, "cruise made %d calls", cruise.count);

	qx_hrtimer_deinit(first.handle);
	qx_hrtimer_deinit(cruise.handle);
	if (failures)
		return -EIO;
	pr_info("qx_selftest: all checks passed\n");
	return 0;
}

static void __exit selftest_exit(void)
{
}

module_init(selftest_init);
module_exit(selftest_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Checks of the qx_hrtimer step timer service (board rig)");
