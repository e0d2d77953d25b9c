// SPDX-License-Identifier: MIT
// Routed and addressed sends, the log send path, and receive with dispatch.
#include "dms_priv.h"

#include <cerrno>
#include <cstdlib>

namespace {

using namespace dms::wire;

// The checks the three sends share: 0, or the code to return. func and
// line name the caller in the messages.
int refuse_send(dms_handler *h, uint32_t mid, uint32_t mlen, const char *func, int line)
{
	if (!h)
		return -2;
	if (mlen > DMS_MAX_PAYLOAD) {
		DMS_PRINT_AT(func, line, "mlen %d is longer than %d", int(mlen), DMS_MAX_PAYLOAD);
		return -7;
	}
	// Identifiers travel in 16 bits: a larger one would arrive as another
	// identifier (65537 as an advertise), so it is refused.
	if (!dms::mid_fits_wire(mid)) {
		DMS_PRINT_AT(func, line, "mid %u does not fit in 16 bits.\n", unsigned(mid));
		return -2;
	}
	return 0;
}
#define REFUSE_SEND(h, mid, mlen) refuse_send(h, mid, mlen, __func__, __LINE__)

int report_send(int rc, uint32_t mid, uint32_t mlen, const char *func, int line)
{
	if (rc < 0)
		DMS_PRINT_AT(func, line, "msg mid(%d) mlen(%d) send failed\n", int(mid), int(mlen));
	return rc;
}
#define REPORT_SEND(rc, mid, mlen) report_send(rc, mid, mlen, __func__, __LINE__)

// Leaves msg holding no message, so that the packing builds the whole
// header (its reserved bytes zero) and copies the payload in afresh: a
// cleared magic number and reserved field are enough, the packing writes
// the other fields.
void clear_header(unsigned char *msg)
{
	store<uint32_t>(msg, kMagicOff, 0);
	store<uint32_t>(msg, kVersionOff, 0); // and the reserved bytes behind it
}

// Caller holds mutex.
bool has_event(const dms_handler *h, uint32_t mid)
{
	const list_head *pos;
	list_for_each(pos, &h->events) {
		const auto *ev = list_entry(pos, dms_event, link);
		if (ev->mid == mid && dms::event_live(ev))
			return true;
	}
	return false;
}

bool any_neighbor_listens(dms_handler *h, uint32_t mid)
{
	dms::BusLock lock(h->mutex);
	list_head *pos;
	list_for_each(pos, &h->neighbors) {
		if (dms::dms_neighbor_find_mid(list_entry(pos, dms_neighbor, link), mid))
			return true;
	}
	return false;
}

// The callback runs of dms_receive in progress on this thread, innermost
// first. A callback may receive on other handlers, never on its own, so
// each handler appears at most once.
struct Dispatch {
	const dms_handler *handler;
	const dms_event *event; // the record whose callback runs now
	Dispatch *outer;
	bool destroy; // a callback destroyed the handler: done once it returns
};
thread_local Dispatch *innermost_dispatch = nullptr;

// The address of this thread's innermost_dispatch. In a shared library each
// access of a thread_local is a call, which the compiler repeats at every
// use within a function; a receive takes the address once through this.
__attribute__((noinline)) Dispatch **innermost_dispatch_slot()
{
	return &innermost_dispatch;
}

Dispatch *dispatch_of(Dispatch *innermost, const dms_handler *h)
{
	for (Dispatch *d = innermost; d; d = d->outer)
		if (d->handler == h)
			return d;
	return nullptr;
}

// The first record from pos on whose callback is to run for mid. Caller
// holds mutex.
dms_event *next_match(dms_handler *h, list_head *pos, uint32_t mid)
{
	for (; pos != &h->events; pos = pos->next) {
		auto *ev = list_entry(pos, dms_event, link);
		if (ev->mid == mid && dms::event_live(ev))
			return ev;
	}
	return nullptr;
}

// Runs the callbacks of the records attached to mid, newest first, with
// no lock held during a call. A record is busy while its callback runs,
// so a detach from another thread waits for it, and the walk goes on from
// it afterwards; a record its own callback detached is freed here.
// Records are attached at the front, so none can appear behind the last
// match while its callback runs: after that one the walk ends without
// taking mutex again, unless the callback detached its own record (only
// this thread can have cleared its callback while it is busy).
void dispatch(dms_handler *h, uint32_t mid, void *payload, uint32_t len, uint32_t src,
	      Dispatch **innermost)
{
	Dispatch frame{h, nullptr, *innermost, false};
	*innermost = &frame;
	dms::BusLock lock(h->mutex);
	dms_event *ev = next_match(h, h->events.next, mid);
	while (ev) {
		bool last = !next_match(h, ev->link.next, mid);
		dms_callback callback = ev->callback;
		dms::event_busy_add(ev, 1);
		frame.event = ev;
		lock.release();
		callback(h, payload, len, src);
		if (frame.destroy) {
			// Released lock, departure already announced by the call.
			*innermost = frame.outer;
			dms::destroy_handler(h, false);
			return;
		}
		frame.event = nullptr;
		if (last && dms::event_live(ev)) {
			dms::event_busy_add(ev, -1); // ev may be freed by a detach from here on
			break;
		}
		lock.take();
		dms::event_busy_add(ev, -1);
		dms_event *next = next_match(h, ev->link.next, mid);
		if (!dms::event_live(ev) && dms::event_busy(ev) == 0) {
			list_del(&ev->link);
			std::free(ev);
		}
		ev = next;
	}
	*innermost = frame.outer;
}

} // namespace

bool dms::running_here(const dms_handler *h, const dms_event *ev)
{
	const Dispatch *d = dispatch_of(innermost_dispatch, h);
	return d && d->event == ev;
}

bool dms::defer_destroy(const dms_handler *h)
{
	Dispatch *d = dispatch_of(innermost_dispatch, h);
	if (d)
		d->destroy = true;
	return d != nullptr;
}

int dms::dms_clear_and_send(dms_handler *h, int sock, unsigned char *msg, uint32_t mid,
			    const void *payload, uint32_t mlen, uint32_t dst_id, uint32_t groups)
{
	clear_header(msg);
	return dms_pack_and_send(h, sock, msg, mid, payload, mlen, dst_id, groups);
}

int dms::dms_pack_and_send(dms_handler *h, int sock, unsigned char *msg, uint32_t mid,
			   const void *payload, uint32_t mlen, uint32_t dst_id, uint32_t groups)
{
	int rc = dms_pack_msg(msg, h->id, mid, payload, mlen, dst_id);
	if (rc < 0)
		return rc;
	uint32_t msg_len = DMS_MSG_LEN(uint32_t(load<uint16_t>(msg, kLenOff)));
	// The datagram carries the area up to the next multiple of 4: zeros,
	// stored one by one (a memset of 0-3 bytes is a call).
	unsigned char *pad = msg + msg_len;
	switch ((DMS_NLHDR_LEN + msg_len) % 4) {
	case 1:
		pad[2] = 0;
		[[fallthrough]];
	case 2:
		pad[1] = 0;
		[[fallthrough]];
	case 3:
		pad[0] = 0;
	}
	return g_network_module.network_send(sock, msg, msg_len, dst_id, groups, h->id);
}

DMS_API int dms_sendto(dms_handler *h, int sock, uint32_t mid, const void *payload, uint32_t mlen,
		       uint32_t dst_id)
{
	if (int rc = REFUSE_SEND(h, mid, mlen))
		return rc;
	int rc;
	{
		dms::BusLock lock(h->mutex);
		rc = dms::dms_clear_and_send(h, sock, DMS_TX_MSG(h), mid, payload, mlen, dst_id, 0);
	}
	return REPORT_SEND(rc, mid, mlen);
}

DMS_API int dms_log_sendto(dms_handler *h, int sock, uint32_t mid, const void *payload,
			   uint32_t mlen, uint32_t dst_id)
{
	if (int rc = REFUSE_SEND(h, mid, mlen))
		return rc;
	int rc;
	{
		// log_mutex before mutex, never the reverse.
		dms::BusLock lock(h->log_mutex);
		if (mid <= DMS_MID_BUS_MAX && !any_neighbor_listens(h, mid))
			return 0;
		rc = dms::dms_clear_and_send(h, sock, DMS_LOG_MSG(h), mid, payload, mlen, dst_id,
					     0);
	}
	return REPORT_SEND(rc, mid, mlen);
}

DMS_API int dms_send(dms_handler *h, uint32_t mid, const void *payload, uint32_t mlen)
{
	if (int rc = REFUSE_SEND(h, mid, mlen))
		return rc;
	// One holding of mutex for the lookup and the fan-out, unless the
	// message goes to the handler itself first: mutex is released for
	// that delivery, which takes it itself.
	dms::BusLock lock(h->mutex);
	if (has_event(h, mid)) {
		lock.release();
		if (dms_sendto(h, h->ls_fd, mid, payload, mlen, h->id) < 0) {
			DMS_PRINT("send local failed.\n");
			return -1;
		}
		if (mid > DMS_MID_BUS_MAX)
			return 0;
		lock.take();
	} else if (mid > DMS_MID_BUS_MAX) {
		return 0;
	}
	// Every listener gets its copy even when an earlier one failed; the
	// first failure is reported. A listener whose port has no socket is a
	// daemon that exited without destroying its handler: it is dropped as
	// its departure would have dropped it, so that it costs one failure
	// and not one per send for ever. Its next advertise brings it back.
	int first_failure = 0;
	clear_header(DMS_TX_MSG(h));
	list_head *pos, *next;
	list_for_each_safe(pos, next, &h->neighbors) {
		auto *n = list_entry(pos, dms_neighbor, link);
		if (!dms::dms_neighbor_find_mid(n, mid))
			continue;
		errno = 0;
		int rc = dms::dms_pack_and_send(h, h->fd, DMS_TX_MSG(h), mid, payload, mlen, n->id,
						0);
		if (rc < 0 && first_failure == 0)
			first_failure = rc;
		if (rc < 0 && errno == ECONNREFUSED)
			dms::dms_drop_neighbor(h, n);
	}
	lock.release();
	return REPORT_SEND(first_failure, mid, mlen);
}

DMS_API int dms_receive(dms_handler *h)
{
	if (!h) {
		DMS_PRINT("params sanity check failed.\n");
		return -2;
	}
	// A receive from one of its callbacks would overwrite the message that
	// the callbacks after it are given.
	Dispatch **innermost = innermost_dispatch_slot();
	if (dispatch_of(*innermost, h)) {
		DMS_PRINT("refused inside a callback of the same handler.\n");
		return -6;
	}
	unsigned char *msg = DMS_RX_MSG(h);
	uint32_t len = 0, src = 0;
	if (g_network_module.network_receive(h->fd, msg, DMS_MAX_MSG_LEN, &len, &src) < 0)
		return -6;
	if (len > DMS_MAX_MSG_LEN) {
		DMS_PRINT("receive message len beyond maxlen.\n");
		return -7;
	}
	int rc = dms_msg_sanity_check(msg, len);
	if (rc < 0) {
		DMS_PRINT("msg sanity check fail.\n");
		return rc;
	}
	dispatch(h, load<uint16_t>(msg, kMidOff), msg + DMS_HDR_LEN, load<uint16_t>(msg, kLenOff),
		 src, innermost);
	return 0;
}
