// SPDX-License-Identifier: MIT
// Page-cache helpers and region range checks.
// Offsets and sizes of 64 bits through the plain names, also on 32-bit
// glibc (musl's off_t is always 64 bits).
#define _FILE_OFFSET_BITS 64
#include <utils/filecache.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "files beyond 2 GiB need a 64-bit off_t");

extern "C" {

int sync_file_cache(int fd)
{
	return fdatasync(fd) == 0 ? 0 : -1;
}

int drop_file_cache_range(int fd, int64_t offset, int64_t len, int sync_first)
{
	if (len <= 0)
		return 0;
	// A bad descriptor is a failure, as it is for drop_file_cache.
	if (fd < 0)
		return -1;
	if (sync_first && sync_file_cache(fd) != 0)
		return -1;
	return posix_fadvise(fd, offset, len, POSIX_FADV_DONTNEED) == 0 ? 0 : -1;
}

int drop_file_cache(int fd, int sync_first)
{
	if (fd < 0)
		return -1;
	struct stat status;
	if (fstat(fd, &status) != 0)
		return -1;
	return drop_file_cache_range(fd, 0, status.st_size, sync_first);
}

int integer_in_range(int value, int low, int high)
{
	return low <= high && low <= value && value <= high ? 1 : 0;
}

int is_valid_quadrangle(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4)
{
	const int coordinates[] = {x1, y1, x2, y2, x3, y3, x4, y4};
	for (int value : coordinates) {
		if (!integer_in_range(value, 0, 10000))
			return 0;
	}
	return 1;
}

} // extern "C"
