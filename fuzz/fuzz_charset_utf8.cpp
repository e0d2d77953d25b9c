// UTF-8 / UCS-2 converters and tests on arbitrary bytes: every read stays
// inside exact-size heap copies (ASan), every write inside out_size, and
// UCS-2 -> UTF-8 -> UCS-2 gives back the units.
#include <utils/utf8.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Heap block of exactly n bytes (at least one, so that it has an address).
struct Block {
	explicit Block(size_t n) : size(n), bytes(static_cast<char *>(malloc(n ? n : 1))) {}
	Block(const void *from, size_t n) : Block(n) { memcpy(bytes, from, n); }
	~Block() { free(bytes); }
	Block(const Block &) = delete;
	Block &operator=(const Block &) = delete;
	size_t size;
	char *bytes;
};

std::vector<uint16_t> units_of(const char *p, int bytes)
{
	std::vector<uint16_t> units;
	for (int i = 0; i + 1 < bytes; i += 2) {
		const auto u = static_cast<uint16_t>(static_cast<unsigned char>(p[i]) |
						     static_cast<unsigned char>(p[i + 1]) << 8);
		if (u == 0)
			break;
		units.push_back(u);
	}
	return units;
}

void check(bool ok)
{
	if (!ok)
		abort();
}

void round_trip(const std::vector<uint16_t> &units)
{
	if (units.empty() || units[0] == 0xFEFF) // would be read as a byte order mark
		return;
	std::vector<char> ucs2(units.size() * 2 + 2, 0);
	for (size_t i = 0; i < units.size(); i++) {
		ucs2[2 * i] = static_cast<char>(units[i]);
		ucs2[2 * i + 1] = static_cast<char>(units[i] >> 8);
	}
	std::vector<char> utf8(units.size() * 3 + 1);
	const int n = charsetUCS2ToUTF8String(utf8.data(), static_cast<int>(utf8.size()), ucs2.data(),
					      static_cast<int>(ucs2.size()));
	check(n == static_cast<int>(utf8.size()) || n < static_cast<int>(utf8.size()));
	check(charsetUTF8StringLen(utf8.data()) == static_cast<int>(units.size()));
	std::vector<char> back(ucs2.size());
	const int m = charsetUTF8ToUCS2String(back.data(), static_cast<int>(back.size()), utf8.data(), n - 1);
	check(units_of(back.data(), m) == units);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 2)
		return 0;
	const int out_size = static_cast<int>(data[0] | (data[1] & 0x03) << 8) - 8;
	data += 2;
	size -= 2;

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
			round_trip(units_of(out.bytes, n));
	}
	{
		Block out(out_size > 0 ? out_size : 0);
		const int n = charsetUCS2ToUTF8String(out.bytes, out_size, raw.bytes, static_cast<int>(size));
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
