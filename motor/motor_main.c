// SPDX-License-Identifier: GPL-2.0
/* Module life cycle: set-up of each axis at load, and its teardown. */
#include <linux/device.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/kernel.h>
#include <linux/module.h>
#include <linux/slab.h>

#include "motor.h"
#include "motor_compat.h"

// Loading prepares the configuration, then takes each supported axis through a chain of steps:
// device number, hardware, motion state, character device, class and device node. A step that
// fails undoes the earlier ones in reverse through the labels at the end of the set-up. motor_devs
// holds just the axes that got through the whole chain, and teardown relies on that to know what
// there is to undo.
typedef void (*motor_installer)(struct motor_dev *dev);

static int motor_major = MOTOR_MAJOR;
static struct motor_dev *motor_devs[MOTOR_AXES];

// Indexed by the configured interface number; a NULL slot makes motor_install_interface() answer
// -ENODEV.
static const motor_installer motor_interfaces[2] = {
	gpio_motor_install,
	NULL,
};

static int motor_install_interface(struct motor_dev *dev)
{
	int interface = dev->config->interface;

	if (interface < 0 || interface >= (int)ARRAY_SIZE(motor_interfaces) ||
	    !motor_interfaces[interface])
		return -ENODEV;
	motor_interfaces[interface](dev);
	return 0;
}

static int motor_get_region(struct motor_dev *dev, int index)
{
	int ret;

	// With a major of 0 the first axis is given a free one, which is kept, so later axes register
	// under the same major and differ by minor, their axis index.
	if (motor_major) {
		dev->devt = MKDEV(motor_major, index);
		ret = register_chrdev_region(dev->devt, 1, "motor");
	} else {
		ret = alloc_chrdev_region(&dev->devt, index, 1, "motor");
		if (!ret)
			motor_major = MAJOR(dev->devt);
	}
	if (ret < 0)
		pr_err("can't get major %d for gpio motor\n", motor_major);
	return ret;
}

/* Motion state before the device becomes reachable. */
static void motor_init_motion(struct motor_dev *cur_motor_dev)
{
	cur_motor_dev->steps = 0;
	cur_motor_dev->rotate_steps = 0;
	cur_motor_dev->speed = cur_motor_dev->config->max_speed;
	cur_motor_dev->is_rotating = 0;
	cur_motor_dev->is_calibrating = 0;
	cur_motor_dev->rotate_index = 0;
	cur_motor_dev->direction = 1;
	mutex_init(&cur_motor_dev->rotate_lock);
}

/* An axis that fails here is skipped and leaves nothing behind. */
static void motor_setup_axis(int index)
{
	struct motor_config *config = &motor_configs[index];
	struct motor_dev *dev;
	int ret;

	dev = kzalloc(sizeof(*dev), GFP_KERNEL);
	if (!dev)
		return;
	dev->config = config;
	if (motor_get_region(dev, index) < 0)
		goto out_free_record;
	// The installer has to run first because dev->ops is read right after it. A failed init skips
	// the release operation, so init must leave nothing for release to undo.
	if (motor_install_interface(dev) ||
	    (dev->ops->init && dev->ops->init(dev) < 0)) {
		pr_err("failed to init motor hw\n");
		goto out_unregister_region;
	}
	motor_init_motion(dev);

	cdev_init(&dev->cdev, &motor_fops);
	dev->cdev.owner = THIS_MODULE;
	// The device can be opened as soon as this succeeds, so the operations and the motion state
	// are filled in before it.
	ret = cdev_add(&dev->cdev, dev->devt, 1);
	if (ret < 0) {
		pr_err("Error %d adding %s dev\n", ret, config->name);
		goto out_release_hw;
	}
	dev->class = motor_class_create(config->name);
	if (IS_ERR(dev->class)) {
		pr_err("failed in creating class.\n");
		goto out_delete_cdev;
	}
	dev->device = device_create(dev->class, NULL, dev->devt, NULL, "%s",
				    config->name);
	if (IS_ERR(dev->device)) {
		pr_err("failed in creating device.\n");
		goto out_destroy_class;
	}
	pr_info("Registered character driver %s\n", config->name);
	motor_devs[index] = dev;
	return;

out_destroy_class:
	class_destroy(dev->class);
out_delete_cdev:
	cdev_del(&dev->cdev);
out_release_hw:
	if (dev->ops->release)
		dev->ops->release(dev);
out_unregister_region:
	unregister_chrdev_region(dev->devt, 1);
out_free_record:
	kfree(dev);
}

/* The release operation stops any motion before the record goes. */
static void motor_teardown_axis(int index)
{
	struct motor_dev *dev = motor_devs[index];

	device_destroy(dev->class, dev->devt);
	class_destroy(dev->class);
	cdev_del(&dev->cdev);
	if (dev->ops->release)
		dev->ops->release(dev);
	unregister_chrdev_region(dev->devt, 1);
	kfree(dev);
	motor_devs[index] = NULL;
}

static void motor_teardown(void)
{
	int i;

	for (i = 0; i < MOTOR_AXES; i++)
		if (motor_support[i] && motor_devs[i])
			motor_teardown_axis(i);
}

/*
 * Bad parameters fail the load with -EINVAL, not -1 (seen as EPERM); so
 * does, with -ENODEV, a load whose every axis was skipped: it would only
 * hide that nothing can be driven.
 */
static int __init motor_init(void)
{
	int i, ret, supported = 0, registered = 0;

	motor_latch_config();
	motor_fill_gpio_records();
	for (i = 0; i < MOTOR_AXES; i++) {
		if (!motor_support[i])
			continue;
		ret = motor_config_derive(&motor_configs[i]);
		if (ret) {
			pr_err("motor %d init failed\n", i);
			motor_teardown();
			return ret;
		}
		supported++;
		motor_setup_axis(i);
		if (motor_devs[i])
			registered++;
	}
	if (supported && !registered) {
		pr_err("no motor axis could be set up\n");
		return -ENODEV;
	}
	return 0;
}

static void __exit motor_exit(void)
{
	motor_teardown();
}

module_init(motor_init);
module_exit(motor_exit);

MODULE_DESCRIPTION("STEPMOTOR driver");
MODULE_LICENSE("GPL v2");
