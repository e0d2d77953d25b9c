// SPDX-License-Identifier: MIT
// Ring buffer API sequences from the input, one producer and three readers
// on one thread, against a model: every fetched unit has the bytes and
// length its push gave it and keeps them until it is put back, a reservation
// is the lowest free region at or after the natural start (else from 0),
// and "no space" comes only when no region is free or every slot is held.
//
// Input: two bytes of set-up (area size, slot count), then one operation per
// byte with its arguments taken from the bytes after it.
#include <utils/ringbuffer.h>

#include "fuzz_util.h"

#include <cstdint>
#include <cstdlib>
#include <map>
#include <vector>

namespace {

using fuzz_util::check;
using fuzz_util::Input;

constexpr int32_t kKey = 77;
constexpr int kReaders = 3;

uint8_t pattern(uint32_t seq, uint32_t i)
{
	return static_cast<uint8_t>(seq * 131u + i * 7u + (i >> 8));
}

struct Pushed {
	uint32_t offset, length;
};

struct Fetch {
	ringbuffer_unit_info info;
	uint32_t seq;
};

struct Reader {
	ringbuffer_reader rec{};
	bool attached = false;
	bool positioned = false; // has fetched at least once since attaching
	std::vector<Fetch> held;
};

int push_calls, latest_calls;
void on_push(void *)
{
	push_calls++;
}
void on_latest(void *)
{
	latest_calls++;
}

struct Model {
	ringbuffer *rb = nullptr;
	uint8_t *base = nullptr; // the byte area, learnt from the first reservation
	uint32_t size = 0, count = 0;
	uint32_t newest_seq = 0, newest_end = 0; // end: where the next region naturally starts
	uint32_t newest_slot = 0;
	bool destroyed = false;
	bool push_registered = false, latest_registered = false;
	std::map<uint32_t, Pushed> pushed; // by sequence number
	std::vector<uint32_t> slot_holds;
	Reader readers[kReaders];

	uint32_t offset_of(const Fetch &f) const
	{
		return static_cast<uint32_t>(f.info.addr - base);
	}

	bool held_overlap(uint32_t start, uint32_t end) const
	{
		for (const Reader &r : readers)
			for (const Fetch &f : r.held)
				if (f.info.length && offset_of(f) + f.info.length > start &&
				    offset_of(f) < end)
					return true;
		return false;
	}

	// The lowest start >= from where len bytes fit clear of held units, or
	// UINT32_MAX. Candidates: from itself and the end of every held unit.
	uint32_t lowest_free(uint32_t from, uint32_t len) const
	{
		std::vector<uint32_t> candidates{from};
		for (const Reader &r : readers)
			for (const Fetch &f : r.held)
				candidates.push_back(offset_of(f) + f.info.length);
		uint32_t best = UINT32_MAX;
		for (uint32_t s : candidates)
			if (s >= from && s <= size - len && s < best && !held_overlap(s, s + len))
				best = s;
		return best;
	}

	void verify(const Fetch &f) const
	{
		auto it = pushed.find(f.seq);
		check(it != pushed.end());
		check(f.info.length == it->second.length);
		check(f.info.addr == base + it->second.offset);
		for (uint32_t i = 0; i < f.info.length; i++)
			check(f.info.addr[i] == pattern(f.seq, i));
	}

	void reserve(Input &in, bool push)
	{
		const uint32_t len = in.word() % (size + 8);
		const uint8_t shorten = in.byte();
		ringbuffer_wbuf w{};
		const int rc = ringbuffer_get_empty_buffer(rb, len, &w);
		if (len == 0) {
			check(rc == RINGBUFFER_ERR_PARAM);
			return;
		}
		// The push fills the first slot after the newest one that no
		// reader holds (the newest's own last).
		uint32_t reused = count;
		for (uint32_t k = 1; k <= count && reused == count; k++)
			if (slot_holds[(newest_slot + k) % count] == 0)
				reused = (newest_slot + k) % count;
		if (len > size || reused == count) {
			check(rc == RINGBUFFER_ERR_NO_SPACE);
			return;
		}
		if (!base && rc == 0)
			base = w.addr - w.offset;
		uint32_t want = base ? lowest_free(newest_end % size, len) : 0;
		if (want == UINT32_MAX && base)
			want = lowest_free(0, len);
		if (want == UINT32_MAX) {
			check(rc == RINGBUFFER_ERR_NO_SPACE);
			return;
		}
		check(rc == 0 && w.offset == want && w.length == len && w.addr == base + want);
		if (!push)
			return;
		const uint32_t seq = (newest_seq + 1) % 0x7FFFFFFFu;
		w.length = len - (shorten % 4 == 0 ? shorten / 4 % (len + 1) : 0);
		for (uint32_t i = 0; i < w.length; i++)
			w.addr[i] = pattern(seq, i);
		const int calls = push_calls;
		ringbuffer_push_unit(rb, &w);
		check(push_calls - calls == (push_registered ? 1 : 0));
		newest_seq = seq;
		newest_end = w.offset + w.length;
		newest_slot = reused;
		pushed[seq] = {w.offset, w.length};
	}

	void fetch(Reader &r, uint8_t kind)
	{
		if (!r.attached)
			return;
		const uint32_t before = r.rec.seq;
		const int latest = latest_calls;
		Fetch f{};
		int rc;
		if (kind == 0)
			rc = ringbuffer_get_latest_unit(&r.rec, &f.info);
		else if (kind == 1)
			rc = ringbuffer_get_next_unit(&r.rec, &f.info);
		else
			rc = ringbuffer_get_current_unit(&r.rec, &f.info);
		if (destroyed) {
			check(rc == RINGBUFFER_ERR_DESTROYED);
			return;
		}
		check(latest_calls - latest ==
		      (kind == 0 && rc == RINGBUFFER_ERR_NO_UNIT && latest_registered ? 1 : 0));
		if (kind == 1 && r.positioned && before == newest_seq)
			check(rc == RINGBUFFER_ERR_NO_NEWER);
		if (rc != 0) {
			check(rc == RINGBUFFER_ERR_NO_UNIT || rc == RINGBUFFER_ERR_NO_NEWER);
			return;
		}
		f.seq = r.rec.seq;
		if (kind == 0)
			check(f.seq == newest_seq);
		else if (kind == 1)
			check(f.seq == (before + 1) % 0x7FFFFFFFu);
		else
			check(f.seq == before);
		check(f.info.index < count);
		verify(f);
		r.positioned = true;
		r.held.push_back(f);
		slot_holds[f.info.index]++;
	}

	void put(Reader &r, uint8_t which)
	{
		if (!r.attached)
			return;
		if (r.held.empty()) {
			// A slot out of range, or one that nobody holds, is refused.
			ringbuffer_unit_info bogus{};
			bogus.index = static_cast<uint16_t>(which % 2 ? count : which % count);
			if (bogus.index == count || slot_holds[bogus.index] == 0)
				check(ringbuffer_put_unit(&r.rec, &bogus) == RINGBUFFER_ERR_PARAM);
			return;
		}
		const size_t i = which % r.held.size();
		verify(r.held[i]);
		check(ringbuffer_put_unit(&r.rec, &r.held[i].info) == 0);
		slot_holds[r.held[i].info.index]--;
		r.held.erase(r.held.begin() + static_cast<long>(i));
	}

	void put_all(Reader &r)
	{
		while (!r.held.empty())
			put(r, 0);
	}

	void attach(Reader &r)
	{
		if (r.attached) {
			put_all(r);
			ringbuffer_detach(&r.rec);
			r.attached = false;
			return;
		}
		const int rc = ringbuffer_attach(kKey, &r.rec);
		check(rc == (destroyed ? -1 : 0));
		r.attached = rc == 0;
		r.positioned = false;
	}
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	Input in{data, size};
	Model m;
	m.size = 1 + in.byte() * 8u;
	m.count = 1 + in.byte() % 16;
	m.newest_slot = m.count - 1;
	m.slot_holds.assign(m.count + 1, 0);
	m.rb = ringbuffer_create(kKey, m.size, m.count);
	check(m.rb != nullptr);
	check(ringbuffer_create(kKey, 16, 1) == nullptr);
	push_calls = latest_calls = 0;
	for (int op = 0; op < 512 && !in.empty(); op++) {
		const uint8_t code = in.byte();
		Reader &r = m.readers[code >> 6 & 3 ? (code >> 6) - 1 : 0];
		switch (code & 15) {
		case 0:
		case 1:
		case 2:
		case 3:
			if (!m.destroyed)
				m.reserve(in, true);
			break;
		case 4:
			if (!m.destroyed)
				m.reserve(in, false);
			break;
		case 5:
		case 6:
		case 7:
		case 8:
			m.fetch(r, static_cast<uint8_t>((code & 15) == 5   ? 0
							: (code & 15) == 8 ? 2
									   : 1));
			break;
		case 9:
		case 10:
			m.put(r, in.byte());
			break;
		case 11:
			m.attach(r);
			break;
		case 12:
			if (!m.destroyed) {
				const bool on = code & 16;
				ringbuffer_cb_fn fn = code & 32 ? on_latest : on_push;
				bool &registered =
					code & 32 ? m.latest_registered : m.push_registered;
				if (on) {
					// A second registration of the same function fails, whatever its arg.
					const int first = code & 32 ? ringbuffer_register_latest_cb(
									      m.rb, fn, nullptr)
								    : ringbuffer_register_push_cb(
									      m.rb, fn, nullptr);
					const int again =
						code & 32
							? ringbuffer_register_latest_cb(m.rb, fn,
											&m)
							: ringbuffer_register_push_cb(m.rb, fn, &m);
					check(first == (registered ? -1 : 0) && again == -1);
					registered = true;
				} else {
					const int rc =
						code & 32
							? ringbuffer_unregister_latest_cb(m.rb, fn)
							: ringbuffer_unregister_push_cb(m.rb, fn);
					check(rc == (registered ? 0 : -1));
					registered = false;
				}
			}
			break;
		case 13:
			if (!m.destroyed) {
				ringbuffer_destroy(m.rb);
				m.destroyed = true;
			}
			break;
		default:
			for (Reader &each : m.readers)
				for (const Fetch &f : each.held)
					m.verify(f);
			break;
		}
	}
	for (Reader &r : m.readers)
		if (r.attached) {
			m.put_all(r);
			ringbuffer_detach(&r.rec);
		}
	if (!m.destroyed)
		ringbuffer_destroy(m.rb);
	return 0;
}
