// SPDX-License-Identifier: MIT
// Keyed, multi-reader, zero-copy ring buffer of variable-length units.
#include <utils/list.h>
#include <utils/ringbuffer.h>

#include "lock.h"

#include <cstdlib>
#include <ctime>
#include <pthread.h>

namespace {

constexpr uint32_t kSeqModulus = 0x7FFFFFFF;
constexpr uint32_t kMaxUnits = 0xFFFF;
constexpr uint16_t kMaxHolds = 0xFFFF;

struct ringbuffer_unit {
	uint16_t valid; // 1 while the slot describes intact, published bytes
	uint16_t holds; // outstanding fetches of this slot
	uint32_t offset;
	uint32_t length;
	uint32_t seq;
	int32_t timestamp;
};

struct ringbuffer_cb {
	list_head link;
	ringbuffer_cb_fn fn;
	void *arg;
};

// A walk of a latest list in progress: unregistration moves next past an
// entry it frees, so callbacks may remove any entry, not only their own.
struct LatestWalk {
	list_head *next;
	LatestWalk *outer;
};

} // namespace

struct ringbuffer {
	list_head link; // in the registry
	uint8_t *data;
	uint32_t size;
	// Guards the slots, newest and both callback lists.
	pthread_mutex_t lock;
	list_head push_cbs;
	list_head latest_cbs;
	int32_t key;
	int32_t attach_count; // registry lock
	uint16_t newest;
	uint16_t unit_count;
	uint16_t alive; // written under the registry lock, read atomically under lock
	// The slot the pending reservation's push fills; only one push per
	// reservation, so a second push of the same region is refused.
	uint16_t reserved_slot;
	bool reserved;
	ringbuffer_unit units[];
};

namespace {

// Lock order: latest_lock, then either the registry lock or one buffer's
// lock; the registry lock and a buffer lock are never held together.

// Registered buffers and their attach counts.
list_head registry = {&registry, &registry};
pthread_mutex_t registry_lock = PTHREAD_MUTEX_INITIALIZER;

// Latest-callback lists are walked after the buffer lock is released, so
// their (un)registration and walks serialise here. Recursive: callbacks may
// call back in.
struct LatestLockTag;
pthread_mutex_t &latest_lock()
{
	return utils::static_recursive_mutex<LatestLockTag>();
}
LatestWalk *latest_walks; // innermost first; latest_lock

bool is_alive(const ringbuffer *rb)
{
	return __atomic_load_n(&rb->alive, __ATOMIC_RELAXED) != 0;
}

ringbuffer *find_registered(int32_t key)
{
	list_head *pos;
	list_for_each(pos, &registry) {
		auto *rb = list_entry(pos, ringbuffer, link);
		if (rb->key == key)
			return rb;
	}
	return nullptr;
}

void free_callbacks(list_head *list)
{
	list_head *pos, *next;
	list_for_each_safe(pos, next, list)
		std::free(list_entry(pos, ringbuffer_cb, link));
}

void release(ringbuffer *rb)
{
	free_callbacks(&rb->push_cbs);
	free_callbacks(&rb->latest_cbs);
	pthread_mutex_destroy(&rb->lock);
	std::free(rb->data);
	std::free(rb);
}

// Ends one attachment; the last one of a destroyed buffer releases it.
void detach_buffer(ringbuffer *rb)
{
	utils::Lock guard(registry_lock);
	if (--rb->attach_count == 0 && !is_alive(rb))
		release(rb);
}

uint16_t slot_after(const ringbuffer *rb, uint16_t slot)
{
	return static_cast<uint16_t>((slot + 1u) % rb->unit_count);
}

uint32_t seq_after(uint32_t seq)
{
	return (seq + 1) % kSeqModulus;
}

// The slot the next push fills: the first after the newest that no reader
// holds (the newest itself last). Held slots are passed over so that their
// units stay intact while the producer goes on; false when every slot is held.
bool free_slot_after_newest(const ringbuffer *rb, uint16_t *slot)
{
	uint16_t candidate = rb->newest;
	for (uint32_t n = 0; n < rb->unit_count; n++) {
		candidate = slot_after(rb, candidate);
		if (rb->units[candidate].holds == 0) {
			*slot = candidate;
			return true;
		}
	}
	return false;
}

// Half-open ranges; a unit of length 0 covers no bytes.
bool overlaps(const ringbuffer_unit &u, uint32_t start, uint32_t end)
{
	return u.length > 0 && u.offset + u.length > start && u.offset < end;
}

const ringbuffer_unit *first_held_overlap(const ringbuffer *rb, uint32_t start, uint32_t end)
{
	for (uint32_t i = 0; i < rb->unit_count; i++) {
		const ringbuffer_unit &u = rb->units[i];
		if (u.valid && u.holds && overlaps(u, start, end))
			return &u;
	}
	return nullptr;
}

// Held units are never covered, except an empty one, which has no bytes to
// lose and stays valid.
void invalidate_covered(ringbuffer *rb, uint32_t start, uint32_t end)
{
	for (uint32_t i = 0; i < rb->unit_count; i++) {
		ringbuffer_unit &u = rb->units[i];
		if (u.holds)
			continue;
		if (overlaps(u, start, end) ||
		    (u.length == 0 && u.offset >= start && u.offset <= end))
			u.valid = 0;
	}
}

// Counts one fetch of slot into info; false when the hold count is full.
bool hold(ringbuffer *rb, uint16_t slot, ringbuffer_unit_info *info)
{
	ringbuffer_unit &u = rb->units[slot];
	if (u.holds == kMaxHolds)
		return false;
	u.holds++;
	info->length = u.length;
	info->addr = rb->data + u.offset;
	info->timestamp = u.timestamp;
	info->index = slot;
	return true;
}

// The walk counts as an attachment: a callback that destroys the buffer and
// detaches its last reader leaves the memory to the end of the walk.
void run_latest_callbacks(ringbuffer *rb)
{
	utils::Lock guard(latest_lock());
	{
		utils::Lock registry_guard(registry_lock);
		rb->attach_count++;
	}
	LatestWalk walk{nullptr, latest_walks};
	latest_walks = &walk;
	for (list_head *pos = rb->latest_cbs.next; pos != &rb->latest_cbs; pos = walk.next) {
		walk.next = pos->next;
		auto *cb = list_entry(pos, ringbuffer_cb, link);
		cb->fn(cb->arg);
	}
	latest_walks = walk.outer;
	detach_buffer(rb);
}

int register_callback(ringbuffer *rb, list_head *list, ringbuffer_cb_fn fn, void *arg)
{
	utils::Lock guard(rb->lock);
	list_head *pos;
	list_for_each(pos, list)
		if (list_entry(pos, ringbuffer_cb, link)->fn == fn)
			return -1;
	auto *cb = static_cast<ringbuffer_cb *>(std::malloc(sizeof(ringbuffer_cb)));
	if (!cb)
		return -1;
	cb->fn = fn;
	cb->arg = arg;
	list_add(&cb->link, list);
	return 0;
}

// latest_lock must be held when list is a latest list (walks may point at it).
int unregister_callback(ringbuffer *rb, list_head *list, ringbuffer_cb_fn fn, bool walked)
{
	utils::Lock guard(rb->lock);
	list_head *pos;
	list_for_each(pos, list) {
		auto *cb = list_entry(pos, ringbuffer_cb, link);
		if (cb->fn != fn)
			continue;
		for (LatestWalk *w = walked ? latest_walks : nullptr; w; w = w->outer)
			if (w->next == pos)
				w->next = pos->next;
		list_del(pos);
		std::free(cb);
		return 0;
	}
	return -1;
}

// Where the unit after the reader's lies. The push that made it filled the
// first slot after the reader's that was not held then; the slots passed
// over held older units then, and may hold newer ones since (released and
// reused while the wanted unit still stands further on). So the search
// steps over every other number and stops at the wanted one, or at a slot
// that never held a unit (its number is the reader's own, 0 at attach).
// Numbers are unique among the slots: a wanted unit that is not found was
// overwritten, and the reader fell behind.
bool find_next(const ringbuffer *rb, const ringbuffer_reader *reader, uint16_t *slot)
{
	uint32_t want = seq_after(reader->seq);
	uint16_t candidate = reader->index;
	for (uint32_t n = 0; n < rb->unit_count; n++) {
		candidate = slot_after(rb, candidate);
		const ringbuffer_unit &u = rb->units[candidate];
		if (u.seq == want) {
			*slot = candidate;
			return true;
		}
		if (u.seq == reader->seq)
			return false;
	}
	return false;
}

// The next or current fetch: the slot must hold the unit numbered seq.
int fetch_numbered(ringbuffer_reader *reader, ringbuffer_unit_info *info, bool next)
{
	if (!reader || !info || !reader->rb)
		return RINGBUFFER_ERR_PARAM;
	ringbuffer *rb = reader->rb;
	utils::Lock guard(rb->lock);
	if (!is_alive(rb))
		return RINGBUFFER_ERR_DESTROYED;
	if (reader->index >= rb->unit_count)
		return RINGBUFFER_ERR_PARAM;
	uint16_t slot = reader->index;
	uint32_t seq = reader->seq;
	if (next) {
		if (seq == rb->units[rb->newest].seq)
			return RINGBUFFER_ERR_NO_NEWER;
		if (!find_next(rb, reader, &slot))
			return RINGBUFFER_ERR_NO_UNIT;
		seq = seq_after(seq);
	}
	const ringbuffer_unit &u = rb->units[slot];
	if (u.seq != seq || !u.valid || !hold(rb, slot, info))
		return RINGBUFFER_ERR_NO_UNIT;
	reader->seq = seq;
	reader->index = slot;
	return 0;
}

} // namespace

ringbuffer *ringbuffer_create(int32_t key, uint32_t size, uint32_t count)
{
	if (size == 0 || count == 0 || count > kMaxUnits)
		return nullptr;
	utils::Lock guard(registry_lock);
	if (find_registered(key))
		return nullptr;
	auto *rb = static_cast<ringbuffer *>(
		std::calloc(1, sizeof(ringbuffer) + count * sizeof(ringbuffer_unit)));
	auto *data = static_cast<uint8_t *>(std::calloc(1, size));
	if (!rb || !data || pthread_mutex_init(&rb->lock, nullptr) != 0) {
		std::free(data);
		std::free(rb);
		return nullptr;
	}
	rb->data = data;
	rb->size = size;
	rb->key = key;
	rb->unit_count = static_cast<uint16_t>(count);
	rb->newest = static_cast<uint16_t>(count - 1);
	rb->units[count - 1].offset = size; // the first region starts at size mod size = 0
	rb->alive = 1;
	INIT_LIST_HEAD(&rb->push_cbs);
	INIT_LIST_HEAD(&rb->latest_cbs);
	list_add(&rb->link, &registry);
	return rb;
}

void ringbuffer_destroy(ringbuffer *rb)
{
	if (!rb)
		return;
	utils::Lock guard(registry_lock);
	__atomic_store_n(&rb->alive, 0, __ATOMIC_RELAXED);
	list_del(&rb->link);
	if (rb->attach_count == 0)
		release(rb);
}

int ringbuffer_get_empty_buffer(ringbuffer *rb, uint32_t len, ringbuffer_wbuf *out)
{
	if (!rb || !out || len == 0)
		return RINGBUFFER_ERR_PARAM;
	if (len > rb->size)
		return RINGBUFFER_ERR_NO_SPACE;
	utils::Lock guard(rb->lock);
	uint16_t reused;
	if (!free_slot_after_newest(rb, &reused))
		return RINGBUFFER_ERR_NO_SPACE;
	const ringbuffer_unit &newest = rb->units[rb->newest];
	uint32_t start = (newest.offset + newest.length) % rb->size;
	bool wrapped = false;
	for (;;) {
		if (rb->size - start < len) {
			if (wrapped)
				return RINGBUFFER_ERR_NO_SPACE;
			wrapped = true;
			start = 0;
		}
		// Each skip moves start strictly forward: the search ends.
		const ringbuffer_unit *held = first_held_overlap(rb, start, start + len);
		if (!held)
			break;
		start = held->offset + held->length;
	}
	invalidate_covered(rb, start, start + len);
	rb->units[reused].valid = 0;
	rb->reserved_slot = reused;
	rb->reserved = true;
	out->addr = rb->data + start;
	out->length = len;
	out->offset = start;
	return 0;
}

void ringbuffer_push_unit(ringbuffer *rb, const ringbuffer_wbuf *wbuf)
{
	if (!rb || !wbuf)
		return;
	// Readers get data + offset: a region outside the area would hand them
	// foreign memory and break the placement arithmetic.
	if (wbuf->offset > rb->size || wbuf->length > rb->size - wbuf->offset)
		return;
	utils::Lock guard(rb->lock);
	// The reservation chose a slot no reader held and withdrew its unit, so
	// no reader can have fetched it since. Without a pending reservation
	// (a second push of the same one, say), the slot could be held.
	if (!rb->reserved)
		return;
	rb->reserved = false;
	uint16_t slot = rb->reserved_slot;
	ringbuffer_unit &u = rb->units[slot];
	u.offset = wbuf->offset;
	u.length = wbuf->length;
	u.valid = 1;
	u.seq = seq_after(rb->units[rb->newest].seq);
	u.timestamp = static_cast<int32_t>(time(nullptr));
	rb->newest = slot;
	list_head *pos;
	list_for_each(pos, &rb->push_cbs) {
		auto *cb = list_entry(pos, ringbuffer_cb, link);
		cb->fn(cb->arg);
	}
}

int ringbuffer_register_push_cb(ringbuffer *rb, ringbuffer_cb_fn fn, void *arg)
{
	if (!rb || !fn)
		return -1;
	return register_callback(rb, &rb->push_cbs, fn, arg);
}

int ringbuffer_register_latest_cb(ringbuffer *rb, ringbuffer_cb_fn fn, void *arg)
{
	if (!rb || !fn)
		return -1;
	utils::Lock guard(latest_lock());
	return register_callback(rb, &rb->latest_cbs, fn, arg);
}

int ringbuffer_unregister_push_cb(ringbuffer *rb, ringbuffer_cb_fn fn)
{
	if (!rb || !fn)
		return -1;
	return unregister_callback(rb, &rb->push_cbs, fn, false);
}

int ringbuffer_unregister_latest_cb(ringbuffer *rb, ringbuffer_cb_fn fn)
{
	if (!rb || !fn)
		return -1;
	utils::Lock guard(latest_lock());
	return unregister_callback(rb, &rb->latest_cbs, fn, true);
}

int ringbuffer_attach(int32_t key, ringbuffer_reader *reader)
{
	if (!reader)
		return RINGBUFFER_ERR_PARAM;
	utils::Lock guard(registry_lock);
	ringbuffer *rb = find_registered(key);
	if (!rb)
		return -1;
	reader->rb = rb;
	reader->seq = 0;
	reader->index = 0;
	rb->attach_count++;
	return 0;
}

void ringbuffer_detach(ringbuffer_reader *reader)
{
	if (!reader || !reader->rb)
		return;
	detach_buffer(reader->rb);
}

int ringbuffer_get_latest_unit(ringbuffer_reader *reader, ringbuffer_unit_info *info)
{
	if (!reader || !info || !reader->rb)
		return RINGBUFFER_ERR_PARAM;
	ringbuffer *rb = reader->rb;
	{
		utils::Lock guard(rb->lock);
		if (!is_alive(rb))
			return RINGBUFFER_ERR_DESTROYED;
		uint16_t slot = rb->newest;
		if (rb->units[slot].valid) {
			if (!hold(rb, slot, info))
				return RINGBUFFER_ERR_NO_UNIT;
			reader->seq = rb->units[slot].seq;
			reader->index = slot;
			return 0;
		}
	}
	run_latest_callbacks(rb);
	return RINGBUFFER_ERR_NO_UNIT;
}

int ringbuffer_get_next_unit(ringbuffer_reader *reader, ringbuffer_unit_info *info)
{
	return fetch_numbered(reader, info, true);
}

int ringbuffer_get_current_unit(ringbuffer_reader *reader, ringbuffer_unit_info *info)
{
	return fetch_numbered(reader, info, false);
}

int ringbuffer_put_unit(ringbuffer_reader *reader, const ringbuffer_unit_info *info)
{
	if (!reader || !info || !reader->rb || info->index >= reader->rb->unit_count)
		return RINGBUFFER_ERR_PARAM;
	ringbuffer *rb = reader->rb;
	utils::Lock guard(rb->lock);
	ringbuffer_unit &u = rb->units[info->index];
	// A put with no outstanding fetch would wrap the count and pin the slot.
	if (u.holds == 0)
		return RINGBUFFER_ERR_PARAM;
	u.holds--;
	return 0;
}
