// SPDX-License-Identifier: MIT
// Drives a pan-tilt axis through its ioctls for the guest tests and prints
// the results as key=value words (errors as err=NAME):
//   motor_check info DEV
//   motor_check status DEV
//   motor_check action DEV TYPE FLAGS SPEED VALUE
//   motor_check limits DEV MIN MAX
//   motor_check raw DEV CMD        ioctl CMD (hex) with a 16-byte record
//   motor_check null DEV           action with a null record address
//   motor_check open DEV ro|wo|rw
//   motor_check wait DEV           until the axis stands still (10 s at most)
#include <errno.h>
#include <fcntl.h>
#include <pantilt/pantilt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

static int report(int rc)
{
	if (rc < 0) {
		printf("err=%s\n", errno == EINVAL ? "EINVAL" : errno == EBUSY ? "EBUSY" :
		       errno == ENOTTY ? "ENOTTY" : errno == EFAULT ? "EFAULT" :
		       errno == EACCES ? "EACCES" : strerror(errno));
		return 1;
	}
	printf("ok\n");
	return 0;
}

static int nonzero(const unsigned char *p, int n)
{
	while (n-- > 0)
		if (*p++)
			return 1;
	return 0;
}

static int get_status(int fd, struct motor_status *s)
{
	memset(s, 0xa5, sizeof(*s));
	return ioctl(fd, MOTOR_IOC_GET_STATUS, s);
}

int main(int argc, char **argv)
{
	struct motor_info info;
	struct motor_status st;
	struct motor_limits lim = { 0 };
	struct motor_action act = { 0 };
	unsigned char raw[16] = { 0 };
	int fd, mode = O_RDONLY;

	if (argc < 3) {
		fprintf(stderr, "usage: motor_check info|status|action|limits|raw|null|open|wait DEV ...\n");
		return 2;
	}
	if (!strcmp(argv[1], "open") && argc == 4) {
		mode = !strcmp(argv[3], "rw") ? O_RDWR : !strcmp(argv[3], "wo") ? O_WRONLY : O_RDONLY;
		fd = open(argv[2], mode);
		if (fd >= 0)
			close(fd);
		return report(fd);
	}
	fd = open(argv[2], O_RDONLY);
	if (fd < 0)
		return report(fd);
	if (!strcmp(argv[1], "info")) {
		memset(&info, 0xa5, sizeof(info));
		if (ioctl(fd, MOTOR_IOC_GET_INFO, &info) < 0)
			return report(-1);
		printf("angle_range=%d max_speed=%u max_steps=%d phy_min_steps=%d phy_max_steps=%d "
		       "step0_angle=%d forward_direction=%d reserved_zero=%d\n",
		       info.angle_range, info.max_speed, info.max_steps, info.phy_min_steps,
		       info.phy_max_steps, info.step0_angle, info.forward_direction,
		       !nonzero(info.reserved, sizeof(info.reserved)));
	} else if (!strcmp(argv[1], "status")) {
		if (get_status(fd, &st) < 0)
			return report(-1);
		printf("steps=%d speed=%d is_rotating=%d is_calibrating=%d direction=%d run_error=%d "
		       "reserved_zero=%d\n",
		       st.steps, st.speed, st.is_rotating, st.is_calibrating, st.direction,
		       st.run_error, !nonzero(st.reserved, sizeof(st.reserved)));
	} else if (!strcmp(argv[1], "action") && argc == 7) {
		act.type = atoi(argv[3]);
		act.flags = strtoul(argv[4], NULL, 0);
		act.speed = atoi(argv[5]);
		act.value = atoi(argv[6]);
		return report(ioctl(fd, MOTOR_IOC_ACTION, &act));
	} else if (!strcmp(argv[1], "limits") && argc == 5) {
		lim.limit_min = atoi(argv[3]);
		lim.limit_max = atoi(argv[4]);
		return report(ioctl(fd, MOTOR_IOC_SET_LIMITS, &lim));
	} else if (!strcmp(argv[1], "raw") && argc == 4) {
		return report(ioctl(fd, strtoul(argv[3], NULL, 16), raw));
	} else if (!strcmp(argv[1], "null")) {
		return report(ioctl(fd, MOTOR_IOC_ACTION, NULL));
	} else if (!strcmp(argv[1], "wait")) {
		struct timespec pause = { 0, 10 * 1000 * 1000 };
		int i;

		for (i = 0; i < 1000; i++) {
			if (get_status(fd, &st) < 0)
				return report(-1);
			if (!st.is_rotating && !st.is_calibrating)
				return report(0);
			nanosleep(&pause, NULL);
		}
		errno = EBUSY;
		return report(-1);
	} else {
		fprintf(stderr, "motor_check: unknown command or wrong arguments\n");
		return 2;
	}
	return 0;
}
