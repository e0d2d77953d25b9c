// SPDX-License-Identifier: GPL-2.0
/*
 * qx_hrtimer: numbered periodic timers for the stepper driver.
 *
 * qx_hrtimer_start() arms a timer whose callback runs in hard-interrupt
 * context every 1/hz seconds until it returns 0.  qx_hrtimer_set_hz() sets
 * the interval that follows the current one.  A rate of 0 (a device that has
 * never moved) still gets its first call, after QX_IDLE_INTERVAL_NS.
 *
 * Every interval is recorded with the rate it was armed for, so a test can
 * read the timing of the last run from debugfs (qx_hrtimer/timerN: one line
 * "actual_ns requested_hz" per interval).
 */
#include <linux/debugfs.h>
#include <linux/hrtimer.h>
#include <linux/ktime.h>
#include <linux/module.h>
#include <linux/mutex.h>
#include <linux/seq_file.h>
#include <linux/slab.h>

#include "qx_hrtimer.h"
#include "rig_compat.h"

/* Handles are the timer number + 1, so a zero-filled handle names no timer. */
#define QX_TIMERS 4
#define QX_SAMPLES 4096
#define QX_IDLE_INTERVAL_NS (1 * NSEC_PER_MSEC)

struct qx_sample {
	u32 actual_ns;
	u32 hz;
};

struct qx_timer {
	struct hrtimer timer;
	bool in_use;
	qx_hrtimer_fn fn;
	void *arg;
	unsigned int hz;	/* rate for the next interval */
	unsigned int armed_hz;	/* rate the pending interval was armed for */
	ktime_t last;
	u32 nsamples;		/* samples of the current run, capped */
	struct qx_sample *samples;
};

static struct qx_timer qx_timers[QX_TIMERS];
static DEFINE_MUTEX(qx_lock);	/* guards in_use */
static struct dentry *qx_debugfs;

static u64 qx_interval_ns(unsigned int hz)
{
	return hz > 0 ? div_u64(NSEC_PER_SEC, hz) : QX_IDLE_INTERVAL_NS;
}

static enum hrtimer_restart qx_expire(struct hrtimer *hrt)
{
	struct qx_timer *t = container_of(hrt, struct qx_timer, timer);
	ktime_t now = ktime_get();
	unsigned int hz;

	if (t->nsamples < QX_SAMPLES) {
		t->samples[t->nsamples].actual_ns = (u32)ktime_to_ns(ktime_sub(now, t->last));
		t->samples[t->nsamples].hz = t->armed_hz;
		t->nsamples++;
	}
	t->last = now;

	if (!t->fn(t->arg))
		return HRTIMER_NORESTART;

	hz = READ_ONCE(t->hz);
	t->armed_hz = hz;
	hrtimer_forward(hrt, now, ns_to_ktime(qx_interval_ns(hz)));
	return HRTIMER_RESTART;
}

static struct qx_timer *qx_timer_of(unsigned int handle)
{
	return handle >= 1 && handle <= QX_TIMERS ? &qx_timers[handle - 1] : NULL;
}

int qx_hrtimer_init(unsigned int *handle, int num)
{
	struct qx_timer *t;

	if (!handle || num < 0 || num >= QX_TIMERS)
		return -EINVAL;
	t = &qx_timers[num];
	mutex_lock(&qx_lock);
	if (t->in_use) {
		mutex_unlock(&qx_lock);
		return -EBUSY;
	}
	t->in_use = true;
	mutex_unlock(&qx_lock);

	hrtimer_init(&t->timer, CLOCK_MONOTONIC, RIG_HRTIMER_MODE);
	t->timer.function = qx_expire;
	t->fn = NULL;
	t->arg = NULL;
	t->hz = 0;
	t->nsamples = 0;
	*handle = num + 1;
	return 0;
}
EXPORT_SYMBOL_GPL(qx_hrtimer_init);

int qx_hrtimer_start(unsigned int handle, qx_hrtimer_fn fn, void *arg, unsigned int hz)
{
	struct qx_timer *t = qx_timer_of(handle);

	if (!t || !t->in_use || !fn)
		return -EINVAL;
	/* A run still in progress is ended first: one callback at a time. */
	hrtimer_cancel(&t->timer);
	t->fn = fn;
	t->arg = arg;
	t->hz = hz;
	t->armed_hz = hz;
	t->nsamples = 0;
	t->last = ktime_get();
	hrtimer_start(&t->timer, ns_to_ktime(qx_interval_ns(hz)), RIG_HRTIMER_MODE);
	return 0;
}
EXPORT_SYMBOL_GPL(qx_hrtimer_start);

int qx_hrtimer_set_hz(unsigned int handle, unsigned int hz)
{
	struct qx_timer *t = qx_timer_of(handle);

	if (!t)
		return -EINVAL;
	WRITE_ONCE(t->hz, hz);
	return 0;
}
EXPORT_SYMBOL_GPL(qx_hrtimer_set_hz);

int qx_hrtimer_deinit(unsigned int handle)
{
	struct qx_timer *t = qx_timer_of(handle);

	if (!t || !t->in_use)
		return -EINVAL;
	hrtimer_cancel(&t->timer);
	mutex_lock(&qx_lock);
	t->in_use = false;
	mutex_unlock(&qx_lock);
	return 0;
}
EXPORT_SYMBOL_GPL(qx_hrtimer_deinit);

static int qx_samples_show(struct seq_file *m, void *unused)
{
	struct qx_timer *t = m->private;
	u32 i, n = READ_ONCE(t->nsamples);

	for (i = 0; i < n; i++)
		seq_printf(m, "%u %u\n", t->samples[i].actual_ns, t->samples[i].hz);
	return 0;
}
DEFINE_SHOW_ATTRIBUTE(qx_samples);

static void qx_free_samples(void)
{
	int i;

	for (i = 0; i < QX_TIMERS; i++)
		kfree(qx_timers[i].samples);
}

static int __init qx_hrtimer_module_init(void)
{
	char name[8];
	int i;

	for (i = 0; i < QX_TIMERS; i++) {
		qx_timers[i].samples = kcalloc(QX_SAMPLES, sizeof(struct qx_sample), GFP_KERNEL);
		if (!qx_timers[i].samples) {
			qx_free_samples();
			return -ENOMEM;
		}
	}
	qx_debugfs = debugfs_create_dir("qx_hrtimer", NULL);
	for (i = 0; i < QX_TIMERS; i++) {
		snprintf(name, sizeof(name), "timer%d", i);
		debugfs_create_file(name, 0444, qx_debugfs, &qx_timers[i], &qx_samples_fops);
	}
	return 0;
}

static void __exit qx_hrtimer_module_exit(void)
{
	int i;

	debugfs_remove_recursive(qx_debugfs);
	for (i = 0; i < QX_TIMERS; i++)
		if (qx_timers[i].in_use)
			hrtimer_cancel(&qx_timers[i].timer);
	qx_free_samples();
}

module_init(qx_hrtimer_module_init);
module_exit(qx_hrtimer_module_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Periodic step timers on high-resolution timers (board rig)");
