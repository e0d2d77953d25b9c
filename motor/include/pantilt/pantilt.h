/* SPDX-License-Identifier: GPL-2.0 WITH Linux-syscall-note */
/*
 * User-space interface of the pan-tilt stepper driver: one character device
 * per axis (/dev/x-motor, /dev/y-motor), six ioctl commands and their
 * 16-byte records, in the processor's byte order. Open the devices read-only
 * or write-only; a read-write open is refused with EACCES. Reserved bytes are
 * ignored on input and zero on output.
 */
#ifndef _PANTILT_PANTILT_H
#define _PANTILT_PANTILT_H

#include <linux/ioctl.h>
#include <linux/types.h>

#define MOTOR_X_DEVICE "/dev/x-motor"
#define MOTOR_Y_DEVICE "/dev/y-motor"
#define MOTOR_MAJOR 151

/* Axis description (MOTOR_IOC_GET_INFO). */
struct motor_info {
	__s16 angle_range;	/* end angle - start angle, degrees */
	__u16 max_speed;	/* tenths of a degree per second */
	__s16 max_steps;	/* user range is steps 0 to max_steps */
	__s16 phy_min_steps;	/* mechanical range in steps */
	__s16 phy_max_steps;
	__s16 step0_angle;	/* angle at which step 0 lies, degrees */
	__s8 forward_direction;	/* 1: steps grow from the start angle */
	__u8 reserved[3];
};

/*
 * Gearing and step rates (MOTOR_IOC_GET_SCALE), from the module parameters
 * and the motor model: an angle of a degrees at the load is
 * a * turn_steps / (360 * turn_count) steps, truncated towards zero.
 */
struct motor_scale {
	__u32 turn_steps;	/* steps in turn_count turns of the load */
	__u32 turn_count;
	__s16 phy_start_angle;	/* mechanical range, degrees */
	__s16 phy_end_angle;
	__u16 max_freq;		/* highest step rate, steps per second */
	__u16 ramp_freq;	/* rate at the top of the ramp; 0: no ramp */
};

/* Motion status (MOTOR_IOC_GET_STATUS). */
struct motor_status {
	__s16 steps;		/* current position */
	__s16 speed;		/* speed of the current or last move */
	__s8 is_rotating;
	__s8 is_calibrating;
	__s8 direction;		/* +1 or -1; 0 after a move of no distance */
	/*
	 * 0, or why the last move or calibration run could not start, as a
	 * negative errno: -EBUSY lines held elsewhere, -ENODEV lines unusable,
	 * -EIO step timer. Cleared by the next move or calibration.
	 */
	__s8 run_error;
	__u8 reserved[8];
};

/* User limits in steps (MOTOR_IOC_SET_LIMITS); equal values restore 0..max. */
struct motor_limits {
	__s16 limit_min;
	__s16 limit_max;
	__u8 reserved[12];
};

/* Action types of struct motor_action. */
#define MOTOR_ACTION_RUN		0	/* to the upper (value > 0) or lower bound */
#define MOTOR_ACTION_ABS_MOVE		1	/* to position value */
#define MOTOR_ACTION_REL_MOVE		2	/* by value steps */
#define MOTOR_ACTION_STOP		3	/* decelerate and stop */
#define MOTOR_ACTION_CALIB_OPPOSITE	4	/* hit the stop, end at the other end */
#define MOTOR_ACTION_CALIB_STAY		5	/* hit the stop, stay there */

/* Option bits of struct motor_action. */
#define MOTOR_FLAG_WAIT		(1U << 0)	/* return when the motion is over */
#define MOTOR_FLAG_PHY_LIMITS	(1U << 1)	/* bound by the mechanical range */
#define MOTOR_FLAG_NO_CLAMP	(1U << 2)	/* relative moves: no clamping */

/* Motion action (MOTOR_IOC_ACTION). */
struct motor_action {
	__s32 type;		/* MOTOR_ACTION_* */
	__u32 flags;		/* MOTOR_FLAG_* */
	__u16 speed;		/* tenths of a degree per second, 0: fastest */
	/* Target, step count, or (types 0, 4, 5) a direction in its low byte */
	__s16 value;
	__u8 reserved[4];
};

#define MOTOR_IOC_MAGIC 0xde

#define MOTOR_IOC_GET_INFO	_IOR(MOTOR_IOC_MAGIC, 0, struct motor_info)
#define MOTOR_IOC_GET_STATUS	_IOR(MOTOR_IOC_MAGIC, 1, struct motor_status)
#define MOTOR_IOC_SET_LIMITS	_IOW(MOTOR_IOC_MAGIC, 2, struct motor_limits)
#define MOTOR_IOC_ACTION	_IOW(MOTOR_IOC_MAGIC, 3, struct motor_action)
#define MOTOR_IOC_DUMP		_IO(MOTOR_IOC_MAGIC, 4)
#define MOTOR_IOC_GET_SCALE	_IOR(MOTOR_IOC_MAGIC, 5, struct motor_scale)
#define MOTOR_IOC_MAXNR		5

#endif /* _PANTILT_PANTILT_H */
