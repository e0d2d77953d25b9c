// SPDX-License-Identifier: MIT
// The version 2 codec: requests as ptzd reads them (good and hostile
// payloads, each in a buffer of its exact size), the layouts of answers
// and announcements byte by byte, and preset names.
#include "client.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// "02 00 3412 | 00" -> bytes; blanks and bars only group the fields.
std::vector<unsigned char> bytes(const std::string &hex)
{
	// The digits are gathered before they are paired, so a blank or bar may stand anywhere, even
	// inside a byte: "3412" and "34 12" both give 34 then 12.
	std::vector<unsigned char> out;
	std::string digits;
	for (char c : hex)
		if (std::isxdigit(static_cast<unsigned char>(c)))
			digits += c;
	// Two digits make one byte; a digit left over at the end is dropped without an error, so a
	// mistyped payload comes out short.
	for (size_t i = 0; i + 1 < digits.size(); i += 2)
		out.push_back(static_cast<unsigned char>(
			std::strtoul(digits.substr(i, 2).c_str(), nullptr, 16)));
	return out;
}

// The way back from bytes(): lower case, high half of each byte first and no separators, so the
// expected strings below have to be written the same way.
std::string hex(const unsigned char *p, size_t n)
{
	static const char digits[] = "0123456789abcdef";
	std::string s;
	for (size_t i = 0; i < n; i++) {
		s += digits[p[i] >> 4];
		s += digits[p[i] & 15];
	}
	return s;
}

// n counts bytes, not digits: zeros(28) gives 56 characters, which bytes() turns into 28 zero
// bytes.
std::string zeros(size_t n)
{
	return std::string(2 * n, '0');
}

// The request decoded from an exact-size copy, so that ASan sees any read
// past its end.
int decode(uint16_t mid, const std::vector<unsigned char> &payload, ptzc_request *out)
{
	std::unique_ptr<unsigned char[]> copy(new unsigned char[payload.size() + 1]);
	if (!payload.empty())
		std::memcpy(copy.get(), payload.data(), payload.size());
	// An empty payload goes in as a null pointer with length 0, so the "empty" case fails loudly
	// if the decoder reads before it checks the length.
	return ptzc_decode_request(mid, payload.empty() ? nullptr : copy.get(),
				   uint32_t(payload.size()), out);
}

// Four bytes of text and 28 of zeros fill the 32-byte name field. It has to stay above
// kDecodeCases, whose initialiser reads it: within a file, such objects are initialised in the
// order of their definition.
const std::string kName32 = "646f6f72" + zeros(28); // "door"

// One payload and what must come out of it. The header fields are expected for refused payloads
// too, because ptzd needs them to address and label its refusal.
struct DecodeCase {
	// Becomes part of the test's name, so two cases must still differ once their blanks and
	// punctuation have turned into underscores.
	const char *what;
	uint16_t mid;
	std::string payload;
	int result;
	// The axes as decoded, which need not be the byte sent: the delete case sends ff and expects
	// 0.
	uint8_t axes;
	uint16_t token;
	// 0 where the payload names no module or ends before that field.
	uint32_t reply_to;
};

// Numbers are written low byte first, so 591b0000 is 0x1b59 = 7001. The accepted payloads come
// first, then the refused ones. BodyFields picks rows 0, 2, 6 and 10 by index, so a row put in
// before the eleventh shifts what it reads.
const DecodeCase kDecodeCases[] = {
	{"move both to", PTZD_MID_V2_MOVE,
	 "02 03 0100 591b0000 | 00 01 01 00 | 1a040000 f6ffffff | 6400 0000", PTZD_OK, 3, 1, 7001},
	{"move tilt by, steps", PTZD_MID_V2_MOVE,
	 "02 02 0200 00000000 | 01 00 00 ff | 00000000 38ffffff | 0000 0a00", PTZD_OK, 2, 2, 0},
	{"continuous", PTZD_MID_V2_CONTINUOUS, "02 01 0300 00000000 | 01 00 d007 | d007 0000",
	 PTZD_OK, 1, 3, 0},
	{"stop, every axis", PTZD_MID_V2_STOP, "02 00 0400 00000000", PTZD_OK, 0, 4, 0},
	{"calibrate opposite, down", PTZD_MID_V2_CALIBRATE, "02 01 0500 00000000 | 01 ff 0000",
	 PTZD_OK, 1, 5, 0},
	{"go home", PTZD_MID_V2_PRESET_GOTO, "02 00 0600 00000000 | ff 01 0000", PTZD_OK, 0, 6, 0},
	{"save 31 as door", PTZD_MID_V2_PRESET_SAVE, "02 03 0700 00000000 | 1f 000000 |" + kName32,
	 PTZD_OK, 3, 7, 0},
	{"delete, axes byte ignored", PTZD_MID_V2_PRESET_DELETE, "02 ff 0800 00000000 | 00 000000",
	 PTZD_OK, 0, 8, 0},
	{"list home only", PTZD_MID_V2_PRESET_LIST, "02 00 0900 00000000 | 20 000000", PTZD_OK, 0,
	 9, 0},
	{"status", PTZD_MID_V2_STATUS_GET, "02 00 0a00 00000000", PTZD_OK, 0, 10, 0},
	{"patrol of two", PTZD_MID_V2_PATROL_START,
	 "02 00 0b00 00000000 | 02 01 00 00 | 0000 0000 | 01000000 e8030000 | ff000000 00000000 |" +
		 zeros(48),
	 PTZD_OK, 0, 11, 0},
	{"info", PTZD_MID_V2_INFO_GET, "02 00 0c00 00000000", PTZD_OK, 0, 12, 0},

	{"empty", PTZD_MID_V2_STOP, "", PTZD_ERR_LENGTH, 0, 0, 0},
	{"short header keeps the token", PTZD_MID_V2_STOP, "02 01 0d00", PTZD_ERR_LENGTH, 1, 13, 0},
	{"version 1 on a version 2 identifier", PTZD_MID_V2_STOP, "01 01 0e00 591b0000",
	 PTZD_ERR_VERSION, 1, 14, 0},
	{"move one byte short", PTZD_MID_V2_MOVE, "02 01 0f00 591b0000" + zeros(15),
	 PTZD_ERR_LENGTH, 1, 15, 7001},
	{"stop with a body", PTZD_MID_V2_STOP, "02 00 1000 00000000 00", PTZD_ERR_LENGTH, 0, 16, 0},
	{"axis bit 2", PTZD_MID_V2_STOP, "02 04 1100 00000000", PTZD_ERR_AXIS, 4, 17, 0},
	{"move mode 2", PTZD_MID_V2_MOVE, "02 01 1200 00000000 | 02 00 00 00" + zeros(12),
	 PTZD_ERR_ARGUMENT, 1, 18, 0},
	{"move units 2", PTZD_MID_V2_MOVE, "02 01 1300 00000000 | 00 02 00 00" + zeros(12),
	 PTZD_ERR_ARGUMENT, 1, 19, 0},
	{"move unknown flag", PTZD_MID_V2_MOVE, "02 01 1400 00000000 | 00 00 02 00" + zeros(12),
	 PTZD_ERR_ARGUMENT, 1, 20, 0},
	{"continuous units 7", PTZD_MID_V2_CONTINUOUS, "02 01 1500 00000000 | 07 00 0000 00000000",
	 PTZD_ERR_ARGUMENT, 1, 21, 0},
	{"calibrate direction 0", PTZD_MID_V2_CALIBRATE, "02 01 1600 00000000 | 00 00 0000",
	 PTZD_ERR_ARGUMENT, 1, 22, 0},
	{"go to preset 32", PTZD_MID_V2_PRESET_GOTO, "02 00 1700 00000000 | 20 00 0000",
	 PTZD_ERR_PRESET, 0, 23, 0},
	{"go to preset 0xfe", PTZD_MID_V2_PRESET_GOTO, "02 00 1800 00000000 | fe 00 0000",
	 PTZD_ERR_PRESET, 0, 24, 0},
	{"list from 33", PTZD_MID_V2_PRESET_LIST, "02 00 1900 00000000 | 21 000000",
	 PTZD_ERR_PRESET, 0, 25, 0},
	{"save, name not ended", PTZD_MID_V2_PRESET_SAVE,
	 "02 00 1a00 00000000 | 00 000000 |" + std::string(64, '6'), PTZD_ERR_NAME, 0, 26, 0},
	{"save, bytes after the name", PTZD_MID_V2_PRESET_SAVE,
	 "02 00 1b00 00000000 | 00 000000 | 41 00 42" + zeros(29), PTZD_ERR_NAME, 0, 27, 0},
	{"save, a newline in the name", PTZD_MID_V2_PRESET_SAVE,
	 "02 00 1c00 00000000 | 00 000000 | 41 0a" + zeros(30), PTZD_ERR_NAME, 0, 28, 0},
	{"patrol of none", PTZD_MID_V2_PATROL_START, "02 00 1d00 00000000 | 00" + zeros(71),
	 PTZD_ERR_ARGUMENT, 0, 29, 0},
	{"patrol of nine", PTZD_MID_V2_PATROL_START, "02 00 1e00 00000000 | 09" + zeros(71),
	 PTZD_ERR_ARGUMENT, 0, 30, 0},
	{"patrol to preset 40", PTZD_MID_V2_PATROL_START,
	 "02 00 1f00 00000000 | 01 00 00 00 | 00000000 | 28000000 00000000" + zeros(56),
	 PTZD_ERR_PRESET, 0, 31, 0},
	{"version 1 identifier", PTZD_MID_MOVE, "02 00 2000 00000000", PTZD_ERR_ARGUMENT, 0, 0, 0},
};

// The fixture only carries the parameter. Its instances run under the suite name Requests/Decode,
// apart from the plain TEST(Decode, ...) further down.
class Decode : public testing::TestWithParam<DecodeCase> {};

TEST_P(Decode, AsPtzdReadsIt)
{
	const DecodeCase &c = GetParam();
	// Not initialised here, so whatever is compared below has to come from the decoder, also when
	// it refuses the payload.
	ptzc_request r;
	EXPECT_EQ(decode(c.mid, bytes(c.payload), &r), c.result);
	EXPECT_EQ(r.mid, c.mid);
	EXPECT_EQ(r.axes, c.axes);
	EXPECT_EQ(r.token, c.token);
	EXPECT_EQ(r.reply_to, c.reply_to);
}

INSTANTIATE_TEST_SUITE_P(Requests, Decode, testing::ValuesIn(kDecodeCases),
			 [](const testing::TestParamInfo<DecodeCase> &i) {
				 // GoogleTest takes only letters, digits and underscores in a parameter's name:
				 // "save, name not ended" becomes "save__name_not_ended".
				 std::string name = i.param.what;
				 for (char &c : name)
					 if (!std::isalnum(static_cast<unsigned char>(c)))
						 c = '_';
				 return name;
			 });

// The table compares only the header fields; this test reads the bodies of four accepted rows.
TEST(Decode, BodyFields)
{
	ptzc_request r;
	// ASSERT stops the test here, since the fields mean nothing after a refusal.
	ASSERT_EQ(decode(PTZD_MID_V2_MOVE, bytes(kDecodeCases[0].payload), &r), PTZD_OK);
	EXPECT_EQ(r.mode, PTZD_MOVE_TO);
	EXPECT_EQ(r.units, PTZD_UNITS_CENTIDEGREES);
	EXPECT_EQ(r.flags, PTZD_MOVE_TOGETHER);
	// 1a040000 is 0x041a = 1050, and f6ffffff is -10 in two's complement, which shows that the
	// values are read as signed 32-bit numbers.
	EXPECT_EQ(r.value[0], 1050);
	EXPECT_EQ(r.value[1], -10);
	EXPECT_EQ(r.speed[0], 100);
	// The body 01 00 d007 | d007 0000 holds 0x07d0 = 2000 twice, first as the timeout and then as
	// the pan velocity.
	ASSERT_EQ(decode(PTZD_MID_V2_CONTINUOUS, bytes(kDecodeCases[2].payload), &r), PTZD_OK);
	EXPECT_EQ(r.timeout_ms, 2000);
	EXPECT_EQ(r.velocity[0], 2000);
	ASSERT_EQ(decode(PTZD_MID_V2_PRESET_SAVE, bytes(kDecodeCases[6].payload), &r), PTZD_OK);
	EXPECT_EQ(r.preset, 31);
	EXPECT_STREQ(r.name, "door");
	// Two entries of 8 bytes and 48 zero bytes fill the room for eight, since a patrol request has
	// one fixed length whatever its count.
	ASSERT_EQ(decode(PTZD_MID_V2_PATROL_START, bytes(kDecodeCases[10].payload), &r), PTZD_OK);
	EXPECT_EQ(r.count, 2);
	EXPECT_EQ(r.rounds, 1);
	EXPECT_EQ(r.patrol[0].preset, 1);
	EXPECT_EQ(r.patrol[0].dwell_ms, 1000u);
	EXPECT_EQ(r.patrol[1].preset, PTZD_PRESET_HOME);
}

// What a client encodes is what ptzd decodes, field for field, and what
// ptzd would refuse is refused by the encoder already.
TEST(Encode, RequestsRoundTrip)
{
	// Zeroed first, so the fields not set below are encoded as 0 and not as leftovers of the
	// stack.
	ptzc_request r{};
	r.mid = PTZD_MID_V2_PATROL_START;
	r.token = 0x1234;
	r.reply_to = 7001;
	r.count = 3;
	r.rounds = 2;
	r.units = PTZD_UNITS_CENTIDEGREES;
	r.speed[0] = 1500;
	r.patrol[0] = {4, 2500};
	r.patrol[1] = {PTZD_PRESET_HOME, 0};
	// 100000 does not fit 16 bits: a dwell cut to two bytes would come back as 34464.
	r.patrol[2] = {31, 100000};
	// The patrol request is the longest one encoded here, 8 + 8 + 8 * 8 = 80 bytes, so the move
	// and the save further down fit the same buffer.
	unsigned char out[PTZD_V2_PATROL_START_LEN];
	ASSERT_EQ(ptzc_encode_request(&r, out, sizeof(out)), PTZD_V2_PATROL_START_LEN);
	ptzc_request back;
	ASSERT_EQ(ptzc_decode_request(r.mid, out, sizeof(out), &back), PTZD_OK);
	EXPECT_EQ(back.token, r.token);
	EXPECT_EQ(back.reply_to, r.reply_to);
	EXPECT_EQ(back.count, 3);
	EXPECT_EQ(back.rounds, 2);
	EXPECT_EQ(back.units, r.units);
	EXPECT_EQ(back.speed[0], 1500);
	// Only the entries within count are compared.
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(back.patrol[i].preset, r.patrol[i].preset) << i;
		EXPECT_EQ(back.patrol[i].dwell_ms, r.patrol[i].dwell_ms) << i;
	}

	ptzc_request m{};
	m.mid = PTZD_MID_V2_MOVE;
	m.axes = PTZD_AXES_PAN;
	m.mode = PTZD_MOVE_BY;
	m.value[0] = -70000;
	m.speed[0] = 9;
	ASSERT_EQ(ptzc_encode_request(&m, out, sizeof(out)), PTZD_V2_MOVE_LEN);
	// -70000 is 0xfffeee90, sent as 90 ee fe ff, and needs more than 16 bits. The 01 in the ninth
	// byte is the mode, and 0900 at the start of the last group is the pan speed.
	EXPECT_EQ(hex(out, PTZD_V2_MOVE_LEN), "020100000000000001000000"
					      "90eefeff00000000"
					      "09000000");
	// The request itself is still good here; one byte too little room is refused as a bad
	// argument, not as a bad length.
	EXPECT_EQ(ptzc_encode_request(&m, out, PTZD_V2_MOVE_LEN - 1), PTZD_ERR_ARGUMENT);
	m.units = 5;
	EXPECT_EQ(ptzc_encode_request(&m, out, sizeof(out)), PTZD_ERR_ARGUMENT);

	ptzc_request s{};
	s.mid = PTZD_MID_V2_PRESET_SAVE;
	// c3 a9 is one whole two-byte character, so names beyond ASCII are accepted.
	std::strcpy(s.name, "caf\xc3\xa9");
	EXPECT_EQ(ptzc_encode_request(&s, out, sizeof(out)), PTZD_V2_PRESET_SAVE_LEN);
	// The shorter string's terminator lands on the old a9 and leaves the lead byte c3 without its
	// continuation.
	std::strcpy(s.name, "caf\xc3");
	EXPECT_EQ(ptzc_encode_request(&s, out, sizeof(out)), PTZD_ERR_NAME);
	// The name is still the broken one, so this result also shows that the identifier is judged
	// before the name.
	s.mid = PTZD_MID_STOP;
	EXPECT_EQ(ptzc_encode_request(&s, out, sizeof(out)), PTZD_ERR_ARGUMENT);
}

TEST(Lengths, OfRequestsAndAnswers)
{
	EXPECT_EQ(ptzc_request_len(PTZD_MID_V2_MOVE), uint32_t(PTZD_V2_MOVE_LEN));
	EXPECT_EQ(ptzc_request_len(PTZD_MID_V2_INFO_GET), uint32_t(PTZD_V2_INFO_GET_LEN));
	// 0 stands for an identifier that is no version 2 request, here the version 1 move.
	EXPECT_EQ(ptzc_request_len(PTZD_MID_MOVE), 0u);
	EXPECT_EQ(ptzc_answer_len(PTZD_MID_V2_STOP), uint32_t(PTZD_V2_MOTION_ANSWER_LEN));
	EXPECT_EQ(ptzc_answer_len(PTZD_MID_V2_PRESET_DELETE), uint32_t(PTZD_V2_PRESET_ANSWER_LEN));
	EXPECT_EQ(ptzc_answer_len(PTZD_MID_V2_PRESET_LIST), uint32_t(PTZD_V2_LIST_ANSWER_LEN));
	EXPECT_EQ(ptzc_answer_len(PTZD_MID_V2_STATUS_GET), uint32_t(PTZD_V2_STATUS_ANSWER_LEN));
	EXPECT_EQ(ptzc_answer_len(PTZD_MID_V2_INFO_GET), uint32_t(PTZD_V2_INFO_ANSWER_LEN));
	// An event is announced and never answered, so it has no answer length either.
	EXPECT_EQ(ptzc_answer_len(PTZD_MID_V2_EVENT), 0u);
}

// The bytes of an answer encoded again, to compare it with its source.
std::string reencoded(const ptzc_answer &a)
{
	// As long as a list answer, the size these tests use for answers of every kind.
	unsigned char out[PTZD_V2_LIST_ANSWER_LEN];
	int len = ptzc_encode_answer(&a, out, sizeof(out));
	// A failed encoding gives an empty string, which can never equal the hex of a real answer, so
	// the comparison fails instead of passing by accident.
	return len > 0 ? hex(out, size_t(len)) : std::string();
}

// Values picked apart from each other by size and sign: two are negative and the time needs more
// than 16 bits, so a field that is cut, unsigned or misplaced changes the bytes.
ptzc_axis_report sample_report()
{
	ptzc_axis_report r{};
	r.result = PTZD_ERR_DEVICE;
	r.detail = 16;
	r.position = -113;
	r.flags = PTZD_STATUS_PRESENT | PTZD_STATUS_MOVING;
	r.end = PTZD_END_STOPPED;
	r.position_cdeg = -993;
	r.rate = 1000;
	r.time_ms = 70000;
	return r;
}

// The layouts pinned: a motion answer and an announcement, byte by byte.
TEST(Answers, MotionAnswerLayout)
{
	ptzc_answer a{};
	a.request = PTZD_MID_V2_MOVE;
	a.axes = PTZD_AXES_PAN;
	a.token = 0x0201;
	a.result = PTZD_ERR_DEVICE;
	a.detail = 16;
	a.body.report[0] = sample_report();
	unsigned char out[PTZD_V2_LIST_ANSWER_LEN];
	ASSERT_EQ(ptzc_encode_answer(&a, out, sizeof(out)), PTZD_V2_MOTION_ANSWER_LEN);
	// The token 0x0201 goes out as 01 02, so swapped bytes would show. The result f9ff is -7 and
	// stands twice, in the header and in the pan report. In the report 8fff is -113, 1ffcffff is
	// -993, e803 is 1000 and 70110100 is 70000. The tilt report was never set and must be zeros.
	EXPECT_EQ(hex(out, PTZD_V2_MOTION_ANSWER_LEN), "02010102"
						       "0d12"
						       "f9ff"
						       "1000"
						       "0000"
						       "f9ff"
						       "1000"
						       "8fff"
						       "09"
						       "02"
						       "1ffcffff"
						       "e803"
						       "0000"
						       "70110100" +
							       zeros(PTZD_V2_AXIS_REPORT_LEN));
	ptzc_answer back;
	ASSERT_EQ(ptzc_decode_answer(out, PTZD_V2_MOTION_ANSWER_LEN, &back), PTZD_OK);
	EXPECT_EQ(reencoded(back), hex(out, PTZD_V2_MOTION_ANSWER_LEN));
	EXPECT_EQ(back.body.report[0].time_ms, 70000u);
	EXPECT_EQ(back.body.report[0].position_cdeg, -993);
	EXPECT_EQ(ptzc_decode_answer(out, PTZD_V2_MOTION_ANSWER_LEN - 1, &back), PTZD_ERR_LENGTH);
	// The length is right again, so only the version byte can be the reason for this refusal.
	out[0] = 1;
	EXPECT_EQ(ptzc_decode_answer(out, PTZD_V2_MOTION_ANSWER_LEN, &back), PTZD_ERR_VERSION);
}

TEST(Answers, EventLayout)
{
	ptzc_event e{};
	e.axes = 3;
	e.token = 5;
	e.request = PTZD_MID_V2_PATROL_START;
	e.kind = PTZD_EVENT_PATROL;
	e.index = 1;
	e.preset = PTZD_PRESET_HOME;
	e.round = 2;
	e.client = 7001;
	// Only the tilt report is filled, so two reports in the wrong order would fail the check of
	// report[1] below.
	e.report[1] = sample_report();
	unsigned char out[PTZD_V2_EVENT_LEN];
	ASSERT_EQ(ptzc_encode_event(&e, out, sizeof(out)), PTZD_V2_EVENT_LEN);
	// The 16 bytes before the reports: version, axes, token 5, request, result 0, then kind, index
	// 1, preset ff for home and round 2 in one byte each, and last the client, 7001.
	EXPECT_EQ(hex(out, 16), "020305001612000002"
				"01ff02"
				"591b0000");
	ptzc_event back;
	ASSERT_EQ(ptzc_decode_event(out, sizeof(out), &back), PTZD_OK);
	unsigned char again[PTZD_V2_EVENT_LEN];
	ASSERT_EQ(ptzc_encode_event(&back, again, sizeof(again)), PTZD_V2_EVENT_LEN);
	EXPECT_EQ(hex(again, sizeof(again)), hex(out, sizeof(out)));
	EXPECT_EQ(back.client, 7001u);
	EXPECT_EQ(back.report[1].detail, 16);
	EXPECT_EQ(ptzc_decode_event(out, sizeof(out) - 1, &back), PTZD_ERR_LENGTH);
}

// Every body survives the trip, and a list cannot claim more than a page.
TEST(Answers, BodiesRoundTrip)
{
	ptzc_answer list{};
	list.request = PTZD_MID_V2_PRESET_LIST;
	list.body.list.count = 2;
	list.body.list.next = PTZD_PRESET_LIST_END;
	list.body.list.entry[0] = {3, 1, {512, 0}, {4500, 0}, "door"};
	list.body.list.entry[1] = {PTZD_PRESET_HOME, 3, {1, -2}, {9, -12}, "home"};
	ptzc_answer status{};
	status.request = PTZD_MID_V2_STATUS_GET;
	status.body.status.head = PTZD_HEAD_PATROL;
	status.body.status.patrol = 3;
	// Filled by position, so the values have to follow the order in which the struct declares its
	// fields.
	status.body.status.axis[1] = {0x2d,
				      267,
				      4490,
				      267,
				      0,
				      267,
				      0,
				      4490,
				      0,
				      4490,
				      1,
				      178,
				      17,
				      2993,
				      21408,
				      10,
				      PTZD_ERR_DEVICE,
				      5};
	ptzc_answer info{};
	info.request = PTZD_MID_V2_INFO_GET;
	info.body.info = {3, 3, 32, 8, 10000, 31, 8, "1.0.0"};
	for (const ptzc_answer &a : {list, status, info}) {
		unsigned char out[PTZD_V2_LIST_ANSWER_LEN];
		int len = ptzc_encode_answer(&a, out, sizeof(out));
		// A failed encoding returns a negative number, which turns into a huge unsigned one and
		// cannot match the length expected.
		ASSERT_EQ(uint32_t(len), ptzc_answer_len(a.request));
		ptzc_answer back;
		ASSERT_EQ(ptzc_decode_answer(out, uint32_t(len), &back), PTZD_OK);
		EXPECT_EQ(reencoded(back), hex(out, size_t(len))) << a.request;
	}
	ptzc_answer back;
	// A field that the encoder left out would not show when bytes are compared with bytes, so
	// three of the status fields are also read by name.
	unsigned char bytes_of_status[PTZD_V2_STATUS_ANSWER_LEN];
	ASSERT_EQ(ptzc_encode_answer(&status, bytes_of_status, sizeof(bytes_of_status)),
		  PTZD_V2_STATUS_ANSWER_LEN);
	ASSERT_EQ(ptzc_decode_answer(bytes_of_status, sizeof(bytes_of_status), &back), PTZD_OK);
	EXPECT_EQ(back.body.status.axis[1].turn_steps, 21408u);
	EXPECT_EQ(back.body.status.axis[1].last_result, PTZD_ERR_DEVICE);
	EXPECT_EQ(back.body.status.patrol, 3);
	unsigned char out[PTZD_V2_LIST_ANSWER_LEN];
	ASSERT_EQ(ptzc_encode_answer(&list, out, sizeof(out)), PTZD_V2_LIST_ANSWER_LEN);
	// The count is the first byte after the header. The payload keeps its right length, so the
	// refusal can only come from the count, which a reader would otherwise follow past the last
	// entry.
	out[PTZD_V2_ANSWER_HEADER_LEN] = PTZD_PRESET_LIST_PAGE + 1;
	EXPECT_EQ(ptzc_decode_answer(out, PTZD_V2_LIST_ANSWER_LEN, &back), PTZD_ERR_LENGTH);
}

// A name from a peer that fills its field is cut, never read past.
TEST(Answers, AnUnendedNameIsCut)
{
	ptzc_answer a{};
	a.request = PTZD_MID_V2_PRESET_SAVE;
	unsigned char out[PTZD_V2_PRESET_ANSWER_LEN];
	ASSERT_EQ(ptzc_encode_answer(&a, out, sizeof(out)), PTZD_V2_PRESET_ANSWER_LEN);
	// The name starts 16 bytes into the body. All its 32 bytes become 'x', which leaves no
	// terminator anywhere in the field.
	std::memset(out + PTZD_V2_ANSWER_HEADER_LEN + 16, 'x', PTZD_PRESET_NAME_LEN);
	ptzc_answer back;
	ASSERT_EQ(ptzc_decode_answer(out, sizeof(out), &back), PTZD_OK);
	// 31 characters remain because the decoder keeps the last byte for the terminator; without
	// one, building this string would run on past the field.
	EXPECT_EQ(std::string(back.body.preset.name), std::string(31, 'x'));
}

struct NameCase {
	const char *what;
	std::string bytes; // the field's start; the rest is zero
	int valid;
};

// Names are UTF-8 without control characters and end inside their field. 31 letters leave room for
// the terminator and 32 do not, nor do 30 letters and a two-byte character. c0 af spells "/" in
// two bytes where one is enough, ed a0 80 is the surrogate U+D800, f4 90 80 80 is U+110000, just
// past the last code point, and c2 85 is the control U+0085.
const NameCase kNames[] = {
	{"empty", "", 1},
	{"ascii", "Door 3", 1},
	{"two-byte", "\xc3\xa9tage", 1},
	{"three-byte", "\xe2\x82\xac", 1},
	{"four-byte", "\xf0\x9f\x93\xb7", 1},
	{"31 bytes", std::string(31, 'a'), 1},
	{"32 bytes", std::string(32, 'a'), 0},
	{"a tab", "a\tb", 0},
	{"delete", "a\x7f", 0},
	{"a C1 control", "\xc2\x85", 0},
	{"overlong slash", "\xc0\xaf", 0},
	{"overlong three-byte", "\xe0\x80\xaf", 0},
	{"surrogate", "\xed\xa0\x80", 0},
	{"beyond Unicode", "\xf4\x90\x80\x80", 0},
	{"stray continuation", "\x80", 0},
	{"cut before its end", "\xe2\x82", 0},
	{"a character across the last byte", std::string(30, 'a') + "\xc3\xa9", 0},
	{"five-byte lead", "\xf8\x88\x80\x80\x80", 0},
};

TEST(Names, Validity)
{
	for (const NameCase &c : kNames) {
		// Zeroed, because the copy below brings no terminator along.
		char field[PTZD_PRESET_NAME_LEN + 1] = {};
		std::memcpy(field, c.bytes.data(), std::min(c.bytes.size(), sizeof(field)));
		// The length passed is that of the field, so for 32 letters the zero behind them lies out
		// of bounds and must not count as the end.
		EXPECT_EQ(ptzc_name_valid(field, PTZD_PRESET_NAME_LEN), c.valid) << c.what;
	}
}

} // namespace
