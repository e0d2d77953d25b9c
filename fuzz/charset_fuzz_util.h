/* SPDX-License-Identifier: MIT */
// Helpers of the text conversion fuzz targets, beside the UCS-2 helpers
// that they share with the tests.
#pragma once

#include "../utils/tests/charset_test_util.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace charset_fuzz {

// Heap block of exactly n bytes (at least one, so that it has an address):
// ASan reports any access past it.
struct Block {
	explicit Block(size_t n) : bytes(static_cast<char *>(malloc(n ? n : 1))) {}
	Block(const void *from, size_t n) : Block(n) { memcpy(bytes, from, n); }
	~Block() { free(bytes); }
	Block(const Block &) = delete;
	Block &operator=(const Block &) = delete;
	char *bytes;
};

inline void check(bool ok)
{
	if (!ok)
		abort();
}

// The output size a target tries: the first two bytes of the input pick
// one from -8 to 1015; they are taken off the input.
inline int take_out_size(const uint8_t *&data, size_t &size)
{
	const int out_size = static_cast<int>(data[0] | (data[1] & 0x03) << 8) - 8;
	data += 2;
	size -= 2;
	return out_size;
}

} // namespace charset_fuzz
