// SPDX-License-Identifier: MIT
// Neighbour discovery: the reserved multicasts (advertise, probe,
// delete-neighbor) and the table of other modules and their identifiers.
#include "dms_priv.h"

#include <cstdlib>
#include <cstring>

namespace {

// The caller holds mutex, and the record found stays valid only while it does, since
// dms_delete_neighbor unlinks under that lock and then frees.
dms_neighbor *find_neighbor(dms_handler *h, uint32_t id)
{
	list_head *pos;
	list_for_each(pos, &h->neighbors) {
		auto *n = list_entry(pos, dms_neighbor, link);
		if (n->id == id)
			return n;
	}
	return nullptr;
}

// Filter for probe answers: reserved identifiers and those above DMS_MID_BUS_MAX are left out,
// whereas dms_advertise lists them all.
bool routed_mid(uint32_t mid)
{
	return mid > DMS_MID_RESERVED_MAX && mid <= DMS_MID_BUS_MAX;
}

// Takes mutex and collects the identifiers of the event list, newest
// first, that keep() accepts into a fresh array (*mids, *count). 0 with
// *mids null when no event is attached; -4 when memory ran out.
template <typename Keep>
int collect_mids(dms_handler *h, uint32_t **mids, uint32_t *count, Keep keep)
{
	dms::BusLock lock(h->mutex);
	*mids = nullptr;
	*count = 0;
	if (h->event_count == 0)
		return 0;
	// event_count is large enough: dms_detach_event lowers it when it retires a record, and the
	// walk below skips retired records.
	auto *out = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * size_t(h->event_count)));
	if (!out)
		return -4;
	list_head *pos;
	list_for_each(pos, &h->events) {
		auto *ev = list_entry(pos, dms_event, link);
		if (dms::event_live(ev) && keep(ev->mid))
			out[(*count)++] = ev->mid;
	}
	*mids = out;
	return 0;
}

} // namespace

namespace dms {

// Takes mutex itself, so the caller must not hold it.
int dms_send_reserved(dms_handler *h, uint32_t mid, const void *payload, uint32_t mlen)
{
	if (!h)
		return -2;
	if (mid > DMS_MID_RESERVED_MAX) {
		DMS_PRINT("can't use reserved interface to send unicast mid[%d].\n", int(mid));
		return -2;
	}
	int rc;
	{
		dms::BusLock lock(h->mutex);
		// Identifier n goes to group bit n - 1, the bit dms_attach_event sets in groups: 3 gives
		// 1u << 2 = 4. Identifier 0 has no bit, and the test avoids a shift by -1.
		rc = dms_clear_and_send(h, h->fd, DMS_TX_MSG(h), mid, payload, mlen, 0,
					mid ? 1u << (mid - 1) : 0);
	}
	if (rc < 0) {
		DMS_PRINT("msg mid(%d) mlen(%d) send failed\n", int(mid), int(mlen));
		return rc;
	}
	return 0;
}

int dms_advertise(dms_handler *h)
{
	if (!h) {
		DMS_PRINT("params sanity check failed.\n");
		return -2;
	}
	uint32_t count, *mids;
	if (collect_mids(h, &mids, &count, [](uint32_t) { return true; }) < 0) {
		DMS_PRINT("dms_advertise():Send failed, no memory.\n");
		return -4;
	}
	if (!mids)
		return 0;
	// The list fits one message because dms_attach_event refuses records beyond DMS_MAX_PAYLOAD /
	// 4.
	int rc = dms_send_reserved(h, DMS_MID_ADVERTISE, mids, count * 4);
	std::free(mids);
	return rc;
}

int dms_advertise_cb(dms_handler *h, void *payload, uint32_t len, uint32_t src)
{
	if (!h || !payload || len < 4) {
		DMS_PRINT("params sanity check failed.");
		return -2;
	}
	// Trailing bytes that make no whole identifier are ignored: a len of 10 gives 2.
	uint32_t count = len / 4;
	const auto *bytes = static_cast<const unsigned char *>(payload);
	// The whole list is checked before the table is touched, so a bad message leaves the sender's
	// earlier entry as it was. memcpy spares the payload any alignment requirement.
	for (uint32_t i = 0; i < count; i++) {
		uint32_t mid;
		std::memcpy(&mid, bytes + 4 * i, 4);
		if (mid == 0) {
			DMS_PRINT("dms_advertise_cb():Add neighbor failed, invalid format.\n");
			return -8;
		}
	}
	auto *mids = static_cast<uint32_t *>(std::malloc(sizeof(uint32_t) * count));
	if (!mids)
		return -4;
	std::memcpy(mids, bytes, sizeof(uint32_t) * count);
	dms::BusLock lock(h->mutex);
	dms_neighbor *n = find_neighbor(h, src);
	if (n) {
		// Each advertise replaces the sender's list; nothing is merged.
		std::free(n->mids);
	} else {
		n = static_cast<dms_neighbor *>(std::malloc(sizeof(dms_neighbor)));
		if (!n) {
			std::free(mids);
			return -4;
		}
		n->id = src;
		list_add(&n->link, &h->neighbors);
		h->neighbor_count++;
	}
	n->mids = mids;
	n->mid_count = count;
	return 0;
}

int dms_probe_cb(dms_handler *h, void *, uint32_t, uint32_t src)
{
	if (!h) {
		DMS_PRINT("params sanity check failed.");
		return -2;
	}
	uint32_t count, *mids;
	if (collect_mids(h, &mids, &count, routed_mid) < 0) {
		DMS_PRINT("dms_probe_cb():Send failed, no memory.\n");
		return -4;
	}
	int rc = 0;
	// With no routed identifier the probe goes unanswered. Otherwise the answer goes to the
	// prober's port alone, with group mask 0.
	if (count) {
		dms::BusLock lock(h->mutex);
		rc = dms_clear_and_send(h, h->fd, DMS_TX_MSG(h), DMS_MID_ADVERTISE, mids, count * 4,
					src, 0);
	}
	if (rc < 0)
		DMS_PRINT("msg mid(%d) mlen(%d) send failed\n", DMS_MID_ADVERTISE, int(count * 4));
	// Freed on the failure path too.
	std::free(mids);
	return rc;
}

int dms_delete_neighbor(dms_handler *h, void *, uint32_t, uint32_t src)
{
	if (!h) {
		DMS_PRINT("params sanity check failed\n");
		return -2;
	}
	dms::BusLock lock(h->mutex);
	dms_neighbor *n = find_neighbor(h, src);
	if (!n)
		return -1;
	dms_drop_neighbor(h, n);
	return 0;
}

void dms_drop_neighbor(dms_handler *h, dms_neighbor *n)
{
	list_del(&n->link);
	h->neighbor_count--;
	std::free(n->mids);
	std::free(n);
}

// Returns 1 when listed, else 0. The lock matters because dms_advertise_cb frees and replaces
// mids.
int dms_neighbor_find_mid(const dms_neighbor *n, uint32_t mid)
{
	if (!n || mid == 0) {
		DMS_PRINT("dms_neighbor_find_mid: params sanity check failed\n");
		return 0;
	}
	for (uint32_t i = 0; i < n->mid_count; i++)
		if (n->mids[i] == mid)
			return 1;
	return 0;
}

} // namespace dms
