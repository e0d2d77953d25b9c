// SPDX-License-Identifier: MIT
#include "device.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ptzd {

namespace {

int fd_of(void *handle)
{
	// The handle is the descriptor's number itself, not an address, so it must never be
	// dereferenced.
	return int(reinterpret_cast<intptr_t>(handle));
}

int call(void *handle, unsigned long cmd, void *arg)
{
	// Results above 0 count as success and become 0, which keeps to the 0 or -errno that DeviceOps
	// promises.
	return ioctl(fd_of(handle), cmd, arg) < 0 ? -errno : 0;
}

int char_action(void *handle, const motor_action *action)
{
	return call(handle, MOTOR_IOC_ACTION, const_cast<motor_action *>(action));
}

int char_status(void *handle, motor_status *status)
{
	return call(handle, MOTOR_IOC_GET_STATUS, status);
}

int char_info(void *handle, motor_info *info)
{
	return call(handle, MOTOR_IOC_GET_INFO, info);
}

int char_scale(void *handle, motor_scale *scale)
{
	return call(handle, MOTOR_IOC_GET_SCALE, scale);
}

void char_close(void *handle)
{
	close(fd_of(handle));
}

const DeviceOps kCharDevice = {char_action, char_status, char_info, char_scale, char_close};

} // namespace

bool open_char_device(const char *path, Device *out)
{
	// The driver refuses read-write opens; every command works read-only.
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	// Nothing runs between the failed open() and the return, so errno is still its own.
	if (fd < 0)
		return false;
	out->ops = &kCharDevice;
	// Descriptor 0 would give a null handle, so ops, not handle, tells whether a device is open.
	out->handle = reinterpret_cast<void *>(intptr_t(fd));
	return true;
}

} // namespace ptzd
