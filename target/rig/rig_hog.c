// SPDX-License-Identifier: GPL-2.0
/*
 * rig_hog: holds resources that the pan-tilt driver wants, so that a test
 * can load the driver into each of its set-up failures: a character-device
 * major (both minors), a device class name, a qx_hrtimer timer number.
 */
#include <linux/device.h>
#include <linux/err.h>
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/module.h>

#include "qx_hrtimer.h"

static int major = -1;
module_param(major, int, 0444);
MODULE_PARM_DESC(major, "character-device major to hold (-1: none)");
static char *class_name;
module_param(class_name, charp, 0444);
MODULE_PARM_DESC(class_name, "device class to create");
static int timer = -1;
module_param(timer, int, 0444);
MODULE_PARM_DESC(timer, "qx_hrtimer timer number to hold (-1: none)");

static struct class *held_class;
static unsigned int held_timer;

static void hog_release(void)
{
	if (held_timer)
		qx_hrtimer_deinit(held_timer);
	if (held_class)
		class_destroy(held_class);
	if (major >= 0)
		unregister_chrdev_region(MKDEV(major, 0), 2);
}

static int __init hog_init(void)
{
	int ret;

	if (major >= 0) {
		ret = register_chrdev_region(MKDEV(major, 0), 2, "hog");
		if (ret) {
			major = -1;
			return ret;
		}
	}
	if (class_name) {
		held_class = class_create(THIS_MODULE, class_name);
		if (IS_ERR(held_class)) {
			ret = PTR_ERR(held_class);
			held_class = NULL;
			hog_release();
			return ret;
		}
	}
	if (timer >= 0 && qx_hrtimer_init(&held_timer, timer)) {
		held_timer = 0;
		hog_release();
		return -EBUSY;
	}
	return 0;
}

static void __exit hog_exit(void)
{
	hog_release();
}

module_init(hog_init);
module_exit(hog_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Holds resources for the pan-tilt load-failure tests (board rig)");
