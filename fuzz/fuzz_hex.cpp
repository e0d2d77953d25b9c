// SPDX-License-Identifier: MIT
// MAC and hex text parsers on arbitrary text: reads stop at the NUL
// (exact-size copies), and what parses formats back to the same bytes.
#include <utils/bytes.h>

#include "fuzz_util.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using fuzz_util::check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	const int count = data[0] % 48 - 4; // some negative
	data++;
	size--;
	char *text = static_cast<char *>(malloc(size + 1));
	memcpy(text, data, size);
	text[size] = 0;

	unsigned char mac[6];
	if (mac_to_hex(text, mac) == 0) {
		char formatted[18];
		check(hex_to_mac(formatted, sizeof formatted, mac) == 0 && strlen(formatted) == 17);
		unsigned char again[6];
		check(mac_to_hex(formatted, again) == 0 && memcmp(mac, again, 6) == 0);
	}

	std::vector<unsigned char> bytes(count > 0 ? count : 1);
	if (hex_str_to_bytes(bytes.data(), text, count) == 0) {
		check(count >= 0);
		std::vector<char> hex(2 * count + 1);
		check(bytes_to_hex_str(bytes.data(), count, hex.data(),
				       static_cast<unsigned>(hex.size())) == 0);
		for (int i = 0; i < 2 * count; i++)
			check(hex[i] == toupper(static_cast<unsigned char>(text[i])));
	}

	// The raw bytes as hex and back.
	const int n = static_cast<int>(size < 64 ? size : 64);
	std::vector<char> hex(2 * n + 1);
	check(bytes_to_hex_str(data, n, hex.data(), static_cast<unsigned>(hex.size())) == 0);
	check(bytes_to_hex_str(data, n, hex.data(), static_cast<unsigned>(hex.size()) - 1) == -1);
	std::vector<unsigned char> back(n ? n : 1);
	check(hex_str_to_bytes(back.data(), hex.data(), n) == 0 &&
	      memcmp(back.data(), data, n) == 0);
	free(text);
	return 0;
}
