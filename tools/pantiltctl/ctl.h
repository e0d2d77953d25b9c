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
	// Sleeps while a --wait polls; a stop signal may end it early.
	void (*sleep_ms)(unsigned int ms);
	// SIGINT or SIGTERM once one has arrived, else 0.
	int (*stop_signal)();
};

// Exit status: 0 done, 1 the device refused or failed, 2 bad usage,
// 128 + the signal when SIGINT or SIGTERM came (a waited move is stopped).
int pantiltctl(int argc, char **argv, const CtlDevice &device, FILE *out, FILE *err);
