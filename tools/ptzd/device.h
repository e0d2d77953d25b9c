// SPDX-License-Identifier: MIT
// An axis's driver as the worker commands it: the driver's character
// device on the board, or the simulated axes of ptzd-sim.
#pragma once

#include <pantilt/pantilt.h>

namespace ptzd {

// Each command gives 0 or -errno, as the driver's ioctl does. Any thread
// may call; a stop blocks until the motor has stopped.
struct DeviceOps {
	int (*action)(void *handle, const motor_action *action);
	int (*status)(void *handle, motor_status *status);
	int (*info)(void *handle, motor_info *info);
	int (*scale)(void *handle, motor_scale *scale);
	void (*close)(void *handle);
};

struct Device {
	const DeviceOps *ops = nullptr;
	void *handle = nullptr;
};

// The character device at path: false, with errno set, when it cannot be
// opened.
bool open_char_device(const char *path, Device *out);

} // namespace ptzd
