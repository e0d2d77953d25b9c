/* SPDX-License-Identifier: MIT */
// Allocation-failure injection for tests. A test file that includes this
// header interposes malloc and calloc for its whole program and fails the
// Nth call made from inside one shared library, so that every out-of-memory
// path of that library can be swept. Include it from one file per program.
#pragma once

#include <cstddef>
#include <cstdlib> // the declarations these definitions replace
#include <dlfcn.h>

// Not instrumented: the sanitizer's own start-up allocates through these
// before its shadow memory exists.
#define ALLOC_FAILURE_NO_ASAN __attribute__((no_sanitize("address")))

namespace alloc_failure {

inline void *library_base; // load address of the watched library
inline int fail_at;        // 1-based call to fail; 0: none
inline int calls;          // the library's allocations since arm()
inline bool failed;        // the armed call was reached and failed

// Counts the allocations of the library that holds symbol; false if unknown.
inline bool watch(const void *symbol)
{
	Dl_info info;
	if (!dladdr(symbol, &info))
		return false;
	library_base = info.dli_fbase;
	return true;
}

inline void arm(int n)
{
	calls = 0;
	failed = false;
	fail_at = n;
}

inline void disarm()
{
	fail_at = 0;
}

ALLOC_FAILURE_NO_ASAN inline bool inject(void *caller)
{
	Dl_info info;
	if (fail_at == 0 || !library_base || !dladdr(caller, &info) ||
	    info.dli_fbase != library_base)
		return false;
	if (++calls != fail_at)
		return false;
	failed = true;
	return true;
}

} // namespace alloc_failure

extern "C" ALLOC_FAILURE_NO_ASAN void *malloc(size_t n)
{
	using fn = void *(*)(size_t);
	static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "malloc"));
	if (alloc_failure::inject(__builtin_return_address(0)))
		return nullptr;
	return real(n);
}

extern "C" ALLOC_FAILURE_NO_ASAN void *calloc(size_t n, size_t size)
{
	using fn = void *(*)(size_t, size_t);
	static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "calloc"));
	if (alloc_failure::inject(__builtin_return_address(0)))
		return nullptr;
	return real(n, size);
}
