/* SPDX-License-Identifier: MIT */
// Library-internal parts of the bus shared by its source files.
#pragma once

#include <dms/dms.h>

#include <cstddef>
#include <cstdio>
#include <cstring>

#define DMS_PRINT(fmt, ...) DMS_PRINT_AT(__func__, __LINE__, fmt, ##__VA_ARGS__)
// For helpers that report on behalf of the exported function that called them.
#define DMS_PRINT_AT(func, line, fmt, ...) \
	std::printf("[%s()]:[%d]: " fmt, func, line, ##__VA_ARGS__)

// The internal functions keep their dms_ names: diagnostics print the
// function name, and operators search the logs for it.
namespace dms {

// Holds a handler lock for a scope, through the transport's lock slots;
// release() and take() let a path drop it for a call that takes it itself.
class BusLock {
public:
	explicit BusLock(pthread_mutex_t *lock) : lock_(lock) { take(); }
	~BusLock()
	{
		if (held_)
			release();
	}
	void take()
	{
		g_network_module.send_mutex_lock(lock_);
		held_ = true;
	}
	void release()
	{
		held_ = false;
		g_network_module.send_mutex_unlock(lock_);
	}
	BusLock(const BusLock &) = delete;
	BusLock &operator=(const BusLock &) = delete;

private:
	pthread_mutex_t *lock_;
	bool held_ = false;
};

// The message header's fields: offsets, and reads and writes in host order
// at any alignment. Where the processor cannot load unaligned words (ARMv5)
// GCC makes a copy of unknown alignment a call to memcpy: there the fields
// go byte by byte, little-endian as the board is; elsewhere memcpy is one
// load or store.
namespace wire {

constexpr size_t kMagicOff = 0, kVersionOff = 4, kSrcOff = 8, kDstOff = 12, kMidOff = 16,
		 kLenOff = 18;

#if defined(__arm__) && !defined(__ARM_FEATURE_UNALIGNED) && defined(__ARMEL__)
template <typename T> T load(const unsigned char *msg, size_t off)
{
	T v = 0;
	for (size_t i = 0; i < sizeof(T); i++)
		v = static_cast<T>(v | T(msg[off + i]) << (8 * i));
	return v;
}

template <typename T> void store(unsigned char *msg, size_t off, T v)
{
	for (size_t i = 0; i < sizeof(T); i++)
		msg[off + i] = static_cast<unsigned char>(v >> (8 * i));
}
#else
template <typename T> T load(const unsigned char *msg, size_t off)
{
	T v;
	std::memcpy(&v, msg + off, sizeof(v));
	return v;
}

template <typename T> void store(unsigned char *msg, size_t off, T v)
{
	std::memcpy(msg + off, &v, sizeof(v));
}
#endif

static_assert(kMidOff == offsetof(dms_msg_hdr, mid) && kLenOff == offsetof(dms_msg_hdr, msg_len) &&
		      DMS_HDR_LEN == sizeof(dms_msg_hdr),
	      "header layout");

} // namespace wire

inline bool mid_fits_wire(uint32_t mid)
{
	return mid <= DMS_MID_MAX;
}

// A detached record whose callback is still running keeps its place in the
// event list with a null callback until dms_receive is done with it; every
// walk of the list skips such records.
inline bool event_live(const dms_event *ev)
{
	return ev->callback != nullptr;
}

// A record's busy count: changed under mutex, except that dms_receive
// drops it without the lock after the last callback of a message, so
// every access is atomic. A detach that sees 0 may free the record.
inline int event_busy(const dms_event *ev)
{
	return __atomic_load_n(&ev->busy, __ATOMIC_ACQUIRE);
}
inline void event_busy_add(dms_event *ev, int n)
{
	__atomic_add_fetch(&ev->busy, n, __ATOMIC_RELEASE);
}

// Whether this thread is inside a callback of record ev of handler h, run
// by dms_receive (sendrecv.cpp).
bool running_here(const dms_handler *h, const dms_event *ev);
// From inside a callback that dms_receive runs on this thread for h: leaves
// the destruction of h to that dms_receive, once the callback returns, and
// returns true. False elsewhere.
bool defer_destroy(const dms_handler *h);
// Closes h and frees it, announcing the departure first when announce is set.
void destroy_handler(dms_handler *h, bool announce);

// Builds a whole message in a DMS_MAX_MSG_LEN buffer; when the buffer already
// holds the same message for another addressee only dst_id and the CRC change.
int dms_pack_msg(void *msg, uint32_t src_id, uint32_t mid, const void *payload, uint32_t mlen,
		 uint32_t dst_id);

// Neighbour discovery (neighbor.cpp).
int dms_send_reserved(dms_handler *handler, uint32_t mid, const void *payload, uint32_t mlen);
int dms_advertise(dms_handler *handler);
int dms_advertise_cb(dms_handler *handler, void *payload, uint32_t len, uint32_t src);
int dms_probe_cb(dms_handler *handler, void *payload, uint32_t len, uint32_t src);
int dms_delete_neighbor(dms_handler *handler, void *payload, uint32_t len, uint32_t src);
// Takes neighbor out of the table and frees it. Caller holds mutex.
void dms_drop_neighbor(dms_handler *handler, dms_neighbor *neighbor);
// Caller holds mutex.
int dms_neighbor_find_mid(const dms_neighbor *neighbor, uint32_t mid);

// Packs one message into msg (a message buffer of a handler area) and sends
// it through sock to port dst_id with the group mask groups; 0, -2 or -1.
// The caller holds the lock of that area.
int dms_pack_and_send(dms_handler *handler, int sock, unsigned char *msg, uint32_t mid,
		      const void *payload, uint32_t mlen, uint32_t dst_id, uint32_t groups);
// The same for a new message: the header is cleared first, so the reserved
// bytes are zero and the payload is copied in afresh.
int dms_clear_and_send(dms_handler *handler, int sock, unsigned char *msg, uint32_t mid,
		       const void *payload, uint32_t mlen, uint32_t dst_id, uint32_t groups);

} // namespace dms
