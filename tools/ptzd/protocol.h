// SPDX-License-Identifier: MIT
// Requests in, status messages out: the payloads of ptzd.h as records.
#pragma once

#include "ptzd.h"

#include <cstdint>

namespace ptzd {

struct Request {
	uint16_t mid = 0;
	uint8_t axis = PTZD_AXIS_NONE;
	uint16_t token = 0;
	uint32_t reply_to = 0;
	uint8_t mode = 0;     // move and calibrate
	int8_t direction = 0; // calibrate
	uint16_t speed = 0;   // move and preset go-to
	int16_t value = 0;    // move
	uint8_t preset = 0;   // preset go-to and save
};

// Decodes the payload of request identifier mid. Returns PTZD_OK, or the
// PTZD_ERR_ code of the first fault found; on a fault the header fields
// that the payload holds are filled (axis, token; reply_to only for our
// version), the rest are left at their defaults, so that the refusal can
// still be addressed.
int decode_request(uint16_t mid, const unsigned char *payload, uint32_t len, Request *out);

struct Status {
	uint8_t axis = PTZD_AXIS_NONE;
	uint16_t token = 0;
	uint16_t request = 0;
	int16_t result = PTZD_OK;
	int16_t position = 0;
	uint8_t flags = 0;
	uint16_t detail = 0;
};

void encode_status(const Status &s, unsigned char out[PTZD_STATUS_LEN]);

// The axis's name for log lines: "x" or "y".
const char *axis_name(int axis);
// The request's name for log lines ("move", "stop", ...; "unknown").
const char *request_name(uint16_t mid);
// A short text for a PTZD_ result code.
const char *result_text(int result);

} // namespace ptzd
