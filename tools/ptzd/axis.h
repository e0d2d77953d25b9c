// SPDX-License-Identifier: MIT
// One axis of the head: its device and a worker thread that owns it. The
// loop thread only hands requests over; the worker makes the device calls
// (a stop, and a calibration of a moving axis, wait in the driver until the
// motor has stopped), answers each request, and follows the motion that a
// request started until it ends, then announces the end.
//
// Stops go ahead of everything else and are never refused: a stop drops
// the motion requests still queued (they are answered superseded), and
// stops that come while one waits are carried out by it. Status requests
// go ahead of the queue too, and all that wait are answered from one read.
#pragma once

#include "device.h"
#include "protocol.h"
#include "store.h"

#include <pthread.h>

namespace ptzd {

class Axis {
public:
	// Motion requests and preset saves waiting for the worker.
	static constexpr unsigned kQueueLen = 8;
	// Stops and status requests waiting for the next stop or status read.
	static constexpr unsigned kWaitersLen = 16;
	static constexpr int kPollMs = 20;

	// Takes the device and reads the axis's range: false, with errno set,
	// when the device does not answer (it is closed then).
	bool attach(int index, Device device);
	bool present() const { return device_.ops != nullptr; }
	bool start(PresetStore *presets);
	// From the loop thread: PTZD_OK when taken (the worker answers), else
	// the code to answer with: PTZD_ERR_BUSY when the request's queue is
	// full. Never busy for a stop.
	int post(const Request &request, uint32_t reply_to);
	// Lets the current request finish, ends the worker, closes the device.
	void shut_down();

private:
	// Initialised members throughout: the axes are constant-initialised
	// statics, with no start-up code.
	// Where an answer goes and what it names: all a waiting stop or status
	// request needs.
	struct Reply {
		uint32_t to = 0;
		uint16_t token = 0;
		uint16_t mid = 0;
		uint8_t axis = PTZD_AXIS_NONE;
		// An answer to it, the rest of it empty.
		Status status() const;
	};
	struct Job {
		Request request;
		uint32_t reply_to = 0;
		Reply reply() const
		{
			return Reply{reply_to, request.token, request.mid, request.axis};
		}
	};
	// The motion that a request started, until its end is announced.
	struct Motion {
		bool active = false;
		bool calibration = false;
		uint16_t token = 0;
	};

	static void *thread_main(void *self);
	void work();
	void carry_out_stop(const Reply *stops, unsigned count);
	void answer_status(const Reply *requests, unsigned count);
	void execute(const Job &job);
	int start_motion(const Request &r, int type, uint16_t speed, int16_t value, Status *status);
	int save_preset(const Job &job, Status *status);
	bool read_status(Status *status, motor_status *raw);
	void check_end(const Status &status, const motor_status &raw);
	void end_motion(int result, uint16_t detail, Status status);
	void poll();
	void answer(const Reply &reply, Status status, int result);

	int index_ = 0;
	const char *name_ = "";
	Device device_;
	int16_t max_steps_ = 0; // a go-to reaches steps 0 to max_steps_
	PresetStore *presets_ = nullptr;
	pthread_t thread_{};
	bool running_ = false;

	// Guarded by lock_: the queues and the quit flag. No other lock is
	// taken while it is held.
	pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
	pthread_cond_t wake_{};
	Job queue_[kQueueLen];
	unsigned head_ = 0, count_ = 0;
	Reply stops_[kWaitersLen];
	unsigned stop_count_ = 0;
	bool stop_pending_ = false;
	Reply status_requests_[kWaitersLen];
	unsigned status_count_ = 0;
	bool quit_ = false;

	// The worker's own.
	Motion motion_;
	bool calibrated_ = false;
};

} // namespace ptzd
