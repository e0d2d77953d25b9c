// SPDX-License-Identifier: MIT
// Helpers of the fuzz targets: a check that stops the run, and a reader
// that takes a target's script from the input, zeros once it runs out.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz_util {

inline void check(bool ok)
{
	if (!ok)
		abort();
}

struct Input {
	const uint8_t *data;
	size_t size;
	bool empty() const { return size == 0; }
	uint8_t byte()
	{
		if (!size)
			return 0;
		size--;
		return *data++;
	}
	uint16_t word() { return static_cast<uint16_t>(byte() | byte() << 8); }
	void bytes(void *to, size_t n)
	{
		auto *out = static_cast<uint8_t *>(to);
		for (size_t i = 0; i < n; i++)
			out[i] = byte();
	}
};

} // namespace fuzz_util
