// SPDX-License-Identifier: MIT
// pantiltctl: commands one axis of the pan-tilt head through its device.
#include "ctl.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

int device_open(const char *path)
{
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	return fd < 0 ? -errno : fd;
}

int device_ioctl(int fd, unsigned int cmd, void *arg)
{
	return ioctl(fd, cmd, arg) < 0 ? -errno : 0;
}

void device_close(int fd)
{
	close(fd);
}

} // namespace

int main(int argc, char **argv)
{
	const CtlDevice device{device_open, device_ioctl, device_close};
	return pantiltctl(argc, argv, device, stdout, stderr);
}
