/* SPDX-License-Identifier: MIT */
/*
 * Read first by every C++ compile of the musl builds (cmake/musl.cmake).
 * Debian's libstdc++ headers were configured for glibc and test two of its
 * internal names; musl has neither. Only their header-only parts are used
 * (nothing links libstdc++), and for the questions those headers ask
 * (pthreads inside libc, no obsolete isinf/isnan) musl answers as a
 * current glibc does.
 */
#ifndef __GLIBC_PREREQ
#define __GLIBC_PREREQ(major, minor) 1
#endif
/* The same struct as musl's locale_t. */
typedef struct __locale_struct *__locale_t;
