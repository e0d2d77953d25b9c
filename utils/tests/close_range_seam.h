/* SPDX-License-Identifier: MIT */
// Include in exactly one source file of a program: it interposes syscall()
// for the library, and while no_close_range is set the library sees a
// kernel without close_range (older than 5.9) and takes its fallback.
#pragma once

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <sys/syscall.h>

static std::atomic<bool> no_close_range;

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
	static auto real = reinterpret_cast<long (*)(long, ...)>(dlsym(RTLD_NEXT, "syscall"));
	return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
