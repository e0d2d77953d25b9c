// SPDX-License-Identifier: GPL-2.0
/*
 * Step engine of the four-GPIO interface: line handling, the step timer,
 * the half-step phase table, the speed ramp and the timer tick.
 */
#include <linux/compiler.h>
#include <linux/errno.h>
#include <linux/gpio.h>
#include <linux/gpio/consumer.h>
#include <linux/jiffies.h>
#include <linux/kernel.h>
#include <linux/sched.h>
#include <linux/spinlock.h>
#include <linux/string.h>
#include <linux/wait.h>

#include "motor.h"

struct motor_hw motor_hws[MOTOR_AXES];

/* Levels of lines A to D per half step; 1 energises a coil. */
static const u8 phase_table[8][MOTOR_LINES] = {
	{ 1, 0, 0, 0 },
	{ 1, 1, 0, 0 },
	{ 0, 1, 0, 0 },
	{ 0, 1, 1, 0 },
	{ 0, 0, 1, 0 },
	{ 0, 0, 1, 1 },
	{ 0, 0, 0, 1 },
	{ 1, 0, 0, 1 },
};

static const u8 idle_levels[MOTOR_LINES];

/* S-shaped acceleration curve, percent of the model's response frequency. */
static const int speed_ramp[MOTOR_RAMP_LEN] = {
	10, 10, 10, 10, 10, 10, 10, 11, 11, 11,
	11, 11, 12, 12, 12, 12, 13, 13, 14, 14,
	14, 15, 15, 16, 16, 17, 18, 19, 19, 20,
	21, 22, 23, 24, 25, 26, 28, 29, 31, 32,
	34, 36, 38, 40, 42, 44, 46, 48, 50, 53,
	56, 59, 62, 65, 67, 69, 71, 73, 75, 77,
	79, 81, 83, 85, 86, 87, 88, 89, 90, 90,
	91, 92, 93, 93, 94, 94, 95, 95, 96, 96,
	96, 97, 97, 97, 98, 98, 98, 98, 99, 99,
	99, 99, 99, 99,
};

static int motor_timer_setup(struct motor_timer *timer, int num)
{
	if (!timer)
		return -1;
	if (qx_hrtimer_init(&timer->handle, num))
		return -1;
	timer->tick_fn = NULL;
	timer->tick_arg = NULL;
	timer->hz = 0;
	return 0;
}

static int motor_timer_release(struct motor_timer *timer)
{
	if (!timer)
		return -1;
	qx_hrtimer_deinit(timer->handle);
	return 0;
}

static int motor_timer_set_callback(struct motor_timer *timer,
				    qx_hrtimer_fn fn, void *arg)
{
	if (!timer)
		return -1;
	timer->tick_fn = fn;
	timer->tick_arg = arg;
	return 0;
}

static int motor_timer_set_rate(struct motor_timer *timer, unsigned int hz)
{
	if (!timer)
		return -1;
	timer->hz = hz;
	qx_hrtimer_set_hz(timer->handle, hz);
	return 0;
}

/* Unlike the other wrappers this reports the service's own failure. */
static int motor_timer_start(struct motor_timer *timer, unsigned int hz)
{
	if (!timer)
		return -1;
	timer->hz = hz;
	return qx_hrtimer_start(timer->handle, timer->tick_fn, timer->tick_arg,
				hz) ? -1 : 0;
}

static int motor_ramp_freq(const struct motor_hw *hw, int index)
{
	return hw->dev->config->model->response_freq * hw->ramp[index] / 100;
}

static void gpio_motor_write_lines(struct motor_hw *hw, const u8 *levels)
{
	int line;

	for (line = 0; line < MOTOR_LINES; line++) {
		int level = levels[line];

		if (hw->gpio_opp)
			level = 1 - level;
		gpio_set_value(hw->gpios[line].gpio, level);
	}
}

/*
 * The step tick writes the lines in hard interrupt context: lines of a chip
 * that may sleep (I2C expanders, gpio-sim) cannot serve there. The numbers
 * were checked at load, so each is one the GPIO layer can have.
 */
static bool gpio_motor_lines_sleep(const struct motor_hw *hw)
{
	int line;

	for (line = 0; line < MOTOR_LINES; line++) {
		const struct gpio *gpio = &hw->gpios[line];

		if (gpio_cansleep(gpio->gpio)) {
			pr_err("%s line %s (gpio %u) can sleep: refused\n",
			       hw->name, gpio->label, gpio->gpio);
			return true;
		}
	}
	return false;
}

/* At load: every line on a chip that is there, none that can sleep. */
static bool gpio_motor_lines_usable(const struct motor_hw *hw)
{
	int line;

	for (line = 0; line < MOTOR_LINES; line++) {
		const struct gpio *gpio = &hw->gpios[line];

		if (!gpio_to_desc(gpio->gpio)) {
			pr_err("%s line %s (gpio %u) is on no GPIO chip: refused\n",
			       hw->name, gpio->label, gpio->gpio);
			return false;
		}
	}
	return !gpio_motor_lines_sleep(hw);
}

/*
 * 0, or why the lines cannot be had: -EBUSY when another holder has one,
 * else -ENODEV (a line whose chip has gone, whose code differs between
 * kernels, or a line that can sleep).
 */
static int gpio_motor_request_lines(struct motor_dev *dev)
{
	struct motor_hw *hw = dev->config->hw;
	int ret;

	if (gpio_motor_lines_sleep(hw))
		return -ENODEV;
	ret = gpio_request_array(hw->gpios, MOTOR_LINES);
	if (ret < 0) {
		pr_err("%s failed to request motor gpios errno %d\n",
		       hw->name, ret);
		return ret == -EBUSY ? -EBUSY : -ENODEV;
	}
	return 0;
}

static void gpio_motor_release_lines(struct motor_dev *dev)
{
	gpio_free_array(dev->config->hw->gpios, MOTOR_LINES);
}

/*
 * Idles the lines only while no run holds them (that run idles them at its
 * end) and only when they can be had: they may belong to another driver.
 */
static void gpio_motor_idle(struct motor_dev *dev)
{
	struct motor_hw *hw = dev->config->hw;

	if (!mutex_trylock(&hw->timer_lock))
		return;
	if (!gpio_motor_request_lines(dev)) {
		gpio_motor_write_lines(hw, idle_levels);
		gpio_motor_release_lines(dev);
	}
	mutex_unlock(&hw->timer_lock);
}

/* Forgets a request that no timer run will take over, and says why. */
static void gpio_motor_drop_request(struct motor_dev *dev, int error)
{
	unsigned long flags;

	spin_lock_irqsave(&dev->motion_lock, flags);
	dev->request_pending = 0;
	dev->is_rotating = 0;
	if (error)
		dev->run_error = error;
	spin_unlock_irqrestore(&dev->motion_lock, flags);
	wake_up_all(&dev->motion_wait);
}

static void gpio_motor_submit(struct motor_dev *dev,
			      const struct move_request *req)
{
	unsigned long flags;

	spin_lock_irqsave(&dev->motion_lock, flags);
	dev->request = *req;
	dev->request_pending = 1;
	dev->is_rotating = 1;
	dev->run_error = 0;
	spin_unlock_irqrestore(&dev->motion_lock, flags);
}

/* Takes the next part of the move that the 16-bit step count can hold. */
static void gpio_motor_next_part(struct motor_dev *dev)
{
	int part = clamp_t(int, dev->rotate_rest, -S16_MAX,
			   S16_MAX);

	dev->rotate_steps = part;
	dev->rotate_rest -= part;
}

static int gpio_motor_steps_left(const struct motor_dev *dev)
{
	return abs(dev->rotate_steps) + abs(dev->rotate_rest);
}

static void gpio_motor_take_request(struct motor_hw *hw, struct motor_dev *dev)
{
	const struct move_request *req = &dev->request;
	const struct motor_config *config = dev->config;
	int distance;

	dev->request_pending = 0;
	/* Wide: from one end of the step range to the other is 65535. */
	if (req->mode == MOVE_ABSOLUTE)
		distance = req->value - dev->steps;
	else if (req->mode == MOVE_RELATIVE)
		distance = req->value;
	else
		return;
	dev->rotate_rest = distance;
	gpio_motor_next_part(dev);
	/* A move of no distance has no direction. */
	dev->direction = distance > 0 ? 1 : distance < 0 ? -1 : 0;
	if (distance)
		dev->is_rotating = 1;
	dev->speed = req->speed;
	dev->step_freq = req->freq;
	if (hw->curr_idx)
		pr_err("speed ctrl curr_idx:%d error\n", hw->curr_idx);
	if (config->acc_and_dec_disable || dev->step_freq <= hw->min_freq) {
		hw->ramp_peak = 0;
		hw->ramp_state = RAMP_NONE;
		dev->curr_freq = dev->step_freq;
	} else {
		hw->ramp_peak = min_t(int, abs(distance) / 2, hw->ramp_len - 1);
		hw->ramp_state = RAMP_ACCEL;
	}
}

/* Comes down the ramp, but never past the target of the move. */
static void gpio_motor_take_stop(struct motor_hw *hw, struct motor_dev *dev)
{
	if (dev->config->acc_and_dec_disable || dev->curr_freq <= hw->min_freq) {
		dev->rotate_steps = 0;
	} else {
		dev->rotate_steps = min_t(int, hw->curr_idx,
					  gpio_motor_steps_left(dev)) *
				    dev->direction;
		hw->ramp_state = RAMP_DECEL;
	}
	dev->rotate_rest = 0;
	hw->stop_request = 0;
}

static void gpio_motor_step(struct motor_hw *hw, struct motor_dev *dev)
{
	int index = dev->rotate_index +
		    dev->direction * dev->config->phase_direction;

	dev->rotate_index = index & 7;
	dev->rotate_steps -= dev->direction;
	if (!dev->rotate_steps && dev->rotate_rest)
		gpio_motor_next_part(dev);
	dev->steps += dev->direction;
	gpio_motor_write_lines(hw, phase_table[dev->rotate_index]);
}

static void gpio_motor_ramp_switch(struct motor_hw *hw, struct motor_dev *dev)
{
	if (gpio_motor_steps_left(dev) <= hw->ramp_peak)
		hw->ramp_state = RAMP_DECEL;
	else
		hw->ramp_state = RAMP_CRUISE;
}

static void gpio_motor_ramp(struct motor_hw *hw, struct motor_dev *dev)
{
	switch (hw->ramp_state) {
	case RAMP_ACCEL:
		dev->curr_freq = motor_ramp_freq(hw, hw->curr_idx);
		if (dev->curr_freq < dev->step_freq) {
			if (hw->curr_idx + 1 < hw->ramp_len)
				hw->curr_idx++;
			if (hw->curr_idx >= hw->ramp_peak)
				gpio_motor_ramp_switch(hw, dev);
		} else {
			dev->curr_freq = dev->step_freq;
			hw->ramp_peak = hw->curr_idx;
			gpio_motor_ramp_switch(hw, dev);
		}
		break;
	case RAMP_CRUISE:
		if (gpio_motor_steps_left(dev) <= hw->ramp_peak)
			hw->ramp_state = RAMP_DECEL;
		break;
	case RAMP_DECEL:
		if (hw->curr_idx > 0)
			hw->curr_idx--;
		/* An index carried over from a faster move starts higher. */
		dev->curr_freq = min_t(int, motor_ramp_freq(hw, hw->curr_idx),
				       dev->step_freq);
		break;
	default:
		break;
	}
}

/* After the last step: lines idle, the motor at rest, the ramp at 0. */
static void gpio_motor_end_run(struct motor_hw *hw, struct motor_dev *dev)
{
	gpio_motor_write_lines(hw, idle_levels);
	dev->is_rotating = 0;
	dev->rotate_steps = 0;
	dev->rotate_rest = 0;
	hw->curr_idx = 0;
	WRITE_ONCE(hw->timer_running, 0);
}

/* One half step, under motion_lock; returns 1 to be called again. */
static int gpio_motor_tick_locked(struct motor_hw *hw, struct motor_dev *dev)
{
	hw->ticked = 1;
	if (dev->halt) {
		dev->request_pending = 0;
		dev->is_rotating = 0;
	}
	if (dev->request_pending)
		gpio_motor_take_request(hw, dev);
	if (hw->stop_request)
		gpio_motor_take_stop(hw, dev);
	if (dev->is_rotating != 1 || dev->rotate_steps == 0) {
		gpio_motor_end_run(hw, dev);
		return 0;
	}
	gpio_motor_step(hw, dev);
	if (!dev->config->acc_and_dec_disable)
		gpio_motor_ramp(hw, dev);
	motor_timer_set_rate(&hw->timer, dev->curr_freq);
	return 1;
}

/* The step timer's callback, in hard interrupt context. */
static int gpio_motor_tick(void *arg)
{
	struct motor_hw *hw = arg;
	struct motor_dev *dev = hw->dev;
	int again;

	spin_lock(&dev->motion_lock);
	again = gpio_motor_tick_locked(hw, dev);
	spin_unlock(&dev->motion_lock);
	if (!again)
		wake_up_all(&dev->motion_wait);
	return again;
}

/*
 * Gives up a run whose first tick never came, so that neither this work
 * nor a waiting caller nor a later stop waits for ever.
 */
static bool gpio_motor_abandon_run(struct motor_hw *hw, struct motor_dev *dev)
{
	unsigned long flags;
	bool abandoned = false;

	spin_lock_irqsave(&dev->motion_lock, flags);
	if (!hw->ticked) {
		hw->timer_running = 0;
		dev->request_pending = 0;
		dev->is_rotating = 0;
		dev->run_error = -EIO;
		abandoned = true;
	}
	spin_unlock_irqrestore(&dev->motion_lock, flags);
	if (abandoned) {
		pr_err("%s step timer did not start\n", hw->name);
		wake_up_all(&dev->motion_wait);
	}
	return abandoned;
}

static void gpio_motor_timer_run(struct motor_hw *hw, struct motor_dev *dev)
{
	unsigned int hz = dev->step_freq > 0 ? dev->step_freq : 0;
	/* Generous: several intervals of the starting rate, at least 1 s. */
	unsigned long patience = msecs_to_jiffies(1000 + (hz ? 3000 / hz : 0));

	hw->ticked = 0;
	WRITE_ONCE(hw->timer_running, 1);
	if (motor_timer_start(&hw->timer, hz)) {
		gpio_motor_abandon_run(hw, dev);
		return;
	}
	/* The tick wakes us at the end of the run. */
	while (!wait_event_timeout(dev->motion_wait,
				   !READ_ONCE(hw->timer_running), patience)) {
		if (gpio_motor_abandon_run(hw, dev))
			return;
	}
}

/*
 * One timer run with the lines held, under timer_lock so that the idle of
 * a close never takes the lines from under a run. Lines that cannot be had
 * may belong to another driver: the request is dropped, with the reason,
 * rather than driven onto them. False when no further run is wanted.
 */
static bool gpio_motor_run_once(struct motor_dev *dev)
{
	struct motor_hw *hw = dev->config->hw;
	bool again = false;
	int ret;

	mutex_lock(&hw->timer_lock);
	/* Checked under timer_lock: a stop may have dropped the request. */
	if (!READ_ONCE(dev->request_pending))
		goto out_unlock;
	if (READ_ONCE(dev->halt)) {
		gpio_motor_drop_request(dev, 0);
		goto out_unlock;
	}
	ret = gpio_motor_request_lines(dev);
	if (ret) {
		gpio_motor_drop_request(dev, ret);
		goto out_unlock;
	}
	gpio_motor_timer_run(hw, dev);
	gpio_motor_release_lines(dev);
	again = true;
out_unlock:
	mutex_unlock(&hw->timer_lock);
	return again;
}

/* Runs again when a request came after the tick had ended the run. */
static void gpio_motor_rotate_work(struct work_struct *work)
{
	struct motor_dev *dev = container_of(work, struct motor_dev,
					     rotate_work);

	while (gpio_motor_run_once(dev))
		;
}

static void gpio_motor_stop(struct motor_dev *dev)
{
	struct motor_hw *hw = dev->config->hw;

	mutex_lock(&dev->rotate_lock);
	if (dev->is_calibrating || !dev->is_rotating)
		goto out_unlock;
	WRITE_ONCE(hw->stop_request, 1);
	/* A timer run holds timer_lock until the tick has come down and ended. */
	mutex_lock(&hw->timer_lock);
	/* A request that no run has taken over must not start after the stop. */
	gpio_motor_drop_request(dev, 0);
	WRITE_ONCE(hw->stop_request, 0);
	mutex_unlock(&hw->timer_lock);
out_unlock:
	mutex_unlock(&dev->rotate_lock);
}

static void gpio_motor_get_status(struct motor_status *status,
				  struct motor_dev *dev)
{
	unsigned long flags;

	memset(status, 0, sizeof(*status));
	mutex_lock(&dev->rotate_lock);
	spin_lock_irqsave(&dev->motion_lock, flags);
	status->steps = dev->steps;
	status->speed = dev->speed;
	status->is_rotating = dev->is_rotating;
	status->is_calibrating = dev->is_calibrating;
	status->direction = dev->direction;
	status->run_error = dev->run_error;
	spin_unlock_irqrestore(&dev->motion_lock, flags);
	mutex_unlock(&dev->rotate_lock);
}

static int gpio_motor_init(struct motor_dev *dev)
{
	struct motor_config *config = dev->config;
	struct motor_hw *hw = NULL;
	int num;

	for (num = 0; num < MOTOR_AXES; num++) {
		if (!strcmp(motor_hws[num].name, config->name)) {
			hw = &motor_hws[num];
			break;
		}
	}
	if (!hw)
		return -1;
	config->hw = hw;
	hw->dev = dev;
	hw->ramp = speed_ramp;
	hw->ramp_len = MOTOR_RAMP_LEN;
	hw->curr_idx = 0;
	hw->ramp_peak = 0;
	hw->min_freq = config->model->response_freq * speed_ramp[0] / 100;
	mutex_init(&hw->timer_lock);
	spin_lock_init(&dev->motion_lock);
	init_waitqueue_head(&dev->motion_wait);
	if (!gpio_motor_lines_usable(hw))
		return -1;
	if (motor_timer_setup(&hw->timer, num))
		return -1;
	motor_timer_set_callback(&hw->timer, gpio_motor_tick, hw);
	hw->timer_running = 0;
	/* Idle only lines we hold: others may belong to another driver. */
	if (!gpio_motor_request_lines(dev)) {
		gpio_motor_write_lines(hw, idle_levels);
		gpio_motor_release_lines(dev);
	}
	return 0;
}

/* Stops any motion and waits for the axis's work before the timer goes. */
static void gpio_motor_release(struct motor_dev *dev)
{
	gpio_motor_stop(dev);
	WRITE_ONCE(dev->halt, 1);
	cancel_work_sync(&dev->calibrate_work);
	cancel_work_sync(&dev->rotate_work);
	motor_timer_release(&dev->config->hw->timer);
}

static const struct motor_hw_ops gpio_motor_ops = {
	.init = gpio_motor_init,
	.release = gpio_motor_release,
	.stop = gpio_motor_stop,
	.idle = gpio_motor_idle,
	.get_status = gpio_motor_get_status,
	.submit = gpio_motor_submit,
};

void gpio_motor_install(struct motor_dev *dev)
{
	dev->ops = &gpio_motor_ops;
	INIT_WORK(&dev->rotate_work, gpio_motor_rotate_work);
	INIT_WORK(&dev->calibrate_work, motor_calibrate_work);
}
