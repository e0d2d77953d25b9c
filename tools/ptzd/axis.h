// SPDX-License-Identifier: MIT
// One axis of the head: its device and a worker thread that owns it. The
// loop thread only queues requests; the worker makes the device calls
// (a stop, and a calibration of a moving axis, wait in the driver until the
// motor has stopped), answers each request, and polls the status of a
// motion it started until the motion ends, then announces the end.
#pragma once

#include "presets.h"
#include "protocol.h"

#include <pthread.h>

namespace ptzd {

// The preset table and its file, shared by the two workers.
struct PresetStore {
	const char *path;
	PresetTable table;
	pthread_mutex_t lock;
};

class Axis {
public:
	// Opens the device; false (errno set) when it cannot be opened.
	bool open_device(int index, const char *path);
	bool present() const { return fd_ >= 0; }
	bool start(PresetStore *presets);
	// From the loop thread: PTZD_OK, or PTZD_ERR_BUSY when the queue is full.
	int post(const Request &request, uint32_t reply_to);
	// Lets the current request finish, ends the worker, closes the device.
	void shut_down();

private:
	struct Job {
		Request request;
		uint32_t reply_to;
	};
	static constexpr unsigned kQueueLen = 8;
	static constexpr int kPollMs = 20;

	static void *thread_main(void *self);
	void work();
	void execute(const Job &job);
	int run_request(const Request &r, Status *status);
	int act(int type, uint16_t speed, int16_t value, Status *status);
	int save_preset(uint8_t preset, Status *status);
	bool read_status(Status *status);
	void poll();

	int index_ = 0;
	const char *name_ = "";
	int fd_ = -1;
	PresetStore *presets_ = nullptr;
	pthread_t thread_{};
	bool running_ = false;

	// Guarded by lock_: the queue and the quit flag.
	pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
	pthread_cond_t wake_{};
	Job queue_[kQueueLen];
	unsigned head_ = 0, count_ = 0;
	bool quit_ = false;

	// The worker's own.
	bool watching_ = false;    // a motion we started is under way
	bool calibrating_ = false; // it is a calibration
	bool calibrated_ = false;
	uint16_t motion_token_ = 0;
};

} // namespace ptzd
