// SPDX-License-Identifier: MIT
// Payload text of the dms tool: the hex form of a payload argument, and how
// a received payload is printed. Kept apart from the tool so that a fuzz
// target can reach it.
#pragma once

#include <utils/bytes.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace dms_tool {

enum class HexResult { ok, odd_length, not_hex, too_long };

// Decodes pairs of hex digits (nothing else: no signs, blanks or "0x") into
// bytes, which has room for capacity. *count is the number of bytes the
// digits stand for, also when they do not fit (too_long). Every digit is
// checked first: a bad digit is reported before a length.
inline HexResult decode_hex(const char *hex, unsigned char *bytes, size_t capacity, size_t *count)
{
	const size_t digits = std::strlen(hex);
	if (digits % 2)
		return HexResult::odd_length;
	*count = digits / 2;
	if (*count <= capacity)
		return *count == 0 || hex_str_to_bytes(bytes, hex, int(*count)) == 0
			       ? HexResult::ok
			       : HexResult::not_hex;
	unsigned char scratch[64];
	for (size_t done = 0; done < *count; done += sizeof(scratch)) {
		const size_t n = *count - done < sizeof(scratch) ? *count - done : sizeof(scratch);
		if (hex_str_to_bytes(scratch, hex + 2 * done, int(n)) != 0)
			return HexResult::not_hex;
	}
	return HexResult::too_long;
}

// text "..." when every byte is printable ASCII, else hex and the digits.
inline void print_payload(FILE *out, const unsigned char *p, uint32_t len)
{
	bool printable = true;
	for (uint32_t i = 0; i < len; i++)
		printable &= p[i] >= 0x20 && p[i] < 0x7f;
	if (printable) {
		std::fprintf(out, "text \"%.*s\"", int(len), reinterpret_cast<const char *>(p));
		return;
	}
	std::fputs("hex ", out);
	for (uint32_t i = 0; i < len; i++)
		std::fprintf(out, "%02x", p[i]);
}

} // namespace dms_tool
