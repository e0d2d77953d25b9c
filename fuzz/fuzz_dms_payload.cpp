// SPDX-License-Identifier: MIT
// The dms tool's payload text: a "hex:" argument decodes exactly when it is
// pairs of hex digits and nothing else, and a received payload prints as
// its text when printable and otherwise as hex that decodes back to it.
// libFuzzer flags: -max_len=8300 (payloads go to 8192 bytes)
#include "../tools/dms/payload.h"
#include "fuzz_util.h"

#include <cctype>
#include <cstdlib>

using fuzz_util::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text(reinterpret_cast<const char *>(data), size);
	std::vector<unsigned char> bytes;
	const dms_tool::HexResult result = dms_tool::decode_hex(text, &bytes);
	bool all_hex = true;
	for (char c : text)
		all_hex &= std::isxdigit(static_cast<unsigned char>(c)) != 0;
	if (size % 2)
		check(result == dms_tool::HexResult::odd_length);
	else if (!all_hex)
		check(result == dms_tool::HexResult::not_hex);
	else
		check(result == dms_tool::HexResult::ok && bytes.size() == size / 2 &&
		      std::strtoul(text.substr(0, 2).c_str(), nullptr, 16) ==
			      (size ? bytes[0] : 0u));

	const std::string shown = dms_tool::payload_text(data, static_cast<uint32_t>(size));
	if (shown.compare(0, 6, "text \"") == 0) {
		check(shown == "text \"" + text + "\"");
		for (char c : text)
			check(c >= 0x20 && c < 0x7f);
	} else {
		check(shown.compare(0, 4, "hex ") == 0 && size > 0);
		std::vector<unsigned char> back;
		check(dms_tool::decode_hex(shown.substr(4), &back) == dms_tool::HexResult::ok);
		check(back == std::vector<unsigned char>(data, data + size));
	}
	return 0;
}
