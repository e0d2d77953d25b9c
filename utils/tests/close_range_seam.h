/* SPDX-License-Identifier: MIT */
// Include in exactly one source file of a program: it interposes syscall()
// for the library. While no_close_range is set the library sees a kernel
// without close_range (older than 5.9) and lists /proc/self/fd instead;
// while no_proc is set too, /proc cannot be opened and it takes the loop.
// While proc_status names a file, the library reads that file when it opens
// /proc/self/status.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <sys/syscall.h>

static std::atomic<bool> no_close_range;
static std::atomic<bool> no_proc;
static std::atomic<const char *> proc_status;

// Looked up at start-up: the child of vfork must not run the dynamic linker.
static const auto real_syscall = reinterpret_cast<long (*)(long, ...)>(dlsym(RTLD_NEXT, "syscall"));

extern "C" long syscall(long number, ...)
{
	va_list ap;
	va_start(ap, number);
	long a[6];
	for (long &x : a)
		x = va_arg(ap, long);
	va_end(ap);
#ifdef SYS_close_range
	if (number == SYS_close_range && no_close_range) {
		errno = ENOSYS;
		return -1;
	}
#endif
	if (number == SYS_openat) {
		const char *path = reinterpret_cast<const char *>(a[1]);
		if (no_proc && std::strncmp(path, "/proc/", 6) == 0) {
			errno = ENOENT;
			return -1;
		}
		const char *status = proc_status;
		if (status && std::strcmp(path, "/proc/self/status") == 0)
			a[1] = reinterpret_cast<long>(status);
	}
	return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
