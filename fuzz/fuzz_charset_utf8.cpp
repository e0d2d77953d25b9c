// SPDX-License-Identifier: MIT
// UTF-8 / UCS-2 converters and tests on arbitrary bytes: every read stays
// inside exact-size heap copies (ASan), every write inside out_size, and
// UCS-2 -> UTF-8 -> UCS-2 gives back the units.
#include <utils/utf8.h>

#include "charset_fuzz_util.h"

#include <cstring>
#include <vector>

namespace {

using charset_fuzz::Block;
using charset_fuzz::check;
using charset_test::ucs2_of;
using charset_test::units_of;

void round_trip(const std::vector<uint16_t> &units)
{
	if (units.empty() || units[0] == 0xFEFF) // would be read as a byte order mark
		return;
	const std::string ucs2 = ucs2_of(units);
	std::vector<char> utf8(units.size() * 3 + 1);
	const int n = charsetUCS2ToUTF8String(utf8.data(), static_cast<int>(utf8.size()),
					      ucs2.data(), static_cast<int>(ucs2.size()));
	check(n >= 1 && n <= static_cast<int>(utf8.size()) &&
	      static_cast<size_t>(n - 1) == strlen(utf8.data()));
	check(charsetUTF8StringLen(utf8.data()) == static_cast<int>(units.size()));
	std::vector<char> back(ucs2.size());
	const int m = charsetUTF8ToUCS2String(back.data(), static_cast<int>(back.size()),
					      utf8.data(), n - 1);
	check(units_of(std::string(back.data(), m)) == units);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	const int out_size = charset_fuzz::take_out_size(data, size);

	Block raw(data, size); // no terminator: for the length-bounded functions
	Block text(size + 1);  // the same bytes with a NUL
	memcpy(text.bytes, data, size);
	text.bytes[size] = 0;
	const int in_len = static_cast<int>(strlen(text.bytes));

	isUTF8Bytes(raw.bytes, static_cast<int>(size));
	for (size_t i = 0; i < size; i++) {
		check(isUTF8Byte(raw.bytes + i, static_cast<int>(size - i - 1)) <= 3);
		unsigned char unit[2];
		const int used = charsetUTF8ToUCS2(unit, text.bytes + i);
		check(used >= 1 && used <= 4 && i + used <= size + 1);
	}
	check(charsetUTF8StringLen(text.bytes) <= in_len);

	{
		Block out(out_size > 0 ? out_size : 0);
		const int n = charsetUTF8ToUCS2String(out.bytes, out_size, text.bytes, in_len);
		check(n >= 0 && n % 2 == 0 && (n == 0 || n <= out_size));
		if (n > 0)
			round_trip(units_of(std::string(out.bytes, n)));
	}
	if (memchr(raw.bytes, 0, size)) {
		// A NUL inside in_len (callers should pass the length before it)
		// ends the conversion there; only the character cut by the NUL
		// may stay, as one 0xFFFF unit, where in_len would have dropped it.
		Block whole(out_size > 0 ? out_size : 0), cut(out_size > 0 ? out_size : 0);
		const int n = charsetUTF8ToUCS2String(whole.bytes, out_size, raw.bytes,
						      static_cast<int>(size));
		const int m = charsetUTF8ToUCS2String(cut.bytes, out_size, text.bytes, in_len);
		check(m == 0 || memcmp(whole.bytes, cut.bytes, static_cast<size_t>(m - 2)) == 0);
		check(n == m ||
		      (n == m + 2 && static_cast<unsigned char>(whole.bytes[m - 2]) == 0xFF &&
		       static_cast<unsigned char>(whole.bytes[m - 1]) == 0xFF));
	}
	{
		Block out(out_size > 0 ? out_size : 0);
		const int n = charsetUCS2ToUTF8String(out.bytes, out_size, raw.bytes,
						      static_cast<int>(size));
		check(n >= 0 && (n == 0 || (n <= out_size && out.bytes[n - 1] == 0)));
	}
	{
		Block copy(text.bytes, size + 1);
		const unsigned max = static_cast<unsigned>(out_size + 8) % (size + 2);
		const unsigned n = utf8_truncate(copy.bytes, max);
		check(n == strlen(copy.bytes) && (n <= max || n == static_cast<unsigned>(in_len)));
	}
	return 0;
}
