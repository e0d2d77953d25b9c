// SPDX-License-Identifier: GPL-2.0
/*
 * Motion control: moves, stops, calibration runs, user limits and the waits
 * that let a command return when its motion is over.
 */
#include <linux/compiler.h>
#include <linux/kernel.h>
#include <linux/mutex.h>
#include <linux/sched.h>
#include <linux/wait.h>
#include <linux/workqueue.h>

#include "motor.h"

static int motor_clamp(int value, int lower, int upper)
{
	if (value > upper)
		value = upper;
	if (value < lower)
		value = lower;
	return value;
}

/* User limits outside 0..max_steps must not widen or invert the bounds. */
static void motor_move_bounds(const struct motor_dev *dev, u32 flags,
			      int *lower, int *upper)
{
	const struct motor_config *config = dev->config;

	if (flags & MOTOR_FLAG_PHY_LIMITS) {
		*lower = config->phy_min_steps;
		*upper = config->phy_max_steps;
	} else {
		*lower = motor_clamp(config->limit_min, 0, config->max_steps);
		*upper = motor_clamp(config->limit_max, 0, config->max_steps);
	}
}

/*
 * Sleeps until the flag falls; the end of a run wakes it. A killed caller
 * stops waiting with 0 while the motion goes on; otherwise the result is
 * why the motion's run could not start, or 0.
 */
static int motor_wait_flag(struct motor_dev *dev, const s8 *flag)
{
	if (wait_event_killable(dev->motion_wait, READ_ONCE(*flag) != 1))
		return 0;
	return READ_ONCE(dev->run_error);
}

int motor_wait_rotation(struct motor_dev *dev)
{
	return motor_wait_flag(dev, &dev->is_rotating);
}

int motor_wait_calibration(struct motor_dev *dev)
{
	return motor_wait_flag(dev, &dev->is_calibrating);
}

static int motor_move(struct motor_dev *dev, const struct motor_action *action)
{
	const struct motor_config *config = dev->config;
	struct move_request req = { .mode = MOVE_ABSOLUTE };
	int lower, upper, target;
	u16 speed;

	motor_move_bounds(dev, action->flags, &lower, &upper);
	switch (action->type) {
	case MOTOR_ACTION_RUN:
		target = (s8)(action->value & 0xff) > 0 ? upper : lower;
		break;
	case MOTOR_ACTION_ABS_MOVE:
		target = action->value;
		if (target > upper || target < lower) {
			pr_err("abs mv steps_pos:%d invalid\n", action->value);
			return -EINVAL;
		}
		break;
	default:
		target = dev->steps + action->value;
		/* Unclamped, it still ends at the step counter's own range. */
		if (action->flags & MOTOR_FLAG_NO_CLAMP)
			target = motor_cap_s16(target);
		else
			target = motor_clamp(target, lower, upper);
		break;
	}
	speed = min_t(u16, action->speed, config->max_speed);
	req.speed = speed;
	req.freq = motor_speed_to_freq(config, speed);
	req.value = target;

	/* Under rotate_lock, so that a calibration cannot start in between. */
	mutex_lock(&dev->rotate_lock);
	if (dev->is_calibrating) {
		mutex_unlock(&dev->rotate_lock);
		return -EBUSY;
	}
	dev->ops->submit(dev, &req);
	schedule_work(&dev->rotate_work);
	mutex_unlock(&dev->rotate_lock);

	if (action->flags & MOTOR_FLAG_WAIT)
		return motor_wait_rotation(dev);
	return 0;
}

static int motor_start_calibration(struct motor_dev *dev, s8 direction,
				   s16 target)
{
	int ret = 0;

	mutex_lock(&dev->rotate_lock);
	if (dev->is_calibrating) {
		ret = -EBUSY;
	} else {
		dev->calib_direction = direction > 0 ? 1 : -1;
		dev->calib_target = target;
		WRITE_ONCE(dev->is_rotating, 1);
		WRITE_ONCE(dev->is_calibrating, 1);
		schedule_work(&dev->calibrate_work);
	}
	mutex_unlock(&dev->rotate_lock);
	return ret;
}

static int motor_calibrate(struct motor_dev *dev,
			   const struct motor_action *action)
{
	const struct motor_config *config = dev->config;
	s8 direction = (s8)(action->value & 0xff);
	bool toward_upper;
	s16 target;
	int ret;

	if (!direction)
		return -EINVAL;
	if (dev->ops->stop)
		dev->ops->stop(dev);
	toward_upper = direction == config->forward_direction;
	if (action->type == MOTOR_ACTION_CALIB_OPPOSITE)
		toward_upper = !toward_upper;
	target = toward_upper ? config->phy_max_steps : config->phy_min_steps;
	ret = motor_start_calibration(dev, direction, target);
	if (!ret && (action->flags & MOTOR_FLAG_WAIT))
		ret = motor_wait_calibration(dev);
	return ret;
}

/* 0 once the run is over, or why it could not start. */
static int motor_calibration_run(struct motor_dev *dev, s16 steps)
{
	const struct motor_config *config = dev->config;
	struct move_request req = {
		.mode = MOVE_RELATIVE,
		.speed = config->max_speed,
		.freq = motor_speed_to_freq(config, config->max_speed),
		.value = steps,
	};

	if (READ_ONCE(dev->halt))
		return -ENODEV;
	dev->ops->submit(dev, &req);
	schedule_work(&dev->rotate_work);
	flush_work(&dev->rotate_work);
	return READ_ONCE(dev->run_error);
}

/* Between the runs of a calibration: no run holds the motion fields. */
static void motor_set_position(struct motor_dev *dev, s16 steps)
{
	unsigned long flags;

	spin_lock_irqsave(&dev->motion_lock, flags);
	dev->steps = steps;
	spin_unlock_irqrestore(&dev->motion_lock, flags);
}

void motor_calibrate_work(struct work_struct *work)
{
	struct motor_dev *dev = container_of(work, struct motor_dev,
					     calibrate_work);
	const struct motor_config *config = dev->config;
	bool forward = dev->calib_direction == config->forward_direction;
	int travel;

	if (!dev->is_calibrating)
		motor_pr_default("%s is not in calibrating!\n", config->name);
	/* Ten degrees past the whole mechanical range: it ends at the stop. */
	travel = motor_angle_to_steps(config, 10) +
		 config->phy_max_steps - config->phy_min_steps;
	travel = motor_clamp(travel, -S16_MAX, S16_MAX);
	/* A run that did not happen says nothing about the position. */
	if (motor_calibration_run(dev, forward ? travel : -travel))
		goto out_done;

	motor_set_position(dev, forward ? config->phy_max_steps :
					  config->phy_min_steps);
	if (dev->calib_target != dev->steps)
		motor_calibration_run(dev, (s16)(dev->calib_target - dev->steps));

out_done:
	mutex_lock(&dev->rotate_lock);
	WRITE_ONCE(dev->is_calibrating, 0);
	mutex_unlock(&dev->rotate_lock);
	wake_up_all(&dev->motion_wait);
}

int motor_set_limits(struct motor_dev *dev, s16 limit_min, s16 limit_max)
{
	struct motor_config *config = dev->config;

	if (limit_min > limit_max)
		return -EINVAL;
	mutex_lock(&dev->rotate_lock);
	if (limit_min == limit_max) {
		config->limit_min = 0;
		config->limit_max = config->max_steps;
	} else {
		config->limit_min = limit_min;
		config->limit_max = limit_max;
	}
	mutex_unlock(&dev->rotate_lock);
	return 0;
}

int motor_do_action(struct motor_dev *dev, const struct motor_action *action)
{
	if (dev->is_calibrating)
		return -EBUSY;
	switch (action->type) {
	case MOTOR_ACTION_RUN:
	case MOTOR_ACTION_ABS_MOVE:
	case MOTOR_ACTION_REL_MOVE:
		return motor_move(dev, action);
	case MOTOR_ACTION_STOP:
		if (dev->ops->stop)
			dev->ops->stop(dev);
		return 0;
	case MOTOR_ACTION_CALIB_OPPOSITE:
	case MOTOR_ACTION_CALIB_STAY:
		return motor_calibrate(dev, action);
	default:
		pr_err("motor_action unknown type:%d!\n", action->type);
		return -EINVAL;
	}
}
