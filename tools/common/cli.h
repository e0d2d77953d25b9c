/* SPDX-License-Identifier: MIT */
// Command-line helpers shared by the tools.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

// A whole decimal number from lo to hi: an optional '-' and digits, nothing
// else. No blanks, no '+', no base prefix: "010" is ten, never octal.
inline bool cli_decimal(const char *text, long long lo, long long hi, long long *value)
{
	const char *digits = *text == '-' ? text + 1 : text;
	if (*digits < '0' || *digits > '9')
		return false;
	errno = 0;
	char *end;
	long long v = std::strtoll(text, &end, 10);
	if (*end || errno || v < lo || v > hi)
		return false;
	*value = v;
	return true;
}

// The long name of the option whose getopt_long code is code, or null.
inline const char *cli_option_name(const option *table, int code)
{
	for (; table->name; table++)
		if (table->val == code)
			return table->name;
	return nullptr;
}

// Flushes out: 0 when everything written to it arrived, else the errno of
// the write that failed (EIO when the C library kept no reason).
// A C library may write a line as soon as it ends (musl does, so does a
// line-buffered stream): the failure then comes inside the print, which
// drops what it could not write, and the flush after it has nothing to
// write and succeeds. So call this right after the output, while errno is
// still the reason of that failed write.
inline int cli_output_error(FILE *out)
{
	const int earlier = errno;
	const bool failed_before = std::ferror(out);
	errno = 0;
	if (std::fflush(out) != 0)
		return errno ? errno : EIO;
	if (failed_before && earlier)
		return earlier;
	return std::ferror(out) ? EIO : 0;
}

// Output lost to a closed descriptor or a full disk must not end in
// success: on a failure "TOOL: write error: REASON" goes to err and the
// result is false.
inline bool cli_output_flushed(const char *tool, FILE *out, FILE *err)
{
	int error = cli_output_error(out);
	if (error)
		std::fprintf(err, "%s: write error: %s\n", tool, std::strerror(error));
	return !error;
}

// -V and --version: "TOOL VERSION" on out, the same on every tool.
inline void cli_print_version(const char *tool, FILE *out)
{
	std::fprintf(out, "%s %s\n", tool, TORV_VERSION);
}

// Keeps the number of a closed standard descriptor taken, by /dev/null
// opened read-only, so that no socket or device opened later gets it and
// receives what is printed; writes to it still fail as on a closed one.
inline void cli_hold_standard_fds()
{
	for (int fd = 0; fd <= 2; fd++)
		if (fcntl(fd, F_GETFD) < 0 && errno == EBADF && open("/dev/null", O_RDONLY) < 0)
			return;
}
