// SPDX-License-Identifier: MIT
// GB2312 converters and tests on arbitrary bytes: reads stay inside
// exact-size copies, writes inside out_size; UCS-2 -> GB2312 -> UCS-2 gives
// back every unit of the character set, and each other unit as FF FF.
#include <utils/gb2312.h>

#include "charset_fuzz_util.h"

#include <cstring>
#include <unordered_set>
#include <vector>

namespace {

using charset_fuzz::Block;
using charset_fuzz::check;
using charset_test::ucs2_of;
using charset_test::units_of;

const std::unordered_set<uint16_t> &charset()
{
	static const std::unordered_set<uint16_t> all(std::begin(gUCS2Table), std::end(gUCS2Table));
	return all;
}

void round_trip(const std::vector<uint16_t> &units)
{
	if (units.empty())
		return;
	const std::string ucs2 = ucs2_of(units);
	std::vector<uint16_t> want;
	for (size_t i = 0; i < units.size(); i++) {
		const bool last = i + 1 == units.size();
		if (units[i] < 0x80 || charset().count(units[i]))
			want.push_back(units[i]);
		else // FF FF: two undecodable leads; the last lone byte is dropped
			want.insert(want.end(), last ? 1 : 2, 0xFFFF);
	}
	std::vector<char> gb(units.size() * 2 + 1);
	const int n =
		charsetUCS2ToGB2312String(gb.data(), static_cast<int>(gb.size()), ucs2.data());
	check(n == static_cast<int>(strlen(gb.data())) + 1);
	std::vector<char> back(want.size() * 2 + 2);
	const int m = charsetGB2312ToUCS2String(back.data(), static_cast<int>(back.size()),
						gb.data(), n - 1);
	check(units_of(std::string(back.data(), m)) == want);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	const int out_size = charset_fuzz::take_out_size(data, size);
	const int len = static_cast<int>(size);

	Block raw(data, size);
	isGB2312Bytes(raw.bytes, len);
	for (int i = 0; i < len; i++)
		check(isGB2312Byte(raw.bytes + i, len - i - 1) % 2 == 0);

	{
		Block out(out_size > 0 ? out_size : 0);
		const int n = charsetGB2312ToUCS2String(out.bytes, out_size, raw.bytes, len);
		check(n >= 0 && n % 2 == 0 && (n == 0 || n <= out_size));
		if (n > 0 && n <= 4096)
			round_trip(units_of(std::string(out.bytes, n)));
	}
	{
		Block out(out_size > 0 ? out_size : 0);
		const int n = charsetGB2312ToUTF8String(out.bytes, out_size, raw.bytes, len);
		check(n >= 0 && (n == 0 || (n <= out_size && out.bytes[n - 1] == 0)));
	}

	Block text(size + 1);
	memcpy(text.bytes, data, size);
	text.bytes[size] = 0;
	{
		Block out(out_size > 0 ? out_size : 0);
		const int n = charsetUTF8ToGB2312String(out.bytes, out_size, text.bytes,
							static_cast<int>(strlen(text.bytes)));
		check(n >= 0 && (n == 0 || (n <= out_size && out.bytes[n - 1] == 0)));
	}
	// UCS-2 of the input's whole units, then a zero unit.
	Block ucs2(size / 2 * 2 + 2);
	memcpy(ucs2.bytes, data, size / 2 * 2);
	ucs2.bytes[size / 2 * 2] = ucs2.bytes[size / 2 * 2 + 1] = 0;
	{
		Block out(out_size > 0 ? out_size : 0);
		const int n = charsetUCS2ToGB2312String(out.bytes, out_size, ucs2.bytes);
		check(n >= 0 && (n == 0 || (n <= out_size && out.bytes[n - 1] == 0)));
	}
	round_trip(units_of(std::string(ucs2.bytes, size / 2 * 2 + 2)));
	return 0;
}
