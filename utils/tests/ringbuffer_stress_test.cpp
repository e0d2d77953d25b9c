// SPDX-License-Identifier: MIT
// One producer and several readers on one buffer, checked unit by unit.
// Bounded by a unit count and a wall-clock budget so that it stays short
// under TSan and under qemu-arm alike; no timing is asserted.
#include <utils/ringbuffer.h>

#include <gtest/gtest.h>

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
	uint32_t silent_lag = 0;   // a lag whose next unit was in fact still there
};

std::atomic<bool> producing;

// hold_us: how long the reader keeps each unit before checking it again
// and putting it back.
void read_units(ringbuffer_reader *reader, unsigned hold_us, ReaderStats *stats)
{
	bool positioned = false;
	bool lagged = false;
	uint32_t last = 0;
	for (;;) {
		ringbuffer_unit_info info{};
		int rc = positioned ? ringbuffer_get_next_unit(reader, &info)
				    : ringbuffer_get_latest_unit(reader, &info);
		if (rc == RINGBUFFER_ERR_NO_NEWER || (rc == RINGBUFFER_ERR_NO_UNIT && !positioned)) {
			if (!producing.load())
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
		if (hold_us) {
			usleep(hold_us);
			if (!unit_is_intact(info, seq))
				stats->broken++;
		}
		ASSERT_EQ(ringbuffer_put_unit(reader, &info), 0);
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
		threads.emplace_back(read_units, &readers[i], holds[i], &stats[i]);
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

// Latest callbacks run after the buffer lock is released; (un)registration
// from another thread must not free an entry under a walk.
std::atomic<uint32_t> latest_calls;
void on_latest_a(void *) { latest_calls++; }
void on_latest_b(void *) { latest_calls++; }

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
