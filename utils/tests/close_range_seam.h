/* SPDX-License-Identifier: MIT */
// Include in exactly one source file of a program: it interposes syscall()
// for the library. While no_close_range is set the library sees a kernel
// without close_range (older than 5.9) and lists /proc/self/fd instead;
// while no_proc is set too, /proc cannot be opened and it takes the loop.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <dlfcn.h>
#include <sys/syscall.h>

static std::atomic<bool> no_close_range;
static std::atomic<bool> no_proc;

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
	if (number == SYS_openat && no_proc &&
	    std::strncmp(reinterpret_cast<const char *>(a[1]), "/proc/", 6) == 0) {
		errno = ENOENT;
		return -1;
	}
	return real_syscall(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
