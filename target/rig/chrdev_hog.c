// SPDX-License-Identifier: GPL-2.0
/*
 * chrdev_hog: holds a character-device major (default 151, both minors of
 * the pan-tilt axes) so that a test can load a driver that wants it.
 */
#include <linux/fs.h>
#include <linux/kdev_t.h>
#include <linux/module.h>

static int major = 151;
module_param(major, int, 0444);
MODULE_PARM_DESC(major, "major number to hold");

static int __init hog_init(void)
{
	return register_chrdev_region(MKDEV(major, 0), 2, "hog");
}

static void __exit hog_exit(void)
{
	unregister_chrdev_region(MKDEV(major, 0), 2);
}

module_init(hog_init);
module_exit(hog_exit);
MODULE_LICENSE("GPL");
MODULE_DESCRIPTION("Holds a character-device major for load-failure tests (board rig)");
