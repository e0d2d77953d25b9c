/* SPDX-License-Identifier: MIT */
// Runs code as a daemon started with some or all of its standard
// descriptors closed would: they are closed around the call and restored
// after it.
#pragma once

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace standard_descriptors {

// Calls fn with the standard descriptors in closed (bit i for descriptor i;
// all three unless given) closed. True when fn left each of them free: the
// next descriptors opened take their places again.
template <typename Fn> bool left_free_by(Fn fn, unsigned closed = 07)
{
	int saved[3];
	std::fflush(stdout);
	std::fflush(stderr);
	for (int i = 0; i < 3; i++) {
		saved[i] = fcntl(i, F_DUPFD_CLOEXEC, 10);
		if (closed >> i & 1)
			close(i);
	}
	fn();
	bool free = true;
	for (int i = 0; i < 3; i++) {
		if (!(closed >> i & 1))
			continue;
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
