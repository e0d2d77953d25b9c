/* SPDX-License-Identifier: GPL-2.0 */
/*
 * Kernel API differences between the 4.4 target and newer kernels, told
 * apart by the features themselves.
 */
#ifndef MOTOR_COMPAT_H
#define MOTOR_COMPAT_H

#include <linux/device.h>
#include <linux/uaccess.h>

/* access_ok() lost its type argument, and VERIFY_WRITE with it, in 5.0. */
#ifdef VERIFY_WRITE
#define motor_access_ok(addr, size) access_ok(VERIFY_WRITE, addr, size)
#else
#define motor_access_ok(addr, size) access_ok(addr, size)
#endif

/* class_create() lost its owner argument, and stopped being a macro, in 6.4. */
#ifdef class_create
#define motor_class_create(name) class_create(THIS_MODULE, name)
#else
#define motor_class_create(name) class_create(name)
#endif

#endif /* MOTOR_COMPAT_H */
