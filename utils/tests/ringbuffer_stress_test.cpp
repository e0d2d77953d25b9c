// SPDX-License-Identifier: MIT
// One producer and several readers on one buffer, checked unit by unit.
// Bounded by a unit count and a wall-clock budget so that it stays short
// under TSan and under qemu-arm alike; no timing is asserted.
#include <utils/ringbuffer.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int32_t kKey = 515;
constexpr uint32_t kUnits = 20000;
constexpr auto kBudget = std::chrono::seconds(4);
constexpr uint32_t kHeader = 12; // seq, length, checksum

uint32_t xorshift(uint32_t &state)
{
	state ^= state << 13;
	state ^= state >> 17;
	state ^= state << 5;
	return state;
}

uint8_t pattern(uint32_t seq, uint32_t i)
{
	return static_cast<uint8_t>(seq * 131u + i * 7u);
}

uint32_t fnv1a(const uint8_t *p, uint32_t n)
{
	uint32_t h = 2166136261u;
	for (uint32_t i = 0; i < n; i++)
		h = (h ^ p[i]) * 16777619u;
	return h;
}

void write_unit(uint8_t *p, uint32_t seq, uint32_t len)
{
	for (uint32_t i = kHeader; i < len; i++)
		p[i] = pattern(seq, i);
	uint32_t header[3] = {seq, len, fnv1a(p + kHeader, len - kHeader)};
	std::memcpy(p, header, sizeof(header));
}

// True when the unit is whole and is the unit numbered seq.
bool unit_is_intact(const ringbuffer_unit_info &info, uint32_t seq)
{
	if (info.length < kHeader)
		return false;
	uint32_t header[3];
	std::memcpy(header, info.addr, sizeof(header));
	if (header[0] != seq || header[1] != info.length ||
	    header[2] != fnv1a(info.addr + kHeader, info.length - kHeader))
		return false;
	for (uint32_t i = kHeader; i < info.length; i++)
		if (info.addr[i] != pattern(seq, i))
			return false;
	return true;
}

struct ReaderStats {
	uint32_t units = 0;
	uint32_t lags = 0;
	uint32_t broken = 0;       // torn, overwritten or mislabelled while held
	uint32_t out_of_order = 0; // next not last + 1, or latest going back
};

std::atomic<bool> producing;
std::atomic<uint32_t> units_pushed;

// How long a reader keeps each unit before checking it again and putting it
// back: hold_us microseconds, or until the producer has pushed hold_pushes
// further units (at most a second, should the producer stall).
struct Hold {
	unsigned hold_us = 0;
	uint32_t hold_pushes = 0;
	std::atomic<uint32_t> *progress = nullptr; // the last unit put back
};

void keep(const Hold &hold, uint32_t seq)
{
	if (hold.hold_us)
		usleep(hold.hold_us);
	auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
	while (hold.hold_pushes && units_pushed.load() < seq + hold.hold_pushes &&
	       producing.load() && std::chrono::steady_clock::now() < give_up)
		sched_yield();
}

void read_units(ringbuffer_reader *reader, Hold hold, ReaderStats *stats)
{
	bool positioned = false;
	bool lagged = false;
	uint32_t last = 0;
	for (;;) {
		// Seen before the fetch: once the producer had stopped, this
		// fetch finds every unit it pushed. Seen only after a fetch that
		// found nothing, its last units could have come in between.
		bool stopped = !producing.load();
		ringbuffer_unit_info info{};
		int rc = positioned ? ringbuffer_get_next_unit(reader, &info)
				    : ringbuffer_get_latest_unit(reader, &info);
		if (rc == RINGBUFFER_ERR_NO_NEWER ||
		    (rc == RINGBUFFER_ERR_NO_UNIT && !positioned)) {
			if (stopped)
				return;
			sched_yield();
			continue;
		}
		if (rc == RINGBUFFER_ERR_NO_UNIT) {
			stats->lags++;
			positioned = false;
			lagged = true;
			continue;
		}
		ASSERT_EQ(rc, 0);
		uint32_t seq = reader->seq;
		if (positioned ? seq != last + 1 : (lagged ? seq <= last + 1 : seq < last))
			stats->out_of_order++;
		if (!unit_is_intact(info, seq))
			stats->broken++;
		if (hold.hold_us || hold.hold_pushes) {
			keep(hold, seq);
			if (!unit_is_intact(info, seq))
				stats->broken++;
		}
		ASSERT_EQ(ringbuffer_put_unit(reader, &info), 0);
		if (hold.progress)
			hold.progress->store(seq);
		stats->units++;
		last = seq;
		positioned = true;
		lagged = false;
	}
}

TEST(RingStress, ReadersSeeWholeUnitsInOrderAndEveryLagReported)
{
	ringbuffer *rb = ringbuffer_create(kKey, 16 * 1024, 32);
	ASSERT_NE(rb, nullptr);
	const unsigned holds[] = {300, 0, 0, 0, 5, 20}; // the first is the slow one
	constexpr size_t kReaders = sizeof(holds) / sizeof(holds[0]);
	ringbuffer_reader readers[kReaders];
	ReaderStats stats[kReaders];
	producing = true;
	std::vector<std::thread> threads;
	for (size_t i = 0; i < kReaders; i++) {
		ASSERT_EQ(ringbuffer_attach(kKey, &readers[i]), 0);
		Hold hold;
		hold.hold_us = holds[i];
		threads.emplace_back(read_units, &readers[i], hold, &stats[i]);
	}

	uint32_t rng = 0x9e3779b9u, stalls = 0, pushed = 0;
	auto deadline = std::chrono::steady_clock::now() + kBudget;
	while (pushed < kUnits && std::chrono::steady_clock::now() < deadline) {
		uint32_t reserved = kHeader + xorshift(rng) % 2048;
		uint32_t written = reserved - xorshift(rng) % (reserved - kHeader + 1) / 4;
		ringbuffer_wbuf w{};
		int rc = ringbuffer_get_empty_buffer(rb, reserved, &w);
		if (rc == RINGBUFFER_ERR_NO_SPACE) {
			stalls++;
			sched_yield();
			continue;
		}
		ASSERT_EQ(rc, 0);
		write_unit(w.addr, pushed + 1, written);
		w.length = written;
		ringbuffer_push_unit(rb, &w);
		pushed++;
	}
	producing = false;
	for (auto &t : threads)
		t.join();
	ringbuffer_destroy(rb);

	for (size_t i = 0; i < kReaders; i++) {
		SCOPED_TRACE(i);
		EXPECT_GT(stats[i].units, 0u);
		EXPECT_EQ(stats[i].broken, 0u);
		EXPECT_EQ(stats[i].out_of_order, 0u);
		ringbuffer_detach(&readers[i]);
		std::printf("reader %zu (hold %u us): %u units, %u lags\n", i, holds[i],
			    stats[i].units, stats[i].lags);
	}
	std::printf("producer: %u units, %u reservations refused\n", pushed, stalls);
	EXPECT_GT(pushed, 0u);
}

// One reader is steadily slower than the producer: it keeps each unit
// until two laps of slots have been pushed. The producer goes on around the
// held units without a refusal and at many times the slow reader's rate; it
// stays within half a lap of the fast readers only so that they can never
// fall behind, whatever the scheduler does.
TEST(RingStress, SlowReaderLagsAndResyncsWhileFastReadersLoseNothing)
{
	constexpr uint32_t kSlots = 16, kPushes = 3000;
	ringbuffer *rb = ringbuffer_create(kKey, 64 * 1024, kSlots);
	ASSERT_NE(rb, nullptr);
	constexpr size_t kFast = 3;
	ringbuffer_reader readers[kFast + 1];
	ReaderStats stats[kFast + 1];
	std::atomic<uint32_t> progress[kFast + 1] = {};
	producing = true;
	units_pushed = 0;
	std::vector<std::thread> threads;
	for (size_t i = 0; i <= kFast; i++) {
		ASSERT_EQ(ringbuffer_attach(kKey, &readers[i]), 0);
		Hold hold;
		hold.progress = &progress[i];
		hold.hold_pushes = i == kFast ? 2 * kSlots : 0;
		threads.emplace_back(read_units, &readers[i], hold, &stats[i]);
	}
	auto slowest_fast = [&] {
		uint32_t least = UINT32_MAX;
		for (size_t i = 0; i < kFast; i++)
			least = std::min(least, progress[i].load());
		return least;
	};

	uint32_t rng = 0x2545f491u, refused = 0, pushed = 0;
	auto deadline = std::chrono::steady_clock::now() + kBudget;
	while (pushed < kPushes && std::chrono::steady_clock::now() < deadline) {
		if (pushed >= kSlots / 2 && pushed - slowest_fast() >= kSlots / 2) {
			sched_yield();
			continue;
		}
		uint32_t len = kHeader + xorshift(rng) % 1024;
		ringbuffer_wbuf w{};
		int rc = ringbuffer_get_empty_buffer(rb, len, &w);
		if (rc != 0) {
			refused++;
			sched_yield();
			continue;
		}
		write_unit(w.addr, pushed + 1, len);
		ringbuffer_push_unit(rb, &w);
		units_pushed = ++pushed;
	}
	producing = false;
	for (auto &t : threads)
		t.join();
	ringbuffer_destroy(rb);
	for (auto &reader : readers)
		ringbuffer_detach(&reader);

	std::printf("producer: %u units, %u refused; slow reader: %u units, %u lags\n", pushed,
		    refused, stats[kFast].units, stats[kFast].lags);
	EXPECT_EQ(refused, 0u);
	EXPECT_GT(pushed, 4 * kSlots);
	for (size_t i = 0; i <= kFast; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(stats[i].broken, 0u);
		EXPECT_EQ(stats[i].out_of_order, 0u);
	}
	for (size_t i = 0; i < kFast; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(stats[i].lags, 0u);
		EXPECT_EQ(progress[i].load(), pushed) << "a fast reader missed the last units";
	}
	const ReaderStats &slow = stats[kFast];
	EXPECT_GT(slow.units, 1u);
	EXPECT_GE(2 * slow.lags, slow.units) << "two laps behind, most units should follow a lag";
	EXPECT_GE(pushed, 4 * slow.units) << "the producer fell to the slow reader's rate";
}

// Latest callbacks run after the buffer lock is released; (un)registration
// from another thread must not free an entry under a walk.
std::atomic<uint32_t> latest_calls;
void on_latest_a(void *)
{
	latest_calls++;
}
void on_latest_b(void *)
{
	latest_calls++;
}

TEST(RingStress, LatestCallbacksWhileRegistrationsChange)
{
	// One slot: every reservation withdraws the newest unit, so readers
	// keep finding no unit and walking the latest list.
	ringbuffer *rb = ringbuffer_create(kKey, 4096, 1);
	ASSERT_NE(rb, nullptr);
	ASSERT_EQ(ringbuffer_register_latest_cb(rb, on_latest_a, nullptr), 0);
	producing = true;
	std::vector<std::thread> threads;
	ringbuffer_reader readers[3];
	for (auto &reader : readers) {
		ASSERT_EQ(ringbuffer_attach(kKey, &reader), 0);
		threads.emplace_back([&reader] {
			ringbuffer_unit_info info{};
			while (producing.load())
				if (ringbuffer_get_latest_unit(&reader, &info) == 0)
					ringbuffer_put_unit(&reader, &info);
		});
	}
	threads.emplace_back([rb] {
		while (producing.load()) {
			ringbuffer_register_latest_cb(rb, on_latest_b, nullptr);
			ringbuffer_unregister_latest_cb(rb, on_latest_b);
			ringbuffer_unregister_latest_cb(rb, on_latest_a);
			ringbuffer_register_latest_cb(rb, on_latest_a, nullptr);
		}
	});
	auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
	for (int i = 0; i < 5000 && std::chrono::steady_clock::now() < deadline; i++) {
		ringbuffer_wbuf w{};
		if (ringbuffer_get_empty_buffer(rb, 64, &w) != 0) {
			sched_yield();
			continue;
		}
		sched_yield(); // readers meet the withdrawn newest unit here
		ringbuffer_push_unit(rb, &w);
	}
	producing = false;
	for (auto &t : threads)
		t.join();
	std::printf("latest callbacks run: %u\n", latest_calls.load());
	ringbuffer_destroy(rb);
	for (auto &reader : readers)
		ringbuffer_detach(&reader);
}

} // namespace
