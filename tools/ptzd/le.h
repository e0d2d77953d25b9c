// SPDX-License-Identifier: MIT
// Little-endian fields of byte buffers, one byte at a time: the wire and the
// preset file need no alignment and read the same on every processor.
#pragma once

#include <cstdint>

namespace ptzd {

inline uint16_t get_le16(const unsigned char *p)
{
	return uint16_t(p[0] | p[1] << 8);
}

inline uint32_t get_le32(const unsigned char *p)
{
	return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

inline void put_le16(unsigned char *p, uint16_t v)
{
	p[0] = uint8_t(v);
	p[1] = uint8_t(v >> 8);
}

inline void put_le32(unsigned char *p, uint32_t v)
{
	put_le16(p, uint16_t(v));
	put_le16(p + 2, uint16_t(v >> 16));
}

} // namespace ptzd
