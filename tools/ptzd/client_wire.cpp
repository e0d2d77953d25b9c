// SPDX-License-Identifier: MIT
// Protocol version 2 on the wire: every layout of ptzd.h written and read
// in one place, so that ptzd and its clients cannot disagree on one.
#include "client.h"

#include "le.h"
#include "request_header.h"

#include <cstring>

namespace {

using ptzd::get_le16;
using ptzd::get_le32;
using ptzd::put_le16;
using ptzd::put_le32;

// The layouts an answer can have after its header; several requests share one.
enum class Body { motion, preset, list, status, info };

// Ties a request id to the exact length of its payload and to the layout of its answer.
struct Kind {
	uint16_t mid;
	uint32_t len;
	Body answer;
};

// Every encoder and decoder of requests and answers looks its id up here, so an id without a row
// is refused by all of them. A new request that has fields of its own also needs a case in
// decode_body and in ptzc_encode_request: their default cases accept it with the header alone.
constexpr Kind kKinds[] = {
	{PTZD_MID_V2_MOVE, PTZD_V2_MOVE_LEN, Body::motion},
	{PTZD_MID_V2_CONTINUOUS, PTZD_V2_CONTINUOUS_LEN, Body::motion},
	{PTZD_MID_V2_STOP, PTZD_V2_STOP_LEN, Body::motion},
	{PTZD_MID_V2_CALIBRATE, PTZD_V2_CALIBRATE_LEN, Body::motion},
	{PTZD_MID_V2_PRESET_GOTO, PTZD_V2_PRESET_GOTO_LEN, Body::motion},
	{PTZD_MID_V2_PRESET_SAVE, PTZD_V2_PRESET_SAVE_LEN, Body::preset},
	{PTZD_MID_V2_PRESET_DELETE, PTZD_V2_PRESET_DELETE_LEN, Body::preset},
	{PTZD_MID_V2_PRESET_LIST, PTZD_V2_PRESET_LIST_LEN, Body::list},
	{PTZD_MID_V2_STATUS_GET, PTZD_V2_STATUS_GET_LEN, Body::status},
	{PTZD_MID_V2_PATROL_START, PTZD_V2_PATROL_START_LEN, Body::motion},
	{PTZD_MID_V2_PATROL_STOP, PTZD_V2_PATROL_STOP_LEN, Body::motion},
	{PTZD_MID_V2_INFO_GET, PTZD_V2_INFO_GET_LEN, Body::info},
};

// The length of the whole answer, header included, not just of the part after it. The switch has
// no default, so that a compiler can warn when a new layout is left out.
constexpr uint32_t body_len(Body b)
{
	switch (b) {
	case Body::motion:
		return PTZD_V2_MOTION_ANSWER_LEN;
	case Body::preset:
		return PTZD_V2_PRESET_ANSWER_LEN;
	case Body::list:
		return PTZD_V2_LIST_ANSWER_LEN;
	case Body::status:
		return PTZD_V2_STATUS_ANSWER_LEN;
	case Body::info:
		return PTZD_V2_INFO_ANSWER_LEN;
	}
	return 0;
}

// These checks tie the lengths in the header to the offsets written by hand below. A field added
// to one side only stops the build instead of shifting bytes on the wire.
static_assert(PTZD_V2_MOTION_ANSWER_LEN ==
		      PTZD_V2_ANSWER_HEADER_LEN + PTZD_AXES * PTZD_V2_AXIS_REPORT_LEN,
	      "motion answer");
static_assert(PTZD_V2_PRESET_ANSWER_LEN == PTZD_V2_ANSWER_HEADER_LEN + PTZD_PRESET_ENTRY_LEN,
	      "preset answer");
// The 4 bytes before the entries are the count, the next value and two bytes left zero.
static_assert(PTZD_V2_LIST_ANSWER_LEN ==
		      PTZD_V2_ANSWER_HEADER_LEN + 4 + PTZD_PRESET_LIST_PAGE * PTZD_PRESET_ENTRY_LEN,
	      "list answer");
static_assert(PTZD_V2_STATUS_ANSWER_LEN ==
		      PTZD_V2_ANSWER_HEADER_LEN + 4 + PTZD_AXES * PTZD_V2_AXIS_STATUS_LEN,
	      "status answer");
// 24 is 8 bytes of limits and 16 of version text.
static_assert(PTZD_V2_INFO_ANSWER_LEN == PTZD_V2_ANSWER_HEADER_LEN + 24, "info answer");
// 16 is the 8 byte lead, four single bytes and the 4 byte client id.
static_assert(PTZD_V2_EVENT_LEN == 16 + PTZD_AXES * PTZD_V2_AXIS_REPORT_LEN, "event");
static_assert(PTZD_V2_PATROL_START_LEN == 16 + PTZD_PATROL_MAX * PTZD_PATROL_ENTRY_LEN,
	      "patrol start");
static_assert(PTZD_V2_PRESET_SAVE_LEN == 12 + PTZD_PRESET_NAME_LEN, "preset save");

const Kind *find_kind(uint16_t mid)
{
	for (const Kind &k : kKinds)
		if (k.mid == mid)
			return &k;
	return nullptr;
}

// Numbers from 0 up to but not including PTZD_V2_PRESETS, and the home preset, which has a number
// of its own.
bool preset_number(uint8_t preset)
{
	return preset < PTZD_V2_PRESETS || preset == PTZD_PRESET_HOME;
}

bool units_known(uint8_t units)
{
	return units == PTZD_UNITS_STEPS || units == PTZD_UNITS_CENTIDEGREES;
}

constexpr uint8_t kAllAxes = PTZD_AXES_PAN | PTZD_AXES_TILT;

// The axes byte counts only for requests that act on axes.
bool acts_on_axes(uint16_t mid)
{
	return mid != PTZD_MID_V2_PRESET_DELETE && mid != PTZD_MID_V2_PRESET_LIST &&
	       mid != PTZD_MID_V2_STATUS_GET && mid != PTZD_MID_V2_INFO_GET;
}

// The body of a request whose header, length and axes are checked.
int decode_body(const unsigned char *p, ptzc_request *r)
{
	// Fields are stored before they are checked, so after most refusals the record still shows
	// what was received. Bytes between the fields are neither read nor checked.
	switch (r->mid) {
	case PTZD_MID_V2_MOVE:
		r->mode = p[8];
		r->units = p[9];
		r->flags = p[10];
		for (int a = 0; a < PTZD_AXES; a++) {
			// The values start at 12 and 16 and the speeds at 20 and 22, so this layout has room
			// for exactly two axes.
			r->value[a] = int32_t(get_le32(p + 12 + 4 * a));
			r->speed[a] = get_le16(p + 20 + 2 * a);
		}
		if (r->mode != PTZD_MOVE_TO && r->mode != PTZD_MOVE_BY)
			return PTZD_ERR_ARGUMENT;
		// Any flag bit besides PTZD_MOVE_TOGETHER is refused, not ignored.
		if (!units_known(r->units) || (r->flags & ~PTZD_MOVE_TOGETHER))
			return PTZD_ERR_ARGUMENT;
		return PTZD_OK;
	case PTZD_MID_V2_CONTINUOUS:
		r->units = p[8];
		r->timeout_ms = get_le16(p + 10);
		for (int a = 0; a < PTZD_AXES; a++)
			r->velocity[a] = int16_t(get_le16(p + 12 + 2 * a));
		return units_known(r->units) ? PTZD_OK : PTZD_ERR_ARGUMENT;
	case PTZD_MID_V2_CALIBRATE:
		r->mode = p[8];
		// The cast brings back the sign: byte 0xff becomes -1, one of the two directions allowed.
		r->direction = int8_t(p[9]);
		if (r->mode != PTZD_CALIBRATE_STAY && r->mode != PTZD_CALIBRATE_OPPOSITE)
			return PTZD_ERR_ARGUMENT;
		return r->direction == 1 || r->direction == -1 ? PTZD_OK : PTZD_ERR_ARGUMENT;
	case PTZD_MID_V2_PRESET_GOTO:
		r->preset = p[8];
		r->units = p[9];
		// There is one speed for the whole request, held in the first element; the second stays
		// zero.
		r->speed[0] = get_le16(p + 10);
		if (!preset_number(r->preset))
			return PTZD_ERR_PRESET;
		return units_known(r->units) ? PTZD_OK : PTZD_ERR_ARGUMENT;
	case PTZD_MID_V2_PRESET_SAVE:
		r->preset = p[8];
		std::memcpy(r->name, p + 12, PTZD_PRESET_NAME_LEN);
		if (!preset_number(r->preset))
			return PTZD_ERR_PRESET;
		if (!ptzc_name_valid(r->name, PTZD_PRESET_NAME_LEN)) {
			// The refused name may lack its zero byte; with one put at the end the caller can
			// still print it as a string.
			r->name[PTZD_PRESET_NAME_LEN - 1] = 0;
			return PTZD_ERR_NAME;
		}
		return PTZD_OK;
	case PTZD_MID_V2_PRESET_DELETE:
		r->preset = p[8];
		return preset_number(r->preset) ? PTZD_OK : PTZD_ERR_PRESET;
	case PTZD_MID_V2_PRESET_LIST:
		r->preset = p[8];
		// The bound is inclusive here, so PTZD_V2_PRESETS itself passes, which preset_number does
		// not promise.
		return r->preset <= PTZD_V2_PRESETS ? PTZD_OK : PTZD_ERR_PRESET;
	case PTZD_MID_V2_PATROL_START:
		r->count = p[8];
		r->rounds = p[9];
		r->units = p[10];
		r->speed[0] = get_le16(p + 12);
		// The count is checked before the loop, because it decides how far the payload and the
		// patrol array are indexed.
		if (r->count < 1 || r->count > PTZD_PATROL_MAX || !units_known(r->units))
			return PTZD_ERR_ARGUMENT;
		for (int i = 0; i < r->count; i++) {
			const unsigned char *e = p + 16 + PTZD_PATROL_ENTRY_LEN * i;
			r->patrol[i].preset = e[0];
			r->patrol[i].dwell_ms = get_le32(e + 4);
			// Stops at the first bad entry; those before it, and the bad one itself, are already
			// in the record.
			if (!preset_number(e[0]))
				return PTZD_ERR_PRESET;
		}
		return PTZD_OK;
	default:
		// Stop, patrol stop, status and info requests have no fields beyond the header.
		return PTZD_OK;
	}
}

// The first 8 bytes of an answer and of an announcement.
void put_lead(unsigned char *p, uint8_t axes, uint16_t token, uint16_t request, int16_t result)
{
	// Bytes 0 and 1 are version and axes; token, request and result follow as 16 bit little-endian
	// numbers at 2, 4 and 6.
	p[0] = PTZD_VERSION_2;
	p[1] = axes;
	put_le16(p + 2, token);
	put_le16(p + 4, request);
	put_le16(p + 6, uint16_t(result));
}

// The version byte is skipped: callers have checked it, and the length, before they come here.
void get_lead(const unsigned char *p, uint8_t *axes, uint16_t *token, uint16_t *request,
	      int16_t *result)
{
	*axes = p[1];
	*token = get_le16(p + 2);
	*request = get_le16(p + 4);
	*result = int16_t(get_le16(p + 6));
}

// Bytes 14 and 15 are not written, so the caller must have zeroed the buffer. Signed values travel
// as their bit pattern: position -2 goes out as 0xfffe, and get_report casts it back to -2.
void put_report(unsigned char *p, const ptzc_axis_report &r)
{
	put_le16(p, uint16_t(r.result));
	put_le16(p + 2, r.detail);
	put_le16(p + 4, uint16_t(r.position));
	p[6] = r.flags;
	p[7] = r.end;
	put_le32(p + 8, uint32_t(r.position_cdeg));
	put_le16(p + 12, r.rate);
	put_le32(p + 16, r.time_ms);
}

// Reads the offsets put_report writes; the two must change together.
void get_report(const unsigned char *p, ptzc_axis_report *r)
{
	r->result = int16_t(get_le16(p));
	r->detail = get_le16(p + 2);
	r->position = int16_t(get_le16(p + 4));
	r->flags = p[6];
	r->end = p[7];
	r->position_cdeg = int32_t(get_le32(p + 8));
	r->rate = get_le16(p + 12);
	r->time_ms = get_le32(p + 16);
}

// Needs a zeroed buffer, as bytes 6 and 7 and the rest of the name field are left as they are.
void put_preset(unsigned char *p, const ptzc_preset &e)
{
	p[0] = e.preset;
	p[1] = e.axes;
	for (int a = 0; a < PTZD_AXES; a++) {
		put_le16(p + 2 + 2 * a, uint16_t(e.steps[a]));
		put_le32(p + 8 + 4 * a, uint32_t(e.cdeg[a]));
	}
	// Zero after the text, whatever the record holds there.
	size_t n = strnlen(e.name, PTZD_PRESET_NAME_LEN - 1);
	// At most PTZD_PRESET_NAME_LEN - 1 bytes are copied, so the last byte of the field stays zero
	// and a longer name is cut.
	std::memcpy(p + 16, e.name, n);
}

void get_preset(const unsigned char *p, ptzc_preset *e)
{
	e->preset = p[0];
	e->axes = p[1];
	for (int a = 0; a < PTZD_AXES; a++) {
		e->steps[a] = int16_t(get_le16(p + 2 + 2 * a));
		e->cdeg[a] = int32_t(get_le32(p + 8 + 4 * a));
	}
	std::memcpy(e->name, p + 16, PTZD_PRESET_NAME_LEN);
	// A sender may have filled the whole field; this keeps the name a proper string, at the cost
	// of its last byte.
	e->name[PTZD_PRESET_NAME_LEN - 1] = 0;
}

// Bytes 1, 14 and 15 are skipped and rely on the caller's zeroed buffer. The offsets are repeated
// in get_axis_status and have to match it one by one.
void put_axis_status(unsigned char *p, const ptzc_axis_status &s)
{
	p[0] = s.flags;
	put_le16(p + 2, uint16_t(s.position));
	put_le32(p + 4, uint32_t(s.position_cdeg));
	put_le16(p + 8, uint16_t(s.max_steps));
	put_le16(p + 10, uint16_t(s.phy_min));
	put_le16(p + 12, uint16_t(s.phy_max));
	put_le32(p + 16, uint32_t(s.user_start));
	put_le32(p + 20, uint32_t(s.user_end));
	put_le32(p + 24, uint32_t(s.phy_start));
	put_le32(p + 28, uint32_t(s.phy_end));
	put_le16(p + 32, s.min_rate);
	put_le16(p + 34, s.max_rate);
	put_le16(p + 36, s.min_speed);
	put_le16(p + 38, s.max_speed);
	put_le32(p + 40, s.turn_steps);
	put_le32(p + 44, s.turn_count);
	put_le16(p + 48, uint16_t(s.last_result));
	put_le16(p + 50, s.last_detail);
}

void get_axis_status(const unsigned char *p, ptzc_axis_status *s)
{
	s->flags = p[0];
	s->position = int16_t(get_le16(p + 2));
	s->position_cdeg = int32_t(get_le32(p + 4));
	s->max_steps = int16_t(get_le16(p + 8));
	s->phy_min = int16_t(get_le16(p + 10));
	s->phy_max = int16_t(get_le16(p + 12));
	s->user_start = int32_t(get_le32(p + 16));
	s->user_end = int32_t(get_le32(p + 20));
	s->phy_start = int32_t(get_le32(p + 24));
	s->phy_end = int32_t(get_le32(p + 28));
	s->min_rate = get_le16(p + 32);
	s->max_rate = get_le16(p + 34);
	s->min_speed = get_le16(p + 36);
	s->max_speed = get_le16(p + 38);
	s->turn_steps = get_le32(p + 40);
	s->turn_count = get_le32(p + 44);
	s->last_result = int16_t(get_le16(p + 48));
	s->last_detail = get_le16(p + 50);
}

// One well-formed UTF-8 character at p (n bytes left) that is no control
// character: its length, else 0.
size_t utf8_char(const unsigned char *p, size_t n)
{
	// The caller makes sure that n is at least 1.
	unsigned char c = p[0];
	if (c < 0x80)
		return c >= 0x20 && c != 0x7f ? 1 : 0;
	size_t len;
	uint32_t code, min;
	if ((c & 0xe0) == 0xc0) {
		// The lead byte gives the length, the top bits of the code and the smallest code that
		// needs this length. For 0xc3 0xa9 the code starts as 3 and becomes 3 * 64 + 0x29 = 0xe9,
		// which is above 0x80, so the result is 2. For 0xc0 0xaf it is 0x2f, below 0x80, and the
		// form is refused as overlong.
		len = 2, code = c & 0x1f, min = 0x80;
	} else if ((c & 0xf0) == 0xe0) {
		len = 3, code = c & 0x0f, min = 0x800;
	} else if ((c & 0xf8) == 0xf0) {
		len = 4, code = c & 0x07, min = 0x10000;
	} else {
		// A continuation byte without a lead, or a lead of 0xf8 and above.
		return 0;
	}
	// Checked before the loop, so that a character cut off by the end of the field is not read
	// past it.
	if (len > n)
		return 0;
	for (size_t i = 1; i < len; i++) {
		if ((p[i] & 0xc0) != 0x80)
			return 0;
		code = code << 6 | (p[i] & 0x3f);
	}
	// Overlong forms, surrogates, beyond Unicode, and the C1 controls.
	if (code < min || (code >= 0xd800 && code <= 0xdfff) || code > 0x10ffff)
		return 0;
	// 0xc2 0x85 is well formed but gives 0x85, a control character, so it is refused too.
	return code >= 0x80 && code <= 0x9f ? 0 : len;
}

} // namespace

extern "C" {

// 0 means that the id is no version 2 request; callers can use it as a test.
uint32_t ptzc_request_len(uint16_t mid)
{
	const Kind *k = find_kind(mid);
	return k ? k->len : 0;
}

// The answer's full length with its header, fixed for each request id, or 0 for an unknown id.
uint32_t ptzc_answer_len(uint16_t mid)
{
	const Kind *k = find_kind(mid);
	return k ? body_len(k->answer) : 0;
}

// Checks the whole field, not just the text in it. An empty name, with every byte zero, is valid;
// a field of length 0 is not.
int ptzc_name_valid(const char *field, size_t field_len)
{
	// Unsigned, because the comparisons in utf8_char would go wrong for bytes from 0x80 up where
	// char is signed.
	const unsigned char *p = reinterpret_cast<const unsigned char *>(field);
	size_t i = 0;
	while (i < field_len && p[i]) {
		size_t len = utf8_char(p + i, field_len - i);
		if (!len)
			return 0;
		i += len;
	}
	// A name needs its zero byte within the field, and nothing after it.
	if (i >= field_len)
		return 0;
	// "ab", a zero and then "c" is refused here, so that one name has exactly one form on the
	// wire.
	for (; i < field_len; i++)
		if (p[i])
			return 0;
	return 1;
}

int ptzc_decode_request(uint16_t mid, const unsigned char *payload, uint32_t len, ptzc_request *out)
{
	// Cleared and given its id before the first check, so that the record is defined even when the
	// request is refused.
	std::memset(out, 0, sizeof(*out));
	out->mid = mid;
	const Kind *kind = find_kind(mid);
	if (!kind)
		return PTZD_ERR_ARGUMENT;
	// Length and version are passed along to be checked here, before decode_body indexes the
	// payload without looking at its length.
	int rc = ptzd::read_request_header(payload, len, kind->len, PTZD_VERSION_2, &out->axes,
					   &out->token, &out->reply_to);
	if (rc != PTZD_OK)
		return rc;
	// Whatever the client put in the axes byte of such a request is dropped rather than refused.
	if (!acts_on_axes(mid))
		out->axes = 0;
	else if (out->axes & ~kAllAxes)
		return PTZD_ERR_AXIS;
	return decode_body(payload, out);
}

// Returns the number of bytes written, or an error. The buffer is filled before the values are
// checked, so after a refused value it holds bytes that must not be sent.
int ptzc_encode_request(const ptzc_request *r, unsigned char *out, size_t size)
{
	const Kind *kind = find_kind(r->mid);
	if (!kind || size < kind->len)
		return PTZD_ERR_ARGUMENT;
	unsigned char *p = out;
	// Gaps and unused patrol entries go out as zero because of this.
	std::memset(p, 0, kind->len);
	p[0] = PTZD_VERSION_2;
	p[1] = acts_on_axes(r->mid) ? r->axes : 0;
	put_le16(p + 2, r->token);
	put_le32(p + 4, r->reply_to);
	switch (r->mid) {
	case PTZD_MID_V2_MOVE:
		p[8] = r->mode;
		p[9] = r->units;
		p[10] = r->flags;
		for (int a = 0; a < PTZD_AXES; a++) {
			put_le32(p + 12 + 4 * a, uint32_t(r->value[a]));
			put_le16(p + 20 + 2 * a, r->speed[a]);
		}
		break;
	case PTZD_MID_V2_CONTINUOUS:
		p[8] = r->units;
		put_le16(p + 10, r->timeout_ms);
		for (int a = 0; a < PTZD_AXES; a++)
			put_le16(p + 12 + 2 * a, uint16_t(r->velocity[a]));
		break;
	case PTZD_MID_V2_CALIBRATE:
		p[8] = r->mode;
		p[9] = uint8_t(r->direction);
		break;
	case PTZD_MID_V2_PRESET_GOTO:
		p[8] = r->preset;
		p[9] = r->units;
		put_le16(p + 10, r->speed[0]);
		break;
	case PTZD_MID_V2_PRESET_SAVE:
		p[8] = r->preset;
		// The whole field is copied, so bytes left behind the text in the record make the check
		// below refuse the name.
		std::memcpy(p + 12, r->name, PTZD_PRESET_NAME_LEN);
		break;
	case PTZD_MID_V2_PRESET_DELETE:
	case PTZD_MID_V2_PRESET_LIST:
		p[8] = r->preset;
		break;
	case PTZD_MID_V2_PATROL_START:
		p[8] = r->count;
		p[9] = r->rounds;
		p[10] = r->units;
		put_le16(p + 12, r->speed[0]);
		// The second bound keeps the writes within the payload. A count that is too large is still
		// refused, since it is stored in byte 8 and the check below reads it there.
		for (int i = 0; i < r->count && i < PTZD_PATROL_MAX; i++) {
			unsigned char *e = p + 16 + PTZD_PATROL_ENTRY_LEN * i;
			e[0] = r->patrol[i].preset;
			put_le32(e + 4, r->patrol[i].dwell_ms);
		}
		break;
	default:
		break;
	}
	// What ptzd would refuse is refused here already.
	ptzc_request check;
	// Decoding the bytes just written applies the same rules ptzd applies, without a second copy
	// of them here. A bad name keeps its own code; every other refusal becomes PTZD_ERR_ARGUMENT.
	int rc = ptzc_decode_request(r->mid, p, kind->len, &check);
	if (rc == PTZD_ERR_NAME)
		return rc;
	return rc == PTZD_OK ? int(kind->len) : PTZD_ERR_ARGUMENT;
}

// The layout follows from a->request, which therefore must be set even when the answer reports an
// error. The length is the same for success and failure. Apart from the id and the list count,
// values are written unchecked.
int ptzc_encode_answer(const ptzc_answer *a, unsigned char *out, size_t size)
{
	const Kind *kind = find_kind(a->request);
	if (!kind || size < body_len(kind->answer))
		return PTZD_ERR_ARGUMENT;
	uint32_t len = body_len(kind->answer);
	std::memset(out, 0, len);
	put_lead(out, a->axes, a->token, a->request, a->result);
	put_le16(out + 8, a->detail);
	unsigned char *b = out + PTZD_V2_ANSWER_HEADER_LEN;
	switch (kind->answer) {
	case Body::motion:
		for (int i = 0; i < PTZD_AXES; i++)
			put_report(b + PTZD_V2_AXIS_REPORT_LEN * i, a->body.report[i]);
		break;
	case Body::preset:
		put_preset(b, a->body.preset);
		break;
	case Body::list: {
		uint8_t count = a->body.list.count;
		// Checked before the loop, since the count indexes both the record's entries and the
		// buffer.
		if (count > PTZD_PRESET_LIST_PAGE)
			return PTZD_ERR_ARGUMENT;
		b[0] = count;
		b[1] = a->body.list.next;
		for (int i = 0; i < count; i++)
			put_preset(b + 4 + PTZD_PRESET_ENTRY_LEN * i, a->body.list.entry[i]);
		break;
	}
	case Body::status:
		b[0] = a->body.status.head;
		b[1] = a->body.status.patrol;
		for (int i = 0; i < PTZD_AXES; i++)
			put_axis_status(b + 4 + PTZD_V2_AXIS_STATUS_LEN * i,
					a->body.status.axis[i]);
		break;
	case Body::info: {
		const ptzc_info &n = a->body.info;
		b[0] = n.protocols;
		b[1] = n.axes;
		b[2] = n.presets;
		b[3] = n.patrol_max;
		put_le16(b + 4, n.continuous_max_ms);
		b[6] = n.name_max;
		b[7] = n.page;
		// A version text of 16 bytes or more fills the field and goes out without a zero byte.
		std::memcpy(b + 8, n.version, strnlen(n.version, 16));
		break;
	}
	}
	return int(len);
}

int ptzc_decode_answer(const unsigned char *p, uint32_t len, ptzc_answer *out)
{
	std::memset(out, 0, sizeof(*out));
	// Only the header is required at first: the request id inside it is needed to know the exact
	// length, which is compared a few lines below.
	if (!p || len < PTZD_V2_ANSWER_HEADER_LEN)
		return PTZD_ERR_LENGTH;
	if (p[0] != PTZD_VERSION_2)
		return PTZD_ERR_VERSION;
	get_lead(p, &out->axes, &out->token, &out->request, &out->result);
	out->detail = get_le16(p + 8);
	const Kind *kind = find_kind(out->request);
	if (!kind || len != body_len(kind->answer))
		return PTZD_ERR_LENGTH;
	const unsigned char *b = p + PTZD_V2_ANSWER_HEADER_LEN;
	switch (kind->answer) {
	case Body::motion:
		for (int i = 0; i < PTZD_AXES; i++)
			get_report(b + PTZD_V2_AXIS_REPORT_LEN * i, &out->body.report[i]);
		break;
	case Body::preset:
		get_preset(b, &out->body.preset);
		break;
	case Body::list:
		// The payload always has room for a full page, so its length says nothing about the count;
		// a larger count would index past the page.
		if (b[0] > PTZD_PRESET_LIST_PAGE)
			return PTZD_ERR_LENGTH;
		out->body.list.count = b[0];
		out->body.list.next = b[1];
		// Entries beyond the count are not read and stay zero in the record.
		for (int i = 0; i < b[0]; i++)
			get_preset(b + 4 + PTZD_PRESET_ENTRY_LEN * i, &out->body.list.entry[i]);
		break;
	case Body::status:
		out->body.status.head = b[0];
		out->body.status.patrol = b[1];
		for (int i = 0; i < PTZD_AXES; i++)
			get_axis_status(b + 4 + PTZD_V2_AXIS_STATUS_LEN * i,
					&out->body.status.axis[i]);
		break;
	case Body::info: {
		ptzc_info &n = out->body.info;
		n.protocols = b[0];
		n.axes = b[1];
		n.presets = b[2];
		n.patrol_max = b[3];
		n.continuous_max_ms = get_le16(b + 4);
		n.name_max = b[6];
		n.page = b[7];
		std::memcpy(n.version, b + 8, 16);
		break;
	}
	}
	return PTZD_OK;
}

// Announcements have one fixed layout, with the same lead and axis reports as a motion answer, so
// no table lookup is needed. Returns the number of bytes written.
int ptzc_encode_event(const ptzc_event *e, unsigned char *out, size_t size)
{
	if (size < PTZD_V2_EVENT_LEN)
		return PTZD_ERR_ARGUMENT;
	std::memset(out, 0, PTZD_V2_EVENT_LEN);
	put_lead(out, e->axes, e->token, e->request, e->result);
	out[8] = e->kind;
	out[9] = e->index;
	out[10] = e->preset;
	out[11] = e->round;
	put_le32(out + 12, e->client);
	for (int i = 0; i < PTZD_AXES; i++)
		put_report(out + 16 + PTZD_V2_AXIS_REPORT_LEN * i, e->report[i]);
	return PTZD_V2_EVENT_LEN;
}

// The length must match exactly. The record is zero after a refusal, so the return value has to be
// looked at before its fields.
int ptzc_decode_event(const unsigned char *p, uint32_t len, ptzc_event *out)
{
	std::memset(out, 0, sizeof(*out));
	if (!p || len != PTZD_V2_EVENT_LEN)
		return PTZD_ERR_LENGTH;
	if (p[0] != PTZD_VERSION_2)
		return PTZD_ERR_VERSION;
	get_lead(p, &out->axes, &out->token, &out->request, &out->result);
	out->kind = p[8];
	out->index = p[9];
	out->preset = p[10];
	out->round = p[11];
	out->client = get_le32(p + 12);
	for (int i = 0; i < PTZD_AXES; i++)
		get_report(p + 16 + PTZD_V2_AXIS_REPORT_LEN * i, &out->report[i]);
	return PTZD_OK;
}

// Takes results from ptzd and errors of this library alike. Both share one switch, so two codes
// with the same number would not compile. The texts are constants that the caller must not free.
const char *ptzc_result_text(int result)
{
	switch (result) {
	case PTZD_OK:
		return "ok";
	case PTZD_ERR_LENGTH:
		return "wrong payload length";
	case PTZD_ERR_VERSION:
		return "wrong version";
	case PTZD_ERR_AXIS:
		return "unknown axis";
	case PTZD_ERR_ARGUMENT:
		return "unknown mode, direction, units or flags";
	case PTZD_ERR_PRESET:
		return "preset out of range";
	case PTZD_ERR_EMPTY:
		return "preset not set";
	case PTZD_ERR_DEVICE:
		return "device failed";
	case PTZD_ERR_BUSY:
		return "axis busy";
	case PTZD_ERR_STORE:
		return "preset file not written";
	case PTZD_ERR_SUPERSEDED:
		return "superseded by a later request";
	case PTZD_ERR_RANGE:
		return "position outside the user range";
	case PTZD_ERR_NAME:
		return "bad preset name";
	case PTZC_ERR_PARAM:
		return "bad argument";
	case PTZC_ERR_SEND:
		return "request not sent";
	case PTZC_ERR_TIMEOUT:
		return "no answer in time";
	case PTZC_ERR_RECEIVE:
		return "cannot receive";
	case PTZC_ERR_INTERRUPTED:
		return "interrupted";
	case PTZC_ERR_FULL:
		return "too many handlers";
	default:
		// Also the text for any other number, so the result is never null and can be printed
		// directly.
		return "unknown result";
	}
}

} // extern "C"
