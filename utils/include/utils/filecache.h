/* SPDX-License-Identifier: MIT */
/**
 * @file
 * Page-cache helpers for files, and range checks of a four-cornered region
 * on the fixed 0 ... 10000 coordinate scale. */
#ifndef UTILS_FILECACHE_H
#define UTILS_FILECACHE_H

#include <stdint.h>
#include <utils/export.h>

#ifdef __cplusplus
extern "C" {
#endif

/** Flushes the file's data (fdatasync). 0, or -1 on failure. */
UTILS_API int sync_file_cache(int fd);

/** Tells the kernel that bytes offset ... offset + len of the file are not
 * needed (POSIX_FADV_DONTNEED), after flushing them when sync_first is
 * non-zero. 0 when len <= 0 (nothing to do, not even a flush); -1 for a
 * negative fd, a failed flush or a refused advice. */
UTILS_API int drop_file_cache_range(int fd, int64_t offset, int64_t len, int sync_first);

/** drop_file_cache_range over the whole file; -1 if fd < 0 or its status
 * cannot be read. An empty file gives 0 and is not flushed. */
UTILS_API int drop_file_cache(int fd, int sync_first);

/** 1 if low <= value <= high (so low <= high), else 0. */
UTILS_API int integer_in_range(int value, int low, int high);

/** 1 if all eight coordinates lie in 0 ... 10000, else 0. Only the ranges
 * are checked: not the corner order, convexity or self-intersection. */
UTILS_API int is_valid_quadrangle(int x1, int y1, int x2, int y2, int x3, int y3, int x4, int y4);

#ifdef __cplusplus
}
#endif

#endif
