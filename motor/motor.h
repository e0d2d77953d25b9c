/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Internal interfaces of the pan-tilt stepper driver: configuration and
 * models (motor_config.c), the step engine (motor_engine.c), motion control
 * (motor_motion.c), the control device (motor_cdev.c) and the module life
 * cycle (motor_main.c).
 */
#ifndef MOTOR_H
#define MOTOR_H

#include <linux/types.h>
#include <linux/cdev.h>
#include <linux/gpio.h>
#include <linux/mutex.h>
#include <linux/spinlock.h>
#include <linux/wait.h>
#include <linux/workqueue.h>

#include <pantilt/pantilt.h>

#include "qx_hrtimer.h"

#define MOTOR_AXES		2
#define MOTOR_NAME_LEN		16
/* Long enough to report a mistyped MODEL whole; no model name is this long. */
#define MOTOR_MODEL_NAME_LEN	64
#define MOTOR_LINES		4
#define MOTOR_DRIVE_BEATS	8
#define MOTOR_RAMP_LEN		94
#define MOTOR_GPIO_MAX		511
#define MOTOR_DUMP_DELAY_MS	1

/* Messages at the kernel's default level, which no pr_*() helper offers. */
#define motor_pr_default(fmt, ...) printk(KERN_DEFAULT fmt, ##__VA_ARGS__)

struct motor_model {
	char name[MOTOR_NAME_LEN];
	u8 phase;
	u8 beats;		/* patterns per cycle response_freq is rated for */
	u16 teeth;
	u16 r_ration;		/* gearbox reduction r_ration / r_ration_div */
	u16 r_ration_div;
	u16 start_freq;
	u16 response_freq;	/* highest step frequency, steps per second */
};

struct motor_hw;

/* One axis as configured by the module parameters at load. */
struct motor_config {
	char name[MOTOR_NAME_LEN];
	int motor_index;
	/* Copied at load: the parameter's own text may be freed later. */
	char model_name[MOTOR_MODEL_NAME_LEN];
	bool has_model_name;
	const struct motor_model *model;
	s16 phy_start_angle;
	s16 phy_end_angle;
	s16 phy_min_steps;
	s16 phy_max_steps;
	u16 master_teeth;
	u16 slave_teeth;
	int acc_and_dec_disable;
	int interface;
	struct motor_hw *hw;
	u16 drive_beats;
	s16 max_steps;
	u16 max_speed;
	s16 start_angle;
	s16 end_angle;
	s16 step0_angle;
	s16 limit_min;
	s16 limit_max;
	s8 phase_direction;
	s8 forward_direction;
};

#define MOVE_ABSOLUTE	0
#define MOVE_RELATIVE	1

/* A move handed from process context to the tick. */
struct move_request {
	s32 mode;
	s16 speed;
	s16 freq;
	s16 value;
	u8 reserved[2];
};

struct motor_timer {
	unsigned int handle;
	qx_hrtimer_fn tick_fn;
	void *tick_arg;
	unsigned int hz;
};

enum motor_ramp_state {
	RAMP_NONE,
	RAMP_ACCEL,
	RAMP_CRUISE,
	RAMP_DECEL,
};

/* The four-GPIO interface of one axis and its step timer. */
struct motor_hw {
	char name[MOTOR_NAME_LEN];
	struct gpio gpios[MOTOR_LINES];
	struct motor_dev *dev;
	int stop_request;
	int gpio_opp;
	struct mutex timer_lock;	/* held for the whole of a timer run */
	int timer_running;
	int ticked;			/* the tick has run in this timer run */
	struct motor_timer timer;
	const int *ramp;
	int ramp_len;
	int curr_idx;
	int ramp_peak;
	int min_freq;
	int ramp_state;
};

struct motor_dev;

struct motor_hw_ops {
	int (*init)(struct motor_dev *dev);
	void (*release)(struct motor_dev *dev);
	void (*stop)(struct motor_dev *dev);
	void (*idle)(struct motor_dev *dev);
	void (*get_status)(struct motor_status *status, struct motor_dev *dev);
	void (*submit)(struct motor_dev *dev, const struct move_request *req);
};

/*
 * One existing axis. While a timer run is in progress the tick is the only
 * writer of the motion fields; process context hands requests over, and
 * reads a consistent status, under motion_lock.
 */
struct motor_dev {
	struct motor_config *config;
	struct cdev cdev;
	struct class *class;
	struct device *device;
	dev_t devt;
	struct move_request request;
	u8 request_pending;
	s16 steps;
	s16 rotate_steps;
	/* Steps of the move beyond what rotate_steps holds, same sign. */
	int rotate_rest;
	s16 speed;
	s8 is_rotating;
	s8 is_calibrating;
	s8 rotate_index;
	s8 direction;
	s8 calib_direction;
	s16 step_freq;
	int curr_freq;
	s16 calib_target;
	/* Why the last submitted run could not start (-errno), or 0. */
	s8 run_error;
	/* Set at unload: the tick ends a run at once and no run starts. */
	int halt;
	struct mutex rotate_lock;	/* taken before timer_lock */
	/*
	 * Innermost: guards the request hand-over and the motion fields
	 * between process context and the tick (hard interrupt).
	 */
	spinlock_t motion_lock;
	/* Woken whenever is_rotating, is_calibrating or a timer run ends. */
	wait_queue_head_t motion_wait;
	const struct motor_hw_ops *ops;
	struct work_struct rotate_work;
	struct work_struct calibrate_work;
};

/* motor_config.c */
extern int motor_support[MOTOR_AXES];
extern struct motor_config motor_configs[MOTOR_AXES];
void motor_latch_config(void);
void motor_fill_gpio_records(void);
int motor_config_derive(struct motor_config *config);
const struct motor_model *motor_model_find(const char *name);
int motor_angle_to_steps(const struct motor_config *config, int angle);
int motor_speed_to_freq(const struct motor_config *config, u16 speed);
int motor_max_freq(const struct motor_config *config);
s16 motor_cap_s16(s64 value);

/* motor_engine.c */
extern struct motor_hw motor_hws[MOTOR_AXES];
void gpio_motor_install(struct motor_dev *dev);

/* motor_motion.c */
int motor_do_action(struct motor_dev *dev, const struct motor_action *action);
int motor_set_limits(struct motor_dev *dev, s16 limit_min, s16 limit_max);
void motor_calibrate_work(struct work_struct *work);
int motor_wait_rotation(struct motor_dev *dev);
int motor_wait_calibration(struct motor_dev *dev);

/* motor_cdev.c */
extern const struct file_operations motor_fops;
int motor_dump(struct motor_dev *dev);

#endif /* MOTOR_H */
