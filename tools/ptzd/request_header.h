// SPDX-License-Identifier: MIT
// The 8-byte header that the requests of both protocols start with.
#pragma once

#include "le.h"
#include "ptzd.h"

#include <cstdint>

namespace ptzd {

// Reads the header of a request of len bytes (exactly want_len when well
// formed) as far as it goes: the axis byte and the token whenever the
// payload holds them, also when its version is not version, and reply_to
// only for that version. PTZD_OK, else PTZD_ERR_LENGTH or
// PTZD_ERR_VERSION.
inline int read_request_header(const unsigned char *p, uint32_t len, uint32_t want_len,
			       uint8_t version, uint8_t *axis, uint16_t *token, uint32_t *reply_to)
{
	if (len < 1 || !p)
		return PTZD_ERR_LENGTH;
	if (len >= 2)
		*axis = p[1];
	if (len >= 4)
		*token = get_le16(p + 2);
	if (p[0] != version)
		return PTZD_ERR_VERSION;
	if (len < PTZD_HEADER_LEN)
		return PTZD_ERR_LENGTH;
	*reply_to = get_le32(p + 4);
	return len == want_len ? PTZD_OK : PTZD_ERR_LENGTH;
}

} // namespace ptzd
