// SPDX-License-Identifier: MIT
// The dms tool's payload text: a "hex:" argument decodes exactly when it is
// pairs of hex digits and nothing else, and a received payload prints as
// its text when printable and otherwise as hex that decodes back to it.
// libFuzzer flags: -max_len=8300 (payloads go to 8192 bytes)
#include "../tools/dms/payload.h"
#include "fuzz_util.h"

#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

using fuzz_util::check;

namespace {

constexpr size_t kCapacity = 4096; // smaller than the longest input: too_long is reached

std::string shown_text(const uint8_t *data, size_t size)
{
	char *text = nullptr;
	size_t length = 0;
	FILE *out = open_memstream(&text, &length);
	check(out != nullptr);
	dms_tool::print_payload(out, data, static_cast<uint32_t>(size));
	std::fclose(out);
	std::string shown(text, length);
	std::free(text);
	return shown;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	const std::string text(reinterpret_cast<const char *>(data), size);
	// The argument ends at its first NUL, as a command-line word does.
	const std::string word = text.substr(0, text.find('\0'));
	std::vector<unsigned char> bytes(kCapacity);
	size_t count = 0;
	const dms_tool::HexResult result =
		dms_tool::decode_hex(word.c_str(), bytes.data(), bytes.size(), &count);
	bool all_hex = true;
	for (char c : word)
		all_hex &= std::isxdigit(static_cast<unsigned char>(c)) != 0;
	if (word.size() % 2)
		check(result == dms_tool::HexResult::odd_length);
	else if (!all_hex)
		check(result == dms_tool::HexResult::not_hex);
	else if (word.size() / 2 > kCapacity)
		check(result == dms_tool::HexResult::too_long && count == word.size() / 2);
	else
		check(result == dms_tool::HexResult::ok && count == word.size() / 2 &&
		      std::strtoul(word.substr(0, 2).c_str(), nullptr, 16) ==
			      (count ? bytes[0] : 0u));

	const std::string shown = shown_text(data, size);
	if (shown.compare(0, 6, "text \"") == 0) {
		check(shown == "text \"" + text + "\"");
		for (char c : text)
			check(c >= 0x20 && c < 0x7f);
	} else {
		check(shown.compare(0, 4, "hex ") == 0 && size > 0);
		std::vector<unsigned char> back(size);
		size_t back_count = 0;
		check(dms_tool::decode_hex(shown.c_str() + 4, back.data(), back.size(),
					   &back_count) == dms_tool::HexResult::ok);
		check(back_count == size && back == std::vector<unsigned char>(data, data + size));
	}
	return 0;
}
