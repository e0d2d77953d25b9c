/* SPDX-License-Identifier: MIT */
// Helpers of the text conversion tests and fuzz targets (no GoogleTest here): UCS-2 as explicit little-endian
// bytes, output buffers whose bytes past the given size are watched, and
// glibc iconv as the peer to compare with.
#pragma once

#include <cstdint>
#include <iconv.h>
#include <string>
#include <vector>

namespace charset_test {

using Units = std::vector<uint16_t>;

// The units of a UCS-2 byte string, low byte first, up to its zero unit.
inline Units units_of(const std::string &bytes)
{
	Units units;
	for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
		const auto unit =
			static_cast<uint16_t>(static_cast<unsigned char>(bytes[i]) |
					      static_cast<unsigned char>(bytes[i + 1]) << 8);
		if (unit == 0)
			break;
		units.push_back(unit);
	}
	return units;
}

// Every unit of the first n bytes, zero units included.
inline Units all_units(const char *bytes, int n)
{
	Units units;
	for (int i = 0; i + 1 < n; i += 2)
		units.push_back(
			static_cast<uint16_t>(static_cast<unsigned char>(bytes[i]) |
					      static_cast<unsigned char>(bytes[i + 1]) << 8));
	return units;
}

// UCS-2 bytes of units, low byte first, with the zero unit.
inline std::string ucs2_of(const Units &units)
{
	std::string bytes;
	for (uint16_t u : units) {
		bytes += static_cast<char>(u & 0xFF);
		bytes += static_cast<char>(u >> 8);
	}
	bytes.append(2, '\0');
	return bytes;
}

// size writable bytes and guard bytes after them, all prefilled:
// untouched_from(n) shows that nothing beyond the n bytes a function
// reported was written, on the board build too, where there is no ASan.
class Guarded {
public:
	explicit Guarded(int size) : bytes_((size < 0 ? 0 : size) + kGuard, kFill) {}
	char *data() { return bytes_.data(); }
	// The first n written bytes.
	std::string head(int n) const { return std::string(bytes_.data(), n < 0 ? 0 : n); }
	bool untouched_from(int offset) const
	{
		for (size_t i = offset; i < bytes_.size(); i++)
			if (bytes_[i] != kFill)
				return false;
		return true;
	}

private:
	static constexpr int kGuard = 16;
	static constexpr char kFill = '\x5A';
	std::vector<char> bytes_;
};

// One iconv conversion direction.
class Iconv {
public:
	Iconv(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
	~Iconv()
	{
		if (ok())
			iconv_close(cd_);
	}
	Iconv(const Iconv &) = delete;
	Iconv &operator=(const Iconv &) = delete;
	bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
	// The whole input converted, or false when iconv refuses any of it.
	bool convert(const std::string &in, std::string *out)
	{
		iconv(cd_, nullptr, nullptr, nullptr, nullptr);
		std::vector<char> buf(in.size() * 4 + 16);
		char *src = const_cast<char *>(in.data());
		size_t src_left = in.size();
		char *dst = buf.data();
		size_t dst_left = buf.size();
		const size_t r = iconv(cd_, &src, &src_left, &dst, &dst_left);
		out->assign(buf.data(), dst);
		return r != static_cast<size_t>(-1) && src_left == 0;
	}

private:
	iconv_t cd_;
};

} // namespace charset_test
