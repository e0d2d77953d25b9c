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
//
// Version 2 requests reach the worker as parts of a task (task.h), in the
// same queue and under the same rules. Motions the worker builds of the
// driver's commands: a continuous move is a run towards the end of the
// range that the worker stops at its time-out; a calibration is the
// driver's run against the stop, then for the opposite end a move there,
// so that a stop can end it between the two (the driver refuses a stop
// during its run).
#pragma once

#include "device.h"
#include "model.h"
#include "protocol.h"
#include "store.h"
#include "task.h"

#include <pthread.h>

namespace ptzd {

class Axis {
public:
	// Motion requests and preset saves waiting for the worker.
	static constexpr unsigned kQueueLen = 8;
	// Stops and status requests waiting for the next stop or status read.
	static constexpr unsigned kWaitersLen = 16;
	static constexpr int kPollMs = PTZD_POLL_MS;

	// Takes the device and reads the axis's range and gearing: false, with
	// errno set, when the device does not answer (it is closed then).
	bool attach(int index, Device device);
	bool present() const { return device_.ops != nullptr; }
	// Read at attach, constant afterwards: any thread.
	const AxisModel &model() const { return model_; }
	bool start(PresetStore *presets);
	// From the loop thread: PTZD_OK when taken (the worker answers), else
	// the code to answer with: PTZD_ERR_BUSY when the request's queue is
	// full. Never busy for a stop.
	int post(const Request &request, uint32_t reply_to);
	// The same for this axis's part of a version 2 task.
	int post(Task *task);
	// A move of a task parked here may start now (or was cancelled).
	void wake_parked();
	// Lets the current request finish, ends the worker, closes the device.
	void shut_down();

private:
	// Initialised members throughout: the axes are constant-initialised
	// statics, with no start-up code.
	// Where an answer goes and what it names: all a waiting stop or status
	// request needs. A task's part answers into its task.
	struct Reply {
		uint32_t to = 0;
		uint16_t token = 0;
		uint16_t mid = 0;
		uint8_t axis = PTZD_AXIS_NONE;
		Task *task = nullptr;
		// An answer to it, the rest of it empty.
		Status status() const;
	};
	struct Job {
		Request request;
		uint32_t reply_to = 0;
		Task *task = nullptr;
		Reply reply() const
		{
			return Reply{reply_to, request.token, request.mid, request.axis, task};
		}
		uint16_t mid() const { return task ? task->mid : request.mid; }
	};
	enum class Kind : uint8_t { plain, continuous, calibration };
	// The motion that a request started, until its end is announced.
	struct Motion {
		bool active = false;
		Kind kind = Kind::plain;
		bool driver_calibration = false; // version 1's: the driver's own
		uint16_t token = 0;
		Task *task = nullptr;
		uint64_t started_ms = 0;
		uint16_t rate = 0;
		// A stop or a time-out ended it (not an arrival).
		bool stopped = false, timed_out = false;
		// Continuous: the run's direction and setting, and when it stops.
		int8_t direction = 0;
		uint16_t setting = 0;
		uint64_t deadline_ms = 0;
		// Calibration: in the driver's run (stage 1), or the move to the
		// other end (stage 2); abort: nothing follows the run.
		int stage = 0;
		bool opposite = false, abort = false;
	};

	static void *thread_main(void *self);
	void work();
	int post_job(const Job &job);
	int queue_job(const Job &job);
	void drop(const Job &job);
	void carry_out_stop(const Reply *stops, unsigned count);
	void answer_status(const Reply *requests, unsigned count);
	void execute(const Job &job);
	void execute_part(Task *task);
	void arrive(Task *task);
	void start_planned(Task *task, const Task::Plan &plan, bool cancelled);
	void run_continuous(Task *task);
	int start_motion(int type, uint16_t speed, int16_t value, uint32_t flags,
			 const Motion &motion, Status *status);
	int save_preset(const Job &job, Status *status);
	int read_savable(Status *status);
	bool read_status(Status *status, motor_status *raw);
	void check_end(const Status &status, const motor_status &raw);
	bool next_stage(Status *status);
	void end_motion(int result, uint16_t detail, Status status);
	void see_end();
	void mark_stopped();
	int driver_stop();
	void stop_for_deadline();
	void poll();
	void answer(const Reply &reply, Status status, int result);
	void note_failure(int result, uint16_t detail);
	ptzc_axis_report report(const Status &status, int result) const;
	ptzc_axis_status axis_status(const Status &status, bool readable) const;
	uint8_t v2_flags(uint8_t flags) const;
	uint64_t next_wake_ms() const;

	int index_ = 0;
	const char *name_ = "";
	Device device_;
	AxisModel model_;
	PresetStore *presets_ = nullptr;
	pthread_t thread_{};
	bool running_ = false;

	// Guarded by lock_: the queues, the parked move and the quit flag. No
	// other lock is taken while it is held.
	pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
	pthread_cond_t wake_{};
	Job queue_[kQueueLen];
	unsigned head_ = 0, count_ = 0;
	Reply stops_[kWaitersLen];
	unsigned stop_count_ = 0;
	bool stop_pending_ = false;
	Reply status_requests_[kWaitersLen];
	unsigned status_count_ = 0;
	// A task's move waiting for its other axes: nothing else of the
	// queue runs meanwhile, stops and status requests do.
	Task *parked_ = nullptr;
	bool parked_ready_ = false;
	bool quit_ = false;

	// The worker's own.
	Motion motion_;
	bool calibrated_ = false;
	// Stops that wait for the driver's calibration run to end.
	Reply deferred_stops_[kWaitersLen];
	unsigned deferred_count_ = 0;
	int16_t last_result_ = PTZD_OK;
	uint16_t last_detail_ = 0;
};

} // namespace ptzd
