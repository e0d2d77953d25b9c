// SPDX-License-Identifier: MIT
// Bounds-checked access to wire data (DNS messages, ARP frames). Multi-byte
// fields are big-endian and go byte by byte, runs of bytes by memcpy, so
// nothing depends on alignment. Every access checks the length first; one
// that does not fit changes nothing and returns false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace utils::wire {

// Reads length bytes of outside data from a position that moves forward.
class Reader {
public:
	Reader(const void *data, size_t length, size_t pos = 0)
	    : data_(static_cast<const uint8_t *>(data)), length_(length), pos_(pos)
	{
	}

	bool has(size_t count) const { return pos_ <= length_ && count <= length_ - pos_; }

	bool u8(uint8_t *out) { return bytes(out, 1); }
	bool u16(uint16_t *out)
	{
		if (!u16_at(pos_, out))
			return false;
		pos_ += 2;
		return true;
	}
	bool bytes(void *out, size_t count)
	{
		if (!bytes_at(pos_, out, count))
			return false;
		pos_ += count;
		return true;
	}
	bool skip(size_t count)
	{
		if (!has(count))
			return false;
		pos_ += count;
		return true;
	}

	// Fields at an offset from the start; the position stays.
	bool u16_at(size_t offset, uint16_t *out) const
	{
		uint8_t b[2];
		if (!bytes_at(offset, b, sizeof(b)))
			return false;
		*out = static_cast<uint16_t>(b[0] << 8 | b[1]);
		return true;
	}
	bool bytes_at(size_t offset, void *out, size_t count) const
	{
		if (offset > length_ || count > length_ - offset)
			return false;
#if defined(__arm__) && !defined(__ARM_FEATURE_UNALIGNED)
		// Fields: byte loads, where a memcpy of unknown alignment is a call.
		if (count <= 4) {
			for (size_t i = 0; i < count; i++)
				static_cast<uint8_t *>(out)[i] = data_[offset + i];
			return true;
		}
#endif
		std::memcpy(out, data_ + offset, count);
		return true;
	}

private:
	const uint8_t *data_;
	size_t length_;
	size_t pos_;
};

// Appends to a buffer of capacity bytes. A write that does not fit is
// dropped and every later one too, so a caller checks ok() once at the end.
class Writer {
public:
	Writer(void *data, size_t capacity)
	    : data_(static_cast<uint8_t *>(data)), capacity_(capacity)
	{
	}

	bool u8(uint8_t value) { return bytes(&value, 1); }
	bool u16(uint16_t value)
	{
		const uint8_t b[2] = {static_cast<uint8_t>(value >> 8),
				      static_cast<uint8_t>(value)};
		return bytes(b, sizeof(b));
	}
	bool bytes(const void *from, size_t count)
	{
		if (!reserve(count))
			return false;
		std::memcpy(data_ + length_, from, count);
		length_ += count;
		return true;
	}
	bool fill(uint8_t value, size_t count)
	{
		if (!reserve(count))
			return false;
		std::memset(data_ + length_, value, count);
		length_ += count;
		return true;
	}

	size_t length() const { return length_; }
	bool ok() const { return ok_; }

private:
	bool reserve(size_t count)
	{
		ok_ = ok_ && count <= capacity_ - length_;
		return ok_;
	}

	uint8_t *data_;
	size_t capacity_;
	size_t length_ = 0;
	bool ok_ = true;
};

} // namespace utils::wire
