/* SPDX-License-Identifier: MIT */
// Command-line helpers shared by the tools.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <getopt.h>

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
