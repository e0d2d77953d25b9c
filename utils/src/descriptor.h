/* SPDX-License-Identifier: MIT */
// Sockets of the library are kept off the standard descriptors 0-2, where
// socket() puts them when those are closed: the event loop never watches 0,
// and on 1 or 2 printed text, or a daemon reopening its standard streams,
// would hit them.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace utils {

// fd itself when it is negative or above 2; else a duplicate above 2 (it
// shares the file status flags) with fd closed, or -1.
inline int above_standard_descriptors(int fd)
{
	if (fd < 0 || fd > STDERR_FILENO)
		return fd;
	int moved = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
	close(fd);
	return moved;
}

} // namespace utils
