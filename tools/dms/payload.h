// SPDX-License-Identifier: MIT
// Payload text of the dms tool: the hex form of a payload argument, and how
// a received payload is printed. Kept apart from the tool so that a fuzz
// target can reach it.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dms_tool {

enum class HexResult { ok, odd_length, not_hex };

inline int hex_digit(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// Decodes pairs of hex digits (nothing else: no signs, blanks or "0x").
inline HexResult decode_hex(const std::string &hex, std::vector<unsigned char> *bytes)
{
	if (hex.size() % 2)
		return HexResult::odd_length;
	bytes->clear();
	for (size_t i = 0; i < hex.size(); i += 2) {
		const int high = hex_digit(hex[i]), low = hex_digit(hex[i + 1]);
		if (high < 0 || low < 0)
			return HexResult::not_hex;
		bytes->push_back(static_cast<unsigned char>(high << 4 | low));
	}
	return HexResult::ok;
}

// text "..." when every byte is printable ASCII, else hex and the digits.
inline std::string payload_text(const unsigned char *p, uint32_t len)
{
	bool printable = true;
	for (uint32_t i = 0; i < len; i++)
		printable &= p[i] >= 0x20 && p[i] < 0x7f;
	if (printable)
		return "text \"" + std::string(reinterpret_cast<const char *>(p), len) + "\"";
	std::string out = "hex ";
	char b[3];
	for (uint32_t i = 0; i < len; i++) {
		std::snprintf(b, sizeof(b), "%02x", p[i]);
		out += b;
	}
	return out;
}

} // namespace dms_tool
