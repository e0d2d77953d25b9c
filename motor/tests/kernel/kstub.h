/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Control side of the kernel stand-in, for the tests and the simulator.
 *
 * The calling thread of kstub_reset() becomes the first simulated process.
 * Simulated contexts (that process, kstub_spawn() processes and one kernel
 * thread per queued work item) run one at a time, like on the board's
 * single core; a context gives the processor away only when it sleeps or
 * blocks on a mutex, a flush or a join. When every context waits, the
 * virtual clock jumps to the next sleeper's wake-up or the next step timer
 * call, which runs in simulated interrupt context. Nothing depends on the
 * host's clock.
 */
#ifndef KSTUB_H
#define KSTUB_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Everything back to a fresh boot: parameters at their defaults, no
 * records, no faults. Fails (aborts) if a simulated context still runs. */
void kstub_reset(void);
/* Sets a module parameter as the kernel's parser would; -1 if unknown or
 * out of range for its type. */
int kstub_set_param(const char *name, const char *value);
/* The module's parameters in registration order, and their descriptions
 * (NULL: none). */
size_t kstub_param_count(void);
const char *kstub_param_name(size_t index);
const char *kstub_param_description(const char *name);

int kstub_load(void);		/* the module's init result */
int kstub_unload(void);		/* -EBUSY while a device file is open */

uint64_t kstub_now_ns(void);
/* The calling process sleeps: work items and timers run meanwhile. */
void kstub_sleep_ms(unsigned int ms);
/* Sleeps until no work item is queued or running and no timer is armed. */
void kstub_settle(void);
/* When the next thing happens if the calling process sleeps: a context's
 * wake-up or a timer call, now when a context is ready to run, or
 * UINT64_MAX when nothing would ever happen. */
uint64_t kstub_next_event_ns(void);
/* Frees the records of simulated contexts that have ended: a stand-in that
 * runs as long as a daemon calls it now and then. */
void kstub_reap(void);
/* Lifts the hour limit of the virtual clock (which catches a test that
 * waits for ever) until the next reset: the clock of a stand-in that
 * follows the wall clock passes an hour in an hour. */
void kstub_unbounded_clock(void);

struct kstub_file;
/* Opens the character device (major, minor) with open(2) flags. */
int kstub_open(unsigned int major, unsigned int minor, int flags,
	       struct kstub_file **file);
/* As the ioctl system call: -ENOIOCTLCMD reaches the caller as -ENOTTY. */
long kstub_ioctl(struct kstub_file *file, unsigned int cmd, void *arg);
void kstub_close(struct kstub_file *file);

struct kstub_process;
struct kstub_process *kstub_spawn(void (*fn)(void *arg), void *arg);
void kstub_join(struct kstub_process *process);
/* A fatal signal: ends a killable wait. */
void kstub_kill(struct kstub_process *process);

struct kstub_gpio_write {
	uint64_t ns;
	unsigned int gpio;
	int value;
};
size_t kstub_gpio_writes(const struct kstub_gpio_write **writes);
/* Writes to numbers that are invalid or on no chip. */
size_t kstub_invalid_gpio_writes(void);
/* The line's chip may sleep: a write from interrupt context aborts. */
void kstub_gpio_can_sleep(unsigned int gpio);
/* From now on one chip alone holds lines base..base+count-1 (after a
 * reset one chip holds every valid number, 0 to 511). */
void kstub_gpio_chip_only(unsigned int base, unsigned int count);

/* Rates given to the step timer service: by a start or a set-rate call. */
struct kstub_rate {
	uint64_t ns;
	int timer;
	unsigned int hz;
	int start;
};
size_t kstub_rates(const struct kstub_rate **rates);
void kstub_clear_records(void);

/* The kernel log, one line per message: "<L>text" with L the level
 * character ('3' error, '6' info, 'd' default). */
const char *kstub_log(void);
void kstub_clear_log(void);

enum kstub_fault {
	KSTUB_FAIL_KZALLOC,
	KSTUB_FAIL_REGION,
	KSTUB_FAIL_CDEV_ADD,
	KSTUB_FAIL_CLASS,
	KSTUB_FAIL_DEVICE,
	KSTUB_FAIL_TIMER_INIT,
	KSTUB_FAIL_TIMER_START,
	KSTUB_TIMER_NEVER_CALLS,	/* a start succeeds, no call follows */
	KSTUB_FAIL_GPIO_REQUEST,
	KSTUB_GPIO_NO_CHIP,		/* a request finds no chip: -EPROBE_DEFER */
	KSTUB_FAIL_ACCESS_OK,
	KSTUB_FAIL_USER_COPY,
	KSTUB_FAULTS
};
/* The nth call from now (1: the next) of that kind fails; -1: every call,
 * 0: none. */
void kstub_fail(enum kstub_fault fault, int nth);
void kstub_occupy_major(unsigned int major);	/* held by another driver */

/* What the module holds at the moment. */
struct kstub_usage {
	int regions;
	int cdevs;
	int classes;
	int devices;
	int allocations;
	int timers;
	int timers_armed;
	int gpios_requested;
	int works_busy;
};
void kstub_usage(struct kstub_usage *usage);
int kstub_device_exists(const char *name);

#ifdef __cplusplus
}
#endif

#endif /* KSTUB_H */
