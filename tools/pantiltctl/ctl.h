/* SPDX-License-Identifier: MIT */
// pantiltctl's command line over the pan-tilt ioctls, with the device
// calls behind a table so that the tests can run it on the kernel stand-in.
#pragma once

#include <cstdio>

struct CtlDevice {
	// Each returns a value >= 0, or -errno.
	int (*open)(const char *path);
	int (*ioctl)(int fd, unsigned int cmd, void *arg);
	void (*close)(int fd);
};

// Exit status: 0 done, 1 the device refused or failed, 2 bad usage.
int pantiltctl(int argc, char **argv, const CtlDevice &device, FILE *out, FILE *err);
