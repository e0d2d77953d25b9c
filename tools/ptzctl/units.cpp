// SPDX-License-Identifier: MIT
#include "units.h"

#include <cstdio>

namespace {

// Whole digits of text up to stop (not included): false when none, when
// something else is there, or when the number would pass hi.
bool digits(const char *&p, uint64_t hi, uint64_t *out)
{
	const char *start = p;
	uint64_t v = 0;
	for (; *p >= '0' && *p <= '9'; p++) {
		v = v * 10 + uint64_t(*p - '0');
		if (v > hi)
			return false;
	}
	*out = v;
	return p != start;
}

// The fraction after a '.', scaled to places digits (more is refused).
bool fraction(const char *&p, int places, uint64_t *out)
{
	uint64_t v = 0;
	int n = 0;
	if (*p == '.') {
		p++;
		for (; *p >= '0' && *p <= '9'; p++, n++) {
			if (n == places)
				return false;
			v = v * 10 + uint64_t(*p - '0');
		}
		if (!n)
			return false;
	}
	for (; n < places; n++)
		v *= 10;
	*out = v;
	return true;
}

} // namespace

bool parse_hundredths(const char *text, int64_t lo, int64_t hi, int64_t *out)
{
	const char *p = text;
	bool negative = *p == '-';
	if (negative)
		p++;
	uint64_t whole, hundredths;
	if (!digits(p, 1000000000, &whole) || !fraction(p, 2, &hundredths) || *p)
		return false;
	int64_t v = int64_t(whole * 100 + hundredths);
	if (negative)
		v = -v;
	if (v < lo || v > hi)
		return false;
	*out = v;
	return true;
}

bool parse_duration_ms(const char *text, uint64_t hi, uint64_t *out)
{
	const char *p = text;
	uint64_t whole, part;
	if (!digits(p, 100000000, &whole))
		return false;
	uint64_t ms;
	if (p[0] == 'm' && p[1] == 's' && !p[2]) {
		ms = whole;
	} else {
		if (!fraction(p, 3, &part))
			return false;
		if (*p == 's')
			p++;
		if (*p)
			return false;
		ms = whole * 1000 + part;
	}
	if (ms > hi)
		return false;
	*out = ms;
	return true;
}

const char *format_hundredths(int64_t value, char *out, size_t size)
{
	uint64_t magnitude = value < 0 ? uint64_t(-value) : uint64_t(value);
	std::snprintf(out, size, "%s%llu.%02u", value < 0 ? "-" : "",
		      static_cast<unsigned long long>(magnitude / 100), unsigned(magnitude % 100));
	return out;
}
