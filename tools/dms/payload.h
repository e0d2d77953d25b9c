// SPDX-License-Identifier: MIT
// Payload text of the dms tool: the hex form of a payload argument, and how
// a received payload is printed. Kept apart from the tool so that a fuzz
// target can reach it.
#pragma once

#include <utils/bytes.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace dms_tool {

enum class HexResult { ok, odd_length, not_hex };

// Decodes pairs of hex digits (nothing else: no signs, blanks or "0x").
inline HexResult decode_hex(const std::string &hex, std::vector<unsigned char> *bytes)
{
	if (hex.size() % 2)
		return HexResult::odd_length;
	bytes->assign(hex.size() / 2, 0);
	if (bytes->empty())
		return HexResult::ok;
	return hex_str_to_bytes(bytes->data(), hex.c_str(), static_cast<int>(bytes->size())) == 0
		       ? HexResult::ok
		       : HexResult::not_hex;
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
