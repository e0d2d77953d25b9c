// SPDX-License-Identifier: MIT
// The bus message: header, payload, CRC-32, and the checks on receipt.
#include "crc32.h"
#include "dms_priv.h"

#include <cstring>

namespace {

using namespace dms::wire;

// Payloads up to this size are copied first and then checksummed with the
// header in one run.
constexpr uint32_t kCopyFirstMax = 1024;

// The CRC of a message is computed with its CRC field zero: over the
// header and payload as they are, then four zero bytes, so the buffer is
// only read.
uint32_t finish_crc(uint32_t crc)
{
	return ~dms::crc32_zero4(crc);
}

uint32_t message_crc(const unsigned char *msg, uint32_t msg_len)
{
	return finish_crc(dms::crc32_update(0xFFFFFFFFu, msg, DMS_HDR_LEN + msg_len));
}

} // namespace

DMS_API int dms_msg_build_header(void *msg, uint32_t src_id, uint32_t dst_id, int mid, int msg_len)
{
	if (!msg)
		return -2;
	auto *m = static_cast<unsigned char *>(msg);
	store<uint32_t>(m, kMagicOff, DMS_MAGIC);
	store<uint16_t>(m, kVersionOff, DMS_VERSION);
	store<uint32_t>(m, kSrcOff, src_id);
	store<uint32_t>(m, kDstOff, dst_id);
	store<uint16_t>(m, kMidOff, static_cast<uint16_t>(mid));
	store<uint16_t>(m, kLenOff, static_cast<uint16_t>(msg_len));
	return 0;
}

DMS_API int dms_msg_set_crc(void *msg)
{
	auto *m = static_cast<unsigned char *>(msg);
	// A header length above the maximum would run the CRC past the buffer.
	if (!m || load<uint16_t>(m, kLenOff) > DMS_MAX_PAYLOAD) {
		DMS_PRINT("message unprepared for calculate crc\n");
		return -2;
	}
	uint16_t len = load<uint16_t>(m, kLenOff);
	store<uint32_t>(m, DMS_HDR_LEN + len, message_crc(m, len));
	return 0;
}

DMS_API int dms_msg_sanity_check(void *msg, uint32_t recv_msg_len)
{
	auto *m = static_cast<unsigned char *>(msg);
	if (!m)
		return -2;
	if (load<uint32_t>(m, kMagicOff) != DMS_MAGIC) {
		DMS_PRINT("receive message with wrong magic number\n");
		return -8;
	}
	if (load<uint16_t>(m, kVersionOff) != DMS_VERSION) {
		DMS_PRINT("receive message with wrong dms version\n");
		return -8;
	}
	uint16_t len = load<uint16_t>(m, kLenOff);
	if (DMS_MSG_LEN(uint32_t(len)) != recv_msg_len) {
		DMS_PRINT("receive message with wrong length\n");
		DMS_PRINT("hdr->msg_len[%u]; DMS_MSG_LEN(hdr->msg_len)[%u];recv_msg_len[%u]\n",
			  unsigned(len), unsigned(DMS_MSG_LEN(len)), unsigned(recv_msg_len));
		return -7;
	}
	if (message_crc(m, len) != load<uint32_t>(m, DMS_HDR_LEN + len)) {
		DMS_PRINT("receive message with wrong CRC\n");
		return -9;
	}
	return 0;
}

int dms::dms_pack_msg(void *msg, uint32_t src_id, uint32_t mid, const void *payload, uint32_t mlen,
		      uint32_t dst_id)
{
	if (mlen > DMS_MAX_PAYLOAD || !msg) {
		DMS_PRINT("params sanity check failed\n");
		return -2;
	}
	if (!payload)
		mlen = 0;
	auto *m = static_cast<unsigned char *>(msg);
	bool same = load<uint32_t>(m, kMagicOff) == DMS_MAGIC &&
		    load<uint16_t>(m, kVersionOff) == DMS_VERSION &&
		    load<uint16_t>(m, kMidOff) == uint16_t(mid) &&
		    load<uint16_t>(m, kLenOff) == mlen && load<uint32_t>(m, kSrcOff) == src_id;
	if (same) {
		store<uint32_t>(m, kDstOff, dst_id);
		return dms_msg_set_crc(m);
	}
	dms_msg_build_header(m, src_id, dst_id, int(mid), int(mlen));
	const auto *src = static_cast<const unsigned char *>(payload);
	uint32_t crc;
	if (mlen <= kCopyFirstMax) {
		// A short payload is still in the cache after its copy: one CRC
		// run over header and payload.
		if (mlen)
			std::memcpy(m + DMS_HDR_LEN, src, mlen);
		crc = dms::crc32_update(0xFFFFFFFFu, m, DMS_HDR_LEN + mlen);
	} else {
		// A long one has its CRC taken while it is copied in: one pass.
		crc = dms::crc32_update(0xFFFFFFFFu, m, DMS_HDR_LEN);
		crc = dms::crc32_copy_update(crc, m + DMS_HDR_LEN, src, mlen);
	}
	store<uint32_t>(m, DMS_HDR_LEN + mlen, finish_crc(crc));
	return 0;
}
