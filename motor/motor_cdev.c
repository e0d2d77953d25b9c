// SPDX-License-Identifier: GPL-2.0
/* The control device of an axis: open, release, the ioctls and the dump. */
#include <linux/delay.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/string.h>
#include <linux/uaccess.h>

#include "motor.h"
#include "motor_compat.h"

// Gives user space control of one axis through its character device. Opening stores the axis in
// the file, and the ioctls and release take it from there. Queries fill a record on the stack,
// from the configuration or through the axis's ops, and copy it out. Limits and actions are copied
// in whole before motion control sees them, and its result becomes the ioctl's result. The dump
// goes to the kernel log instead of to the caller.
static int motor_open(struct inode *inode, struct file *file)
{
	struct motor_dev *dev = container_of(inode->i_cdev, struct motor_dev,
					     cdev);

	file->private_data = dev;
	// The mask drops flags such as O_NONBLOCK, so only the access mode counts. A refused open gets
	// no release call, so the idle hook does not run for it.
	if ((file->f_flags & O_ACCMODE) == O_RDWR) {
		motor_pr_default("You can't open the RO devices RW!\n");
		return -EACCES;
	}
	return 0;
}

// Runs once per successful open, when the last descriptor sharing that open goes away, not at each
// close() of a duplicate.
static int motor_release(struct inode *inode, struct file *file)
{
	struct motor_dev *dev = file->private_data;

	if (dev->ops->idle)
		dev->ops->idle(dev);
	return 0;
}

static int motor_copy_out(void __user *to, const void *from, size_t size)
{
	// copy_to_user() returns the number of bytes left uncopied, not an errno, so even a partial
	// copy becomes -EFAULT.
	if (!motor_access_ok(to, size) || copy_to_user(to, from, size))
		return -EFAULT;
	return 0;
}

static int motor_copy_in(void *to, const void __user *from, size_t size)
{
	if (!motor_access_ok(from, size) || copy_from_user(to, from, size))
		return -EFAULT;
	return 0;
}

static void motor_fill_info(struct motor_info *info,
			    const struct motor_config *config)
{
	// Clears the reserved bytes too, which keeps old kernel stack contents from reaching user
	// space.
	memset(info, 0, sizeof(*info));
	info->angle_range = config->end_angle - config->start_angle;
	info->max_speed = config->max_speed;
	info->max_steps = config->max_steps;
	info->phy_min_steps = config->phy_min_steps;
	info->phy_max_steps = config->phy_max_steps;
	info->step0_angle = config->step0_angle;
	info->forward_direction = config->forward_direction;
}

/* Every model of the table keeps turn_steps within 32 bits. */
static void motor_fill_scale(struct motor_scale *scale,
			     const struct motor_config *config)
{
	const struct motor_model *model = config->model;

	memset(scale, 0, sizeof(*scale));
	// The cast makes the whole product unsigned; the 16-bit factors would otherwise multiply as
	// int. With 8 beats, 8 teeth, a 64/1 gearbox and 3 slave teeth to 1 master tooth, turn_steps
	// is 12288 and turn_count 1, so 90 degrees is 90 * 12288 / 360 = 3072 steps.
	scale->turn_steps = (u32)config->drive_beats * model->teeth *
			    model->r_ration * config->slave_teeth;
	scale->turn_count = (u32)config->master_teeth * model->r_ration_div;
	scale->phy_start_angle = config->phy_start_angle;
	scale->phy_end_angle = config->phy_end_angle;
	scale->max_freq = motor_max_freq(config);
	if (!config->acc_and_dec_disable)
		scale->ramp_freq = model->response_freq;
}

static long motor_ioctl(struct file *file, unsigned int cmd, unsigned long arg)
{
	struct motor_dev *dev = file->private_data;
	void __user *uarg = (void __user *)arg;
	struct motor_info info;
	struct motor_scale scale;
	struct motor_status status;
	struct motor_limits limits;
	struct motor_action action;
	int ret;

	// For an unsupported axis every command succeeds here, before any check, and leaves the
	// caller's buffer untouched.
	if (!motor_support[dev->config->motor_index])
		return 0;
	if (_IOC_TYPE(cmd) != MOTOR_IOC_MAGIC) {
		pr_err("gpio motors cmd type error!\n");
		return -ENOTTY;
	}
	if (_IOC_NR(cmd) > MOTOR_IOC_MAXNR) {
		pr_err("gpio motors cmd NR error!\n");
		return -ENOTTY;
	}
	// The cases match the full command, including direction and record size, so a known number
	// with another size ends in the default branch. The kernel turns -ENOIOCTLCMD into -ENOTTY for
	// the caller.
	switch (cmd) {
	case MOTOR_IOC_GET_INFO:
		motor_fill_info(&info, dev->config);
		return motor_copy_out(uarg, &info, sizeof(info));
	case MOTOR_IOC_GET_STATUS:
		if (!dev->ops->get_status)
			return 0;
		dev->ops->get_status(&status, dev);
		return motor_copy_out(uarg, &status, sizeof(status));
	case MOTOR_IOC_SET_LIMITS:
		ret = motor_copy_in(&limits, uarg, sizeof(limits));
		if (ret)
			return ret;
		return motor_set_limits(dev, limits.limit_min, limits.limit_max);
	case MOTOR_IOC_ACTION:
		ret = motor_copy_in(&action, uarg, sizeof(action));
		if (ret)
			return ret;
		return motor_do_action(dev, &action);
	case MOTOR_IOC_DUMP:
		return motor_dump(dev);
	case MOTOR_IOC_GET_SCALE:
		motor_fill_scale(&scale, dev->config);
		return motor_copy_out(uarg, &scale, sizeof(scale));
	default:
		pr_err("unsupported gpio motors cmd\n");
		return -ENOIOCTLCMD;
	}
}

int motor_dump(struct motor_dev *dev)
{
	const struct motor_config *config = dev->config;
	const struct motor_model *model = config->model;

	// This sleeps, so call the dump only from process context with no spinlock held.
	msleep(MOTOR_DUMP_DELAY_MS);
	motor_pr_default("name:%s, steps:%d speed:%d step_freq:%d curr_freq:%d is_rotating:%d is_calibrating:%d rotate_steps:%d rotate_index:%d direction:%d\n",
	       config->name, dev->steps, dev->speed, dev->step_freq,
	       dev->curr_freq, dev->is_rotating, dev->is_calibrating,
	       dev->rotate_steps, dev->rotate_index, dev->direction);
	motor_pr_default("start_angle:%d end_angle:%d max_steps:%d limit_min:%d limit_max:%d forward_direction:%d step0_angle:%d max_speed:%d\n",
	       config->start_angle, config->end_angle, config->max_steps,
	       config->limit_min, config->limit_max,
	       config->forward_direction, config->step0_angle,
	       config->max_speed);
	motor_pr_default("model: name:%s phase:%d teeth:%u r_ration:%d r_ration_div:%d beats:%d start_freq:%u response_freq:%u\n",
	       model->name, model->phase, model->teeth, model->r_ration,
	       model->r_ration_div, model->beats, model->start_freq,
	       model->response_freq);
	motor_pr_default("construct: phy_min_steps:%d phy_max_steps:%d phy_start_angle:%d phy_end_angle:%d master teeth:%d slave teeth:%d\n",
	       config->phy_min_steps, config->phy_max_steps,
	       config->phy_start_angle, config->phy_end_angle,
	       config->master_teeth, config->slave_teeth);
	motor_pr_default("-------------------------------------------\n");
	return 0;
}

// The owner field keeps the module loaded while a device file is open.
const struct file_operations motor_fops = {
	.owner = THIS_MODULE,
	.open = motor_open,
	.release = motor_release,
	.unlocked_ioctl = motor_ioctl,
};
