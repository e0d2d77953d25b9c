/* SPDX-License-Identifier: MIT */
// Runs code as a daemon started with its standard descriptors closed would:
// 0, 1 and 2 are closed around the call and restored after it.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace standard_descriptors {

// Calls fn with descriptors 0-2 closed. True when fn left all three free:
// the next three descriptors opened are 0, 1 and 2 again.
template <typename Fn> bool left_free_by(Fn fn)
{
	int saved[3];
	std::fflush(stdout);
	std::fflush(stderr);
	for (int i = 0; i < 3; i++) {
		saved[i] = fcntl(i, F_DUPFD_CLOEXEC, 10);
		close(i);
	}
	fn();
	bool free = true;
	for (int i = 0; i < 3; i++) {
		int fd = open("/dev/null", O_RDWR);
		free = free && fd == i;
		if (fd > 2)
			close(fd);
	}
	for (int i = 0; i < 3; i++) {
		dup2(saved[i], i);
		close(saved[i]);
	}
	return free;
}

} // namespace standard_descriptors
