// SPDX-License-Identifier: MIT
// pantiltctl: commands one axis of the pan-tilt head through its device.
#include "ctl.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <initializer_list>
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

volatile sig_atomic_t stop_signal_caught;

void catch_stop_signal(int sig)
{
	stop_signal_caught = sig;
}

// A signal cuts the sleep short.
void sleep_ms(unsigned int ms)
{
	timespec t{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
	nanosleep(&t, nullptr);
}

int stop_signal()
{
	return stop_signal_caught;
}

} // namespace

int main(int argc, char **argv)
{
	// Caught rather than fatal: a waiting move must be stopped first. No
	// SA_RESTART, so that a sleep ends at once. A signal ignored from the
	// start (a background job's SIGINT) stays ignored.
	struct sigaction action = {};
	action.sa_handler = catch_stop_signal;
	sigemptyset(&action.sa_mask);
	for (int sig : {SIGINT, SIGTERM}) {
		struct sigaction old;
		if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
			sigaction(sig, &action, nullptr);
	}
	const CtlDevice device{device_open, device_ioctl, device_close, sleep_ms, stop_signal};
	return pantiltctl(argc, argv, device, stdout, stderr);
}
