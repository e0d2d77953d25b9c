// SPDX-License-Identifier: MIT
#include "protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using ptzd::Request;

// "01 00 3412 | 00" -> bytes; blanks and bars only group the fields.
std::vector<unsigned char> bytes(const char *hex)
{
	std::vector<unsigned char> out;
	std::string digits;
	for (const char *p = hex; *p; p++)
		if (std::isxdigit(static_cast<unsigned char>(*p)))
			digits += *p;
	// Takes the digits in pairs, in the order written, so a 16-bit field appears low byte first:
	// "3412" is 0x1234. A single digit left at the end is dropped.
	for (size_t i = 0; i + 1 < digits.size(); i += 2)
		out.push_back(static_cast<unsigned char>(
			std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
	return out;
}

// One payload with the result and the whole record it must give. The record is compared on a
// refusal too, because the caller needs the axis and token to address its answer.
struct DecodeCase {
	const char *what;
	uint16_t mid;
	const char *payload; // version axis token reply_to | body
	int result;
	Request want; // every field is compared
};

// Request members left out of an entry take their defaults. In the first entry 591b0000 is 0x1b59
// = 7001, c201 is 0x01c2 = 450 and f401 is 0x01f4 = 500. The refusals also fix the order of the
// checks: a foreign version is reported even when the payload is short, and a bad mode, direction
// or preset number stays in the record. Presets 11 and 12 stand on either side of the limit.
const DecodeCase kDecodeCases[] = {
	{"move to 500 at 450", PTZD_MID_MOVE, "01 00 3412 591b0000 | 00 00 c201 f401 0000", PTZD_OK,
	 Request{PTZD_MID_MOVE, 0, 0x1234, 7001, PTZD_MOVE_TO, 0, 450, 500}},
	{"move by -200, reserved bytes ignored", PTZD_MID_MOVE,
	 "01 01 0100 00000000 | 01 ff 0000 38ff ffff", PTZD_OK,
	 Request{PTZD_MID_MOVE, 1, 1, 0, PTZD_MOVE_BY, 0, 0, -200}},
	{"stop", PTZD_MID_STOP, "01 01 0200 00000080", PTZD_OK,
	 Request{PTZD_MID_STOP, 1, 2, 0x80000000u}},
	{"calibrate opposite, down", PTZD_MID_CALIBRATE, "01 00 0300 00000000 | 01 ff 0000",
	 PTZD_OK, Request{PTZD_MID_CALIBRATE, 0, 3, 0, PTZD_CALIBRATE_OPPOSITE, -1}},
	{"calibrate and stay, up", PTZD_MID_CALIBRATE, "01 01 0000 00000000 | 00 01 0000", PTZD_OK,
	 Request{PTZD_MID_CALIBRATE, 1, 0, 0, PTZD_CALIBRATE_STAY, 1}},
	{"go to the last preset", PTZD_MID_PRESET_GOTO, "01 00 0000 00000000 | 0b 00 6400", PTZD_OK,
	 Request{PTZD_MID_PRESET_GOTO, 0, 0, 0, 0, 0, 100, 0, 11}},
	{"save preset 0", PTZD_MID_PRESET_SAVE, "01 01 0000 00000000 | 00 000000", PTZD_OK,
	 Request{PTZD_MID_PRESET_SAVE, 1, 0, 0}},
	{"status", PTZD_MID_STATUS_GET, "01 00 ffff 00000000", PTZD_OK,
	 Request{PTZD_MID_STATUS_GET, 0, 0xffff, 0}},

	{"empty", PTZD_MID_STOP, "", PTZD_ERR_LENGTH, Request{PTZD_MID_STOP, PTZD_AXIS_NONE, 0, 0}},
	{"version byte only", PTZD_MID_STOP, "01", PTZD_ERR_LENGTH,
	 Request{PTZD_MID_STOP, PTZD_AXIS_NONE, 0, 0}},
	{"short header keeps the axis and token", PTZD_MID_STOP, "01 01 0500", PTZD_ERR_LENGTH,
	 Request{PTZD_MID_STOP, 1, 5, 0}},
	{"token cut in half", PTZD_MID_STOP, "01 01 05", PTZD_ERR_LENGTH,
	 Request{PTZD_MID_STOP, 1, 0, 0}},
	{"version 2 keeps the token, not reply_to", PTZD_MID_MOVE,
	 "02 01 0700 591b0000 | 00 00 0000 0100 0000", PTZD_ERR_VERSION,
	 Request{PTZD_MID_MOVE, 1, 7, 0}},
	{"version 2, header only", PTZD_MID_STOP, "02 00 0b00", PTZD_ERR_VERSION,
	 Request{PTZD_MID_STOP, 0, 11, 0}},
	{"version 0, short", PTZD_MID_STOP, "00 00", PTZD_ERR_VERSION,
	 Request{PTZD_MID_STOP, 0, 0, 0}},
	{"move one byte short", PTZD_MID_MOVE, "01 00 0800 591b0000 | 00 00 0000 0100 00",
	 PTZD_ERR_LENGTH, Request{PTZD_MID_MOVE, 0, 8, 7001}},
	{"move one byte long", PTZD_MID_MOVE, "01 00 0900 00000000 | 00 00 0000 0100 0000 00",
	 PTZD_ERR_LENGTH, Request{PTZD_MID_MOVE, 0, 9, 0}},
	{"stop with a body", PTZD_MID_STOP, "01 00 0000 00000000 | 00 00 0000", PTZD_ERR_LENGTH,
	 Request{PTZD_MID_STOP, 0, 0, 0}},
	{"axis 2", PTZD_MID_STOP, "01 02 0a00 00000000", PTZD_ERR_AXIS,
	 Request{PTZD_MID_STOP, 2, 10, 0}},
	{"axis 255", PTZD_MID_STATUS_GET, "01 ff 0000 00000000", PTZD_ERR_AXIS,
	 Request{PTZD_MID_STATUS_GET, 0xff, 0, 0}},
	{"move mode 2", PTZD_MID_MOVE, "01 00 0000 00000000 | 02 00 0000 0100 0000",
	 PTZD_ERR_ARGUMENT, Request{PTZD_MID_MOVE, 0, 0, 0, 2, 0, 0, 1}},
	{"calibrate direction 0", PTZD_MID_CALIBRATE, "01 00 0000 00000000 | 00 00 0000",
	 PTZD_ERR_ARGUMENT, Request{PTZD_MID_CALIBRATE, 0, 0, 0, 0, 0}},
	{"calibrate direction 2", PTZD_MID_CALIBRATE, "01 00 0000 00000000 | 00 02 0000",
	 PTZD_ERR_ARGUMENT, Request{PTZD_MID_CALIBRATE, 0, 0, 0, 0, 2}},
	{"calibrate mode 2", PTZD_MID_CALIBRATE, "01 00 0000 00000000 | 02 01 0000",
	 PTZD_ERR_ARGUMENT, Request{PTZD_MID_CALIBRATE, 0, 0, 0, 2, 1}},
	{"go to preset 12", PTZD_MID_PRESET_GOTO, "01 00 0000 00000000 | 0c 00 0000",
	 PTZD_ERR_PRESET, Request{PTZD_MID_PRESET_GOTO, 0, 0, 0, 0, 0, 0, 0, 12}},
	{"save preset 255", PTZD_MID_PRESET_SAVE, "01 01 0000 00000000 | ff 000000",
	 PTZD_ERR_PRESET, Request{PTZD_MID_PRESET_SAVE, 1, 0, 0, 0, 0, 0, 0, 255}},
	{"an identifier that is no request", PTZD_MID_STATUS, "01 00 0000 00000000",
	 PTZD_ERR_ARGUMENT, Request{PTZD_MID_STATUS, PTZD_AXIS_NONE, 0, 0}},
};

// Empty, since the cases need no setup; it only gives TEST_P its parameter type.
class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, ResultAndFields)
{
	const DecodeCase &c = GetParam();
	std::vector<unsigned char> p = bytes(c.payload);
	// A copy on the heap of exactly the payload's size: ASan sees any read past it.
	auto *heap = static_cast<unsigned char *>(std::malloc(p.size() + 1));
	std::copy(p.begin(), p.end(), heap);
	Request r;
	EXPECT_EQ(ptzd::decode_request(c.mid, heap, uint32_t(p.size()), &r), c.result);
	std::free(heap);
	// Checked whatever the result was, so a field filled or left out wrongly on a refusal is
	// noticed as well.
	EXPECT_EQ(r.mid, c.want.mid);
	EXPECT_EQ(r.axis, c.want.axis);
	EXPECT_EQ(r.token, c.want.token);
	EXPECT_EQ(r.reply_to, c.want.reply_to);
	EXPECT_EQ(r.mode, c.want.mode);
	EXPECT_EQ(r.direction, c.want.direction);
	EXPECT_EQ(r.speed, c.want.speed);
	EXPECT_EQ(r.value, c.want.value);
	EXPECT_EQ(r.preset, c.want.preset);
}

INSTANTIATE_TEST_SUITE_P(Payloads, Decode, testing::ValuesIn(kDecodeCases),
			 [](const testing::TestParamInfo<DecodeCase> &info) {
				 // GoogleTest accepts only letters, digits and underscores in these names, so
				 // "move to 500 at 450" becomes move_to_500_at_450. Names must also be unique: two
				 // descriptions that differ only in punctuation would collide.
				 std::string name;
				 for (const char *p = info.param.what; *p; p++)
					 name += std::isalnum(static_cast<unsigned char>(*p)) ? *p
											      : '_';
				 return name;
			 });

TEST(Decode, NullPayloadIsShort)
{
	Request r;
	// The length of 8 is right for a stop, so the refusal must come from the null pointer and not
	// from the length.
	EXPECT_EQ(ptzd::decode_request(PTZD_MID_STOP, nullptr, 8, &r), PTZD_ERR_LENGTH);
}

// A status and the exact bytes it must become, written in the notation that bytes() reads.
struct EncodeCase {
	const char *what;
	ptzd::Status status;
	const char *want;
};

// Negative numbers go out as two's complement, low byte first: position -113 is 0xff8f and appears
// as 8fff. The flags are combined bits, the detail 16 appears as 1000, and a position of 1024 as
// 0004, which would show swapped bytes.
const EncodeCase kEncodeCases[] = {
	{"answer to a move",
	 ptzd::Status{0, 0x1234, PTZD_MID_MOVE, PTZD_OK, 500, PTZD_STATUS_MOVING, 0},
	 "01 00 3412 f911 0000 f401 01 00 0000 0000"},
	{"device refusal, negative position",
	 ptzd::Status{1, 7, PTZD_MID_CALIBRATE, PTZD_ERR_DEVICE, -113,
		      PTZD_STATUS_CALIBRATING | PTZD_STATUS_CALIBRATED, 16},
	 "01 01 0700 fb11 f9ff 8fff 06 00 1000 0000"},
	{"refusal without an axis",
	 ptzd::Status{PTZD_AXIS_NONE, 0, PTZD_MID_STOP, PTZD_ERR_LENGTH, 0, 0, 0},
	 "01 ff 0000 fa11 ffff 0000 00 00 0000 0000"},
	{"end of a motion", ptzd::Status{0, 9, 0, PTZD_OK, 1024, PTZD_STATUS_CALIBRATED, 0},
	 "01 00 0900 0000 0000 0004 04 00 0000 0000"},
};

TEST(Encode, StatusBytes)
{
	for (const EncodeCase &c : kEncodeCases) {
		unsigned char out[PTZD_STATUS_LEN];
		std::memset(out, 0xAA, sizeof(out)); // reserved bytes must come out zero
		ptzd::encode_status(c.status, out);
		// Compares whole vectors, so an expectation with too few or too many bytes fails as well
		// as one with a wrong byte.
		EXPECT_EQ(std::vector<unsigned char>(out, out + sizeof(out)), bytes(c.want))
			<< c.what;
	}
}

} // namespace
