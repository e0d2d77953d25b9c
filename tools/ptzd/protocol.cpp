// SPDX-License-Identifier: MIT
#include "protocol.h"

#include "client.h"
#include "le.h"
#include "request_header.h"

#include <cstring>

namespace ptzd {

namespace {

// Checks request payloads and unpacks them into a Request, packs a Status into its message, and
// names both for log lines. decode_request goes through identifier, header with the exact length
// from kKinds, axis and body, and returns at the first fault. That order decides which error a
// request with several faults gets, and the record keeps what was read before the fault.
struct Kind {
	uint16_t mid;
	uint32_t len;
	const char *name;
};

constexpr Kind kKinds[] = {
	{PTZD_MID_MOVE, PTZD_MOVE_LEN, "move"},
	{PTZD_MID_STOP, PTZD_STOP_LEN, "stop"},
	{PTZD_MID_CALIBRATE, PTZD_CALIBRATE_LEN, "calibrate"},
	{PTZD_MID_PRESET_GOTO, PTZD_PRESET_GOTO_LEN, "preset go-to"},
	{PTZD_MID_PRESET_SAVE, PTZD_PRESET_SAVE_LEN, "preset save"},
	{PTZD_MID_STATUS_GET, PTZD_STATUS_GET_LEN, "status"},
};

const Kind *find_kind(uint16_t mid)
{
	for (const Kind &k : kKinds)
		if (k.mid == mid)
			return &k;
	return nullptr;
}

// The body fields of each request; the header is read already and the
// length is exact.
int decode_body(const unsigned char *p, Request *r)
{
	// Fields are stored before they are checked, so a refused request still shows the offending
	// value.
	switch (r->mid) {
	case PTZD_MID_MOVE:
		r->mode = p[8];
		r->speed = get_le16(p + 10);
		// The cast restores the sign: bytes 38 ff are 0xff38, which is -200.
		r->value = int16_t(get_le16(p + 12));
		return r->mode == PTZD_MOVE_TO || r->mode == PTZD_MOVE_BY ? PTZD_OK
									  : PTZD_ERR_ARGUMENT;
	case PTZD_MID_CALIBRATE:
		r->mode = p[8];
		r->direction = int8_t(p[9]);
		if (r->mode != PTZD_CALIBRATE_STAY && r->mode != PTZD_CALIBRATE_OPPOSITE)
			return PTZD_ERR_ARGUMENT;
		return r->direction == 1 || r->direction == -1 ? PTZD_OK : PTZD_ERR_ARGUMENT;
	case PTZD_MID_PRESET_GOTO:
		// Only go-to carries a speed; the preset number is at the same place in both requests and
		// is checked once below.
		r->speed = get_le16(p + 10);
		[[fallthrough]];
	case PTZD_MID_PRESET_SAVE:
		r->preset = p[8];
		return r->preset < PTZD_PRESETS ? PTZD_OK : PTZD_ERR_PRESET;
	// The identifier was found in kKinds, so what arrives here has no body to check.
	default:
		return PTZD_OK;
	}
}

} // namespace

int decode_request(uint16_t mid, const unsigned char *payload, uint32_t len, Request *out)
{
	*out = Request{};
	out->mid = mid;
	// An unknown identifier has no known length, so the payload is not read and the axis stays
	// PTZD_AXIS_NONE.
	const Kind *kind = find_kind(mid);
	if (!kind)
		return PTZD_ERR_ARGUMENT;
	// The axis and the token are echoed whenever the request holds them,
	// also when its version is not ours.
	int rc = read_request_header(payload, len, kind->len, PTZD_VERSION, &out->axis, &out->token,
				     &out->reply_to);
	if (rc != PTZD_OK)
		return rc;
	if (out->axis >= PTZD_AXES)
		return PTZD_ERR_AXIS;
	return decode_body(payload, out);
}

void encode_status(const Status &s, unsigned char out[PTZD_STATUS_LEN])
{
	// Bytes 11, 14 and 15 are not written below and go out as zero.
	std::memset(out, 0, PTZD_STATUS_LEN);
	out[0] = PTZD_VERSION;
	out[1] = s.axis;
	put_le16(out + 2, s.token);
	put_le16(out + 4, s.request);
	put_le16(out + 6, uint16_t(s.result));
	put_le16(out + 8, uint16_t(s.position));
	out[10] = s.flags;
	put_le16(out + 12, s.detail);
}

const char *axis_name(int axis)
{
	return axis == PTZD_AXIS_X ? "x" : "y";
}

const char *request_name(uint16_t mid)
{
	// Identifiers missing from kKinds are refused by decode_request but may still have a name
	// here.
	const Kind *kind = find_kind(mid);
	if (kind)
		return kind->name;
	switch (mid) {
	case PTZD_MID_V2_MOVE:
		return "move";
	case PTZD_MID_V2_CONTINUOUS:
		return "continuous move";
	case PTZD_MID_V2_STOP:
		return "stop";
	case PTZD_MID_V2_CALIBRATE:
		return "calibrate";
	case PTZD_MID_V2_PRESET_GOTO:
		return "preset go-to";
	case PTZD_MID_V2_PRESET_SAVE:
		return "preset save";
	case PTZD_MID_V2_PRESET_DELETE:
		return "preset delete";
	case PTZD_MID_V2_PRESET_LIST:
		return "preset list";
	case PTZD_MID_V2_STATUS_GET:
		return "status";
	case PTZD_MID_V2_PATROL_START:
		return "patrol";
	case PTZD_MID_V2_PATROL_STOP:
		return "patrol stop";
	case PTZD_MID_V2_INFO_GET:
		return "info";
	default:
		return "unknown";
	}
}

const char *result_text(int result)
{
	return ptzc_result_text(result);
}

} // namespace ptzd
