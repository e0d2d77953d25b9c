// SPDX-License-Identifier: MIT
// The ring buffer at work: a 20 ms timer on the loop publishes time-stamped
// frames in place; three reader threads take them by pointer at their own
// pace. The slow one falls behind, is told so, and resynchronises on the
// newest frame. Destroying the buffer ends the readers.
#include "demo.h"

#include <utils/inetd.h>
#include <utils/ringbuffer.h>
#include <utils/time.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace {

constexpr int32_t kKey = 40;
constexpr uint32_t kFrames = 50;

struct FrameHeader {
	uint32_t number;
	uint64_t pushed_us;
};

struct ReaderRole {
	const char *name;
	unsigned work_ms; // time spent on each frame while holding it
	uint32_t frames = 0;
	uint32_t lags = 0;
	uint32_t missed = 0;
	uint64_t latency_us = 0; // summed from push to fetch
};

ReaderRole roles[] = {{"live", 0}, {"recorder", 8}, {"analyser", 70}};

ringbuffer *rb;
int timer_id = -1;
uint32_t published;
uint32_t refused;

// Readers sleep until the push callback counts a new frame.
std::mutex mutex;
std::condition_variable cond;
uint32_t pushes;
bool producer_done;

void on_push(void *)
{
	{
		std::lock_guard<std::mutex> guard(mutex);
		pushes++;
	}
	cond.notify_all();
}

void on_no_latest(void *)
{
	demo_log("latest callback: a reader asked for the newest frame before there was one");
}

void publish_frame(void *)
{
	uint32_t len = 2048 + (published * 1531) % 6144;
	ringbuffer_wbuf w{};
	int rc = ringbuffer_get_empty_buffer(rb, len, &w);
	if (rc != 0) {
		refused++;
		demo_log("producer: no room for a %u-byte frame (%d), frame dropped", len, rc);
	} else {
		FrameHeader h{published + 1, torv_get_us()};
		std::memcpy(w.addr, &h, sizeof(h));
		std::memset(w.addr + sizeof(h), static_cast<int>(h.number), len - sizeof(h));
		ringbuffer_push_unit(rb, &w);
		published++;
		if (published <= 3 || published % 10 == 0)
			demo_log("producer: frame %u, %u bytes at offset %u", h.number, len,
				 w.offset);
	}
	if (published + refused == kFrames) {
		inet_del_timer(timer_id);
		std::lock_guard<std::mutex> guard(mutex);
		producer_done = true;
	}
}

void read_frames(ReaderRole *role)
{
	ringbuffer_reader reader{};
	if (ringbuffer_attach(kKey, &reader) != 0)
		return;
	bool positioned = false;
	uint32_t last = 0;
	for (;;) {
		uint32_t seen;
		{
			std::lock_guard<std::mutex> guard(mutex);
			seen = pushes;
		}
		ringbuffer_unit_info info{};
		int rc = positioned ? ringbuffer_get_next_unit(&reader, &info)
				    : ringbuffer_get_latest_unit(&reader, &info);
		if (rc == RINGBUFFER_ERR_DESTROYED) {
			demo_log("%s: buffer destroyed, detaching", role->name);
			break;
		}
		if (rc == RINGBUFFER_ERR_NO_UNIT && positioned) {
			role->lags++;
			positioned = false;
			continue;
		}
		if (rc != 0) { // nothing new yet
			std::unique_lock<std::mutex> lock(mutex);
			cond.wait_for(lock, std::chrono::milliseconds(50),
				      [&] { return pushes != seen; });
			continue;
		}
		FrameHeader h;
		std::memcpy(&h, info.addr, sizeof(h));
		role->latency_us += torv_get_us() - h.pushed_us;
		if (last && h.number != last + 1) {
			role->missed += h.number - last - 1;
			demo_log("%s: fell behind after frame %u, resynchronised on frame %u",
				 role->name, last, h.number);
		}
		if (role->work_ms)
			usleep(role->work_ms * 1000);
		ringbuffer_put_unit(&reader, &info);
		role->frames++;
		last = h.number;
		positioned = true;
	}
	ringbuffer_detach(&reader);
}

int run_ring()
{
	demo_loop_start();
	rb = ringbuffer_create(kKey, 32 * 1024, 16);
	if (!rb) {
		demo_log("cannot create the ring buffer");
		return 1;
	}
	ringbuffer_register_push_cb(rb, on_push, nullptr);
	ringbuffer_register_latest_cb(rb, on_no_latest, nullptr);
	demo_log("buffer %d: 32 KiB area, 16 slots; %u frames of 2-8 KiB every 20 ms", kKey,
		 kFrames);

	std::thread readers[3];
	for (int i = 0; i < 3; i++) {
		demo_log("%s reader attaches, spends %u ms on each frame", roles[i].name,
			 roles[i].work_ms);
		readers[i] = std::thread(read_frames, &roles[i]);
	}
	usleep(20000); // let the readers attach and ask before the first frame
	timer_id = inet_add_high_precision_timer(publish_frame, nullptr, 20, INET_TIMER_REPEAT);
	if (timer_id < 0) {
		demo_log("cannot add the producer timer");
		return 1;
	}
	{
		std::unique_lock<std::mutex> lock(mutex);
		cond.wait_for(lock, std::chrono::seconds(5), [] { return producer_done; });
	}
	usleep(100000); // the slow reader finishes its frame
	demo_log("producer done: %u frames published, %u dropped; destroying the buffer", published,
		 refused);
	ringbuffer_destroy(rb);
	cond.notify_all();
	for (auto &t : readers)
		t.join();

	bool ok = published > 0;
	for (auto &r : roles) {
		demo_log("%-8s %2u frames, %u lags, %2u frames missed, mean latency %.3f ms",
			 r.name, r.frames, r.lags, r.missed,
			 r.frames ? static_cast<double>(r.latency_us) / r.frames / 1000.0 : 0.0);
		ok = ok && r.frames > 0;
	}
	return ok ? 0 : 1;
}

} // namespace

DEMO_SECTION(40, ring, "zero-copy ring buffer: one producer, three readers", run_ring);
