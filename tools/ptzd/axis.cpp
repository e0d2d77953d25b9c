// SPDX-License-Identifier: MIT
#include "axis.h"

#include "bus.h"
#include "clock.h"
#include "thread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ptzd {

namespace {

bool starts_motion(uint16_t mid)
{
	switch (mid) {
	case PTZD_MID_MOVE:
	case PTZD_MID_CALIBRATE:
	case PTZD_MID_PRESET_GOTO:
	case PTZD_MID_V2_MOVE:
	case PTZD_MID_V2_CONTINUOUS:
	case PTZD_MID_V2_CALIBRATE:
	case PTZD_MID_V2_PRESET_GOTO:
		return true;
	default:
		return false;
	}
}

bool is_stop(uint16_t mid)
{
	return mid == PTZD_MID_STOP || mid == PTZD_MID_V2_STOP || mid == PTZD_MID_V2_PATROL_STOP;
}

bool is_status(uint16_t mid)
{
	return mid == PTZD_MID_STATUS_GET || mid == PTZD_MID_V2_STATUS_GET;
}

// The report of a part that never reached the axis: its result alone.
// Any thread: it reads nothing of the worker's.
ptzc_axis_report unreached(int result)
{
	ptzc_axis_report r{};
	r.result = int16_t(result);
	return r;
}

uint32_t elapsed_ms(uint64_t since)
{
	return uint32_t(monotonic_ms() - since);
}

} // namespace

bool Axis::attach(int index, Device device)
{
	index_ = index;
	name_ = axis_name(index);
	motor_info info;
	std::memset(&info, 0, sizeof(info));
	int rc = device.ops->info(device.handle, &info);
	if (rc < 0) {
		device.ops->close(device.handle);
		errno = -rc;
		return false;
	}
	motor_scale scale;
	std::memset(&scale, 0, sizeof(scale));
	bool scaled = device.ops->scale(device.handle, &scale) == 0;
	device_ = device;
	model_ = AxisModel::from(info, scaled ? &scale : nullptr);
	return true;
}

bool Axis::start(PresetStore *presets)
{
	presets_ = presets;
	if (!monotonic_cond_init(&wake_))
		return false;
	running_ = start_thread(&thread_, thread_main, this);
	return running_;
}

// Under lock_. Stops and status requests wait in their own lists; the
// rest queue in order.
int Axis::queue_job(const Job &job)
{
	uint16_t mid = job.mid();
	if (is_status(mid)) {
		if (status_count_ >= kWaitersLen)
			return PTZD_ERR_BUSY;
		status_requests_[status_count_++] = job.reply();
		return PTZD_OK;
	}
	if (count_ >= kQueueLen)
		return PTZD_ERR_BUSY;
	queue_[(head_ + count_++) % kQueueLen] = job;
	return PTZD_OK;
}

// A queued motion request that a stop overrides; it never reached the axis.
void Axis::drop(const Job &job)
{
	if (job.task) {
		task_cancel(job.task);
		task_answer(job.task, index_, unreached(PTZD_ERR_SUPERSEDED), false);
	} else {
		answer(job.reply(), Status{}, PTZD_ERR_SUPERSEDED);
	}
}

int Axis::post(const Request &request, uint32_t reply_to)
{
	Job job;
	job.request = request;
	job.reply_to = reply_to;
	return post_job(job);
}

int Axis::post(Task *task)
{
	Job job;
	job.request.mid = task->mid;
	job.request.axis = uint8_t(index_);
	job.request.token = task->token;
	job.reply_to = task->reply_to;
	job.task = task;
	return post_job(job);
}

int Axis::post_job(const Job &job)
{
	if (!is_stop(job.mid())) {
		pthread_mutex_lock(&lock_);
		int rc = queue_job(job);
		if (rc == PTZD_OK)
			pthread_cond_signal(&wake_);
		pthread_mutex_unlock(&lock_);
		return rc;
	}
	Job dropped[kQueueLen];
	unsigned ndropped = 0;
	bool joined = true;
	pthread_mutex_lock(&lock_);
	if (stop_count_ < kWaitersLen)
		stops_[stop_count_++] = job.reply();
	else
		joined = false;
	stop_pending_ = true;
	// The queued motions it overrides leave the queue; saves stay.
	unsigned kept = 0;
	for (unsigned i = 0; i < count_; i++) {
		const Job &queued = queue_[(head_ + i) % kQueueLen];
		if (starts_motion(queued.mid()))
			dropped[ndropped++] = queued;
		else
			queue_[(head_ + kept++) % kQueueLen] = queued;
	}
	count_ = kept;
	pthread_cond_signal(&wake_);
	pthread_mutex_unlock(&lock_);
	for (unsigned i = 0; i < ndropped; i++)
		drop(dropped[i]);
	// Neither reached the axis: position and flags stay 0.
	if (!joined && job.task)
		task_answer(job.task, index_, unreached(PTZD_OK), false);
	else if (!joined)
		answer(job.reply(), Status{}, PTZD_OK);
	return PTZD_OK;
}

void Axis::wake_parked()
{
	pthread_mutex_lock(&lock_);
	parked_ready_ = true;
	pthread_cond_signal(&wake_);
	pthread_mutex_unlock(&lock_);
}

void Axis::shut_down()
{
	if (running_) {
		pthread_mutex_lock(&lock_);
		quit_ = true;
		pthread_cond_signal(&wake_);
		pthread_mutex_unlock(&lock_);
		pthread_join(thread_, nullptr);
		running_ = false;
	}
	if (present())
		device_.ops->close(device_.handle);
	device_ = Device{};
}

void *Axis::thread_main(void *self)
{
	static_cast<Axis *>(self)->work();
	return nullptr;
}

// When the worker must look at the axis again: the next poll, or a
// continuous move's time-out if that comes first.
uint64_t Axis::next_wake_ms() const
{
	uint64_t at = monotonic_ms() + kPollMs;
	if (motion_.kind == Kind::continuous && motion_.deadline_ms < at)
		at = motion_.deadline_ms;
	return at;
}

// Stops first, then status requests, then a parked move or the queue in
// order; while a motion runs and nothing waits, a status poll every
// kPollMs.
void Axis::work()
{
	pthread_mutex_lock(&lock_);
	while (!quit_) {
		if (stop_pending_) {
			Reply stops[kWaitersLen];
			unsigned n = stop_count_;
			std::copy(stops_, stops_ + n, stops);
			stop_count_ = 0;
			stop_pending_ = false;
			// A parked move is a queued motion like any other.
			Task *parked = parked_;
			parked_ = nullptr;
			parked_ready_ = false;
			pthread_mutex_unlock(&lock_);
			if (parked) {
				Job j;
				j.task = parked;
				drop(j);
			}
			carry_out_stop(stops, n);
			pthread_mutex_lock(&lock_);
		} else if (status_count_ > 0) {
			Reply requests[kWaitersLen];
			unsigned n = status_count_;
			std::copy(status_requests_, status_requests_ + n, requests);
			status_count_ = 0;
			pthread_mutex_unlock(&lock_);
			answer_status(requests, n);
			pthread_mutex_lock(&lock_);
		} else if (parked_ && parked_ready_) {
			Task *task = parked_;
			parked_ready_ = false;
			pthread_mutex_unlock(&lock_);
			Task::Plan plan;
			bool cancelled = false;
			bool ready = task_ready(task, index_, &plan, &cancelled);
			pthread_mutex_lock(&lock_);
			// Woken early (by another task's word), it waits on; a stop
			// may have taken it meanwhile.
			if (ready && parked_ == task) {
				parked_ = nullptr;
				pthread_mutex_unlock(&lock_);
				start_planned(task, plan, cancelled);
				pthread_mutex_lock(&lock_);
			}
		} else if (!parked_ && count_ > 0) {
			Job job = queue_[head_];
			head_ = (head_ + 1) % kQueueLen;
			count_--;
			pthread_mutex_unlock(&lock_);
			execute(job);
			pthread_mutex_lock(&lock_);
		} else if (motion_.active) {
			timespec deadline = monotonic_deadline(next_wake_ms());
			if (pthread_cond_timedwait(&wake_, &lock_, &deadline) == ETIMEDOUT) {
				pthread_mutex_unlock(&lock_);
				poll();
				pthread_mutex_lock(&lock_);
			}
		} else {
			pthread_cond_wait(&wake_, &lock_);
		}
	}
	pthread_mutex_unlock(&lock_);
}

// One stop for all that wait; the driver returns once the motor is still,
// so the motion under way is seen to end right after. The driver's run
// of a calibration cannot be stopped: the stops wait for its end, and
// nothing of the calibration follows.
void Axis::carry_out_stop(const Reply *stops, unsigned count)
{
	if (motion_.active && motion_.kind == Kind::calibration && motion_.stage == 1) {
		motion_.abort = true;
		motion_.stopped = true;
		for (unsigned i = 0; i < count; i++)
			if (deferred_count_ < kWaitersLen)
				deferred_stops_[deferred_count_++] = stops[i];
			else
				answer(stops[i], Status{}, PTZD_OK);
		return;
	}
	mark_stopped();
	int rc = driver_stop();
	Status status;
	status.detail = rc < 0 ? uint16_t(-rc) : 0;
	motor_status raw;
	bool readable = read_status(&status, &raw);
	int result = rc < 0 || !readable ? PTZD_ERR_DEVICE : PTZD_OK;
	for (unsigned i = 0; i < count; i++)
		answer(stops[i], status, result);
	if (readable)
		check_end(status, raw);
}

void Axis::answer_status(const Reply *requests, unsigned count)
{
	Status status;
	motor_status raw;
	bool readable = read_status(&status, &raw);
	for (unsigned i = 0; i < count; i++) {
		if (requests[i].task)
			task_status(requests[i].task, index_, axis_status(status, readable));
		else
			answer(requests[i], status, readable ? PTZD_OK : PTZD_ERR_DEVICE);
	}
	if (readable)
		check_end(status, raw);
}

void Axis::execute(const Job &job)
{
	if (job.task) {
		execute_part(job.task);
		return;
	}
	const Request &r = job.request;
	Status status;
	int rc = PTZD_OK;
	Motion motion;
	motion.token = r.token;
	switch (r.mid) {
	case PTZD_MID_MOVE:
		rc = start_motion(r.mode == PTZD_MOVE_TO ? MOTOR_ACTION_ABS_MOVE
							 : MOTOR_ACTION_REL_MOVE,
				  r.speed, r.value, 0, motion, &status);
		break;
	case PTZD_MID_CALIBRATE:
		motion.driver_calibration = true;
		rc = start_motion(r.mode == PTZD_CALIBRATE_STAY ? MOTOR_ACTION_CALIB_STAY
								: MOTOR_ACTION_CALIB_OPPOSITE,
				  0, r.direction, 0, motion, &status);
		break;
	case PTZD_MID_PRESET_GOTO: {
		PresetView view = presets_->view(r.preset);
		if (view.axes & (1 << index_)) {
			rc = start_motion(MOTOR_ACTION_ABS_MOVE, r.speed, view.position[index_], 0,
					  motion, &status);
		} else {
			motor_status raw;
			read_status(&status, &raw);
			rc = PTZD_ERR_EMPTY;
		}
		break;
	}
	case PTZD_MID_PRESET_SAVE:
		rc = save_preset(job, &status);
		if (rc == PTZD_OK)
			return; // the store answers once the file holds it
		break;
	default:
		return;
	}
	answer(job.reply(), status, rc);
}

void Axis::execute_part(Task *task)
{
	const Task::Part &part = task->part[index_];
	Status status;
	switch (task->mid) {
	case PTZD_MID_V2_MOVE:
	case PTZD_MID_V2_PRESET_GOTO:
		arrive(task);
		break;
	case PTZD_MID_V2_CONTINUOUS:
		run_continuous(task);
		break;
	case PTZD_MID_V2_CALIBRATE: {
		Motion motion;
		motion.kind = Kind::calibration;
		motion.task = task;
		motion.stage = 1;
		motion.opposite = part.mode == PTZD_CALIBRATE_OPPOSITE;
		int rc = start_motion(MOTOR_ACTION_CALIB_STAY, 0, part.direction, 0, motion,
				      &status);
		task_answer(task, index_, report(status, rc), rc == PTZD_OK);
		break;
	}
	case PTZD_MID_V2_PRESET_SAVE: {
		int rc = read_savable(&status);
		task_position(task, index_, rc, status.detail, status.position);
		break;
	}
	default:
		break;
	}
}

// A move of a task: where the axis stands goes to the plan; the move
// starts once every axis of it is there.
void Axis::arrive(Task *task)
{
	Status status;
	motor_status raw;
	if (!read_status(&status, &raw)) {
		task_cancel(task);
		task_answer(task, index_, report(status, PTZD_ERR_DEVICE), false);
		return;
	}
	Task::Plan plan;
	bool cancelled = false;
	if (task_arrive(task, index_, status.position, model_.driver_rate(uint16_t(raw.speed)),
			&plan, &cancelled)) {
		start_planned(task, plan, cancelled);
		return;
	}
	// The word of the last axis to arrive may come before this: it leaves
	// parked_ready_ set, and the loop asks the task again.
	pthread_mutex_lock(&lock_);
	parked_ = task;
	pthread_mutex_unlock(&lock_);
}

void Axis::start_planned(Task *task, const Task::Plan &plan, bool cancelled)
{
	Status status;
	if (cancelled) {
		task_answer(task, index_, report(status, PTZD_ERR_SUPERSEDED), false);
		return;
	}
	Motion motion;
	motion.task = task;
	int rc = start_motion(MOTOR_ACTION_ABS_MOVE, plan.setting, plan.target, 0, motion, &status);
	ptzc_axis_report r = report(status, rc);
	if (rc == PTZD_OK) {
		r.rate = motion_.rate;
		r.time_ms = plan.expected_ms;
	}
	task_answer(task, index_, r, rc == PTZD_OK);
}

// A run towards the end of the range at the asked rate, which the worker
// stops at the time-out. The same velocity again only moves the time-out.
void Axis::run_continuous(Task *task)
{
	const Task::Part &part = task->part[index_];
	Status status;
	motor_status raw;
	if (part.velocity == 0) {
		// The axis stands, stopped if it moved.
		mark_stopped();
		int rc = driver_stop();
		status.detail = rc < 0 ? uint16_t(-rc) : 0;
		bool readable = read_status(&status, &raw);
		if (readable)
			check_end(status, raw);
		task_answer(task, index_,
			    report(status, rc < 0 || !readable ? PTZD_ERR_DEVICE : PTZD_OK), false);
		return;
	}
	Motion motion;
	motion.kind = Kind::continuous;
	motion.task = task;
	motion.direction = part.velocity > 0 ? 1 : -1;
	uint16_t rate = uint16_t(std::min(std::abs(int(part.velocity)), 0xffff));
	motion.setting = model_.setting_for(rate);
	motion.deadline_ms = monotonic_ms() + part.timeout_ms;
	int rc = PTZD_OK;
	if (motion_.active && motion_.kind == Kind::continuous &&
	    motion_.direction == motion.direction && motion_.setting == motion.setting &&
	    read_status(&status, &raw) && raw.is_rotating) {
		// Still running the same way: no new run, no new ramp.
		motion.started_ms = motion_.started_ms;
		motion.rate = motion_.rate;
		end_motion(PTZD_ERR_SUPERSEDED, 0, status);
		motion_ = motion;
		motion_.active = true;
	} else {
		rc = start_motion(MOTOR_ACTION_RUN, motion.setting, motion.direction, 0, motion,
				  &status);
	}
	ptzc_axis_report r = report(status, rc);
	if (rc == PTZD_OK) {
		r.rate = motion_.rate;
		r.time_ms = part.timeout_ms;
	}
	task_answer(task, index_, r, rc == PTZD_OK);
}

// A motion that the driver took replaces the one under way, whose end is
// announced as superseded; one that could not even start is answered as
// failed and never announced.
int Axis::start_motion(int type, uint16_t speed, int16_t value, uint32_t flags,
		       const Motion &motion, Status *status)
{
	motor_status raw;
	see_end();
	motor_action a;
	std::memset(&a, 0, sizeof(a));
	a.type = type;
	a.flags = flags;
	a.speed = speed;
	a.value = value;
	int rc = device_.ops->action(device_.handle, &a);
	if (rc < 0) {
		status->detail = uint16_t(-rc);
		read_status(status, &raw);
		note_failure(PTZD_ERR_DEVICE, status->detail);
		return PTZD_ERR_DEVICE;
	}
	bool readable = read_status(status, &raw);
	if (motion_.active)
		end_motion(PTZD_ERR_SUPERSEDED, 0, *status);
	motion_ = motion;
	motion_.active = true;
	motion_.started_ms = monotonic_ms();
	bool calibrating = type == MOTOR_ACTION_CALIB_STAY || type == MOTOR_ACTION_CALIB_OPPOSITE;
	motion_.rate = model_.driver_rate(calibrating ? model_.max_speed : speed);
	if (!readable)
		return PTZD_ERR_DEVICE; // the poll says how it ends
	if (!raw.is_rotating && !raw.is_calibrating && raw.run_error) {
		motion_ = Motion{};
		status->detail = uint16_t(-raw.run_error);
		note_failure(PTZD_ERR_DEVICE, status->detail);
		return PTZD_ERR_DEVICE;
	}
	return PTZD_OK;
}

int Axis::save_preset(const Job &job, Status *status)
{
	*status = job.reply().status();
	int rc = read_savable(status);
	if (rc != PTZD_OK)
		return rc;
	return presets_->save(index_, job.request.preset, status->position, *status, job.reply_to);
}

// The position for a save, into status: PTZD_ERR_DEVICE when it cannot be
// read, PTZD_ERR_RANGE where a go-to could not bring the axis back (outside
// the user range 0 to max_steps).
int Axis::read_savable(Status *status)
{
	motor_status raw;
	if (!read_status(status, &raw))
		return PTZD_ERR_DEVICE;
	return status->position < 0 || status->position > model_.max_steps ? PTZD_ERR_RANGE
									   : PTZD_OK;
}

// Position and flags into status; false, with the errno in its detail
// unless it holds one already, when the status cannot be read.
bool Axis::read_status(Status *status, motor_status *raw)
{
	std::memset(raw, 0, sizeof(*raw));
	status->position = 0;
	status->flags = calibrated_ ? PTZD_STATUS_CALIBRATED : 0;
	int rc = device_.ops->status(device_.handle, raw);
	if (rc < 0) {
		if (!status->detail)
			status->detail = uint16_t(-rc);
		note_failure(PTZD_ERR_DEVICE, uint16_t(-rc));
		return false;
	}
	status->position = raw->steps;
	if (raw->is_rotating)
		status->flags |= PTZD_STATUS_MOVING;
	if (raw->is_calibrating)
		status->flags |= PTZD_STATUS_CALIBRATING;
	return true;
}

// The motion under way has ended when the axis stands: with the reason
// the driver gives when its run could not start. A calibration's run
// against the stop goes on to its next stage.
void Axis::check_end(const Status &status, const motor_status &raw)
{
	if (!motion_.active || raw.is_rotating || raw.is_calibrating)
		return;
	if (raw.run_error) {
		note_failure(PTZD_ERR_DEVICE, uint16_t(-raw.run_error));
		end_motion(PTZD_ERR_DEVICE, uint16_t(-raw.run_error), status);
		return;
	}
	Status now = status;
	if (motion_.kind == Kind::calibration && motion_.stage == 1 && next_stage(&now))
		return;
	end_motion(PTZD_OK, 0, now);
}

// After the driver's run against the stop: the position is known now. The
// stops that waited are answered; the move to the other end follows unless
// one came. True while the calibration goes on.
bool Axis::next_stage(Status *status)
{
	calibrated_ = true;
	status->flags |= PTZD_STATUS_CALIBRATED;
	for (unsigned i = 0; i < deferred_count_; i++)
		answer(deferred_stops_[i], *status, PTZD_OK);
	deferred_count_ = 0;
	if (!motion_.opposite || motion_.abort)
		return false;
	int16_t target = status->position >= model_.phy_max ? model_.phy_min : model_.phy_max;
	motor_action a;
	std::memset(&a, 0, sizeof(a));
	a.type = MOTOR_ACTION_ABS_MOVE;
	a.flags = MOTOR_FLAG_PHY_LIMITS;
	a.speed = model_.max_speed;
	a.value = target;
	int rc = device_.ops->action(device_.handle, &a);
	if (rc < 0) {
		note_failure(PTZD_ERR_DEVICE, uint16_t(-rc));
		end_motion(PTZD_ERR_DEVICE, uint16_t(-rc), *status);
		return true;
	}
	motion_.stage = 2;
	return true;
}

void Axis::end_motion(int result, uint16_t detail, Status status)
{
	if (motion_.driver_calibration && result == PTZD_OK) {
		calibrated_ = true;
		status.flags |= PTZD_STATUS_CALIBRATED;
	}
	Motion ended = motion_;
	motion_ = Motion{};
	// Stops that waited for a calibration that failed.
	for (unsigned i = 0; i < deferred_count_; i++)
		answer(deferred_stops_[i], status, PTZD_OK);
	deferred_count_ = 0;
	if (ended.task) {
		Status s = status;
		s.detail = detail;
		ptzc_axis_report r = report(s, result);
		if (result == PTZD_OK)
			r.end = ended.timed_out ? PTZD_END_TIMED_OUT
				: ended.stopped ? PTZD_END_STOPPED
						: PTZD_END_ARRIVED;
		r.rate = ended.rate;
		r.time_ms = elapsed_ms(ended.started_ms);
		task_end(ended.task, index_, r);
		return;
	}
	status.axis = uint8_t(index_);
	status.token = ended.token;
	status.request = 0;
	status.result = int16_t(result);
	status.detail = detail;
	bus_announce(status);
	if (result == PTZD_OK)
		PTZD_INFO("%s: motion ended at %d", name_, status.position);
	else if (detail)
		PTZD_ERROR("%s: motion ended at %d: %s (%s)", name_, status.position,
			   result_text(result), std::strerror(detail));
	else
		PTZD_ERROR("%s: motion ended at %d: %s", name_, status.position,
			   result_text(result));
}

// The motion under way ends now if the driver has ended it and no poll
// has seen that yet.
void Axis::see_end()
{
	Status now;
	motor_status raw;
	if (motion_.active && read_status(&now, &raw))
		check_end(now, raw);
}

// A motion a stop is about to end is stopped, not arrived, unless the
// driver has ended it already.
void Axis::mark_stopped()
{
	see_end();
	if (motion_.active)
		motion_.stopped = true;
}

// Decelerates and stops; the driver returns once the motor stands.
int Axis::driver_stop()
{
	motor_action a;
	std::memset(&a, 0, sizeof(a));
	a.type = MOTOR_ACTION_STOP;
	int rc = device_.ops->action(device_.handle, &a);
	if (rc < 0)
		note_failure(PTZD_ERR_DEVICE, uint16_t(-rc));
	return rc;
}

// A continuous move at its time-out: stopped as a stop would, unless it
// has reached the end of its range.
void Axis::stop_for_deadline()
{
	see_end();
	if (!motion_.active)
		return;
	motion_.timed_out = true;
	driver_stop();
}

void Axis::poll()
{
	if (motion_.kind == Kind::continuous && monotonic_ms() >= motion_.deadline_ms)
		stop_for_deadline();
	if (!motion_.active)
		return;
	Status status;
	motor_status raw;
	if (read_status(&status, &raw))
		check_end(status, raw);
	else
		end_motion(PTZD_ERR_DEVICE, status.detail, status);
}

Status Axis::Reply::status() const
{
	Status s;
	s.axis = axis;
	s.token = token;
	s.request = mid;
	return s;
}

void Axis::answer(const Reply &reply, Status status, int result)
{
	if (reply.task) {
		task_answer(reply.task, index_, report(status, result), false);
		return;
	}
	status.axis = reply.axis;
	status.token = reply.token;
	status.request = reply.mid;
	status.result = int16_t(result);
	answer_request(name_, reply.to, status);
}

void Axis::note_failure(int result, uint16_t detail)
{
	last_result_ = int16_t(result);
	last_detail_ = detail;
}

uint8_t Axis::v2_flags(uint8_t flags) const
{
	flags |= PTZD_STATUS_PRESENT;
	if (model_.exact)
		flags |= PTZD_STATUS_EXACT_DEGREES;
	if (motion_.active && motion_.kind == Kind::continuous)
		flags |= PTZD_STATUS_CONTINUOUS;
	if (motion_.active && motion_.kind == Kind::calibration)
		flags |= PTZD_STATUS_CALIBRATING;
	return flags;
}

ptzc_axis_report Axis::report(const Status &status, int result) const
{
	ptzc_axis_report r{};
	r.result = int16_t(result);
	r.detail = status.detail;
	r.position = status.position;
	r.flags = v2_flags(status.flags);
	r.position_cdeg = model_.cdeg_of(status.position);
	return r;
}

ptzc_axis_status Axis::axis_status(const Status &status, bool readable) const
{
	ptzc_axis_status s{};
	s.flags = v2_flags(status.flags);
	s.position = status.position;
	s.position_cdeg = readable ? model_.cdeg_of(status.position) : 0;
	s.max_steps = model_.max_steps;
	s.phy_min = model_.phy_min;
	s.phy_max = model_.phy_max;
	s.user_start = model_.cdeg_of(0);
	s.user_end = model_.cdeg_of(model_.max_steps);
	s.phy_start = model_.cdeg_of(model_.phy_min);
	s.phy_end = model_.cdeg_of(model_.phy_max);
	s.min_rate = model_.min_rate();
	s.max_rate = model_.max_rate();
	s.min_speed = uint16_t(std::min<uint32_t>(model_.cdeg_per_s(s.min_rate), 0xffff));
	s.max_speed = uint16_t(std::min<uint32_t>(model_.cdeg_per_s(s.max_rate), 0xffff));
	s.turn_steps = model_.turn_steps;
	s.turn_count = model_.turn_count;
	s.last_result = last_result_;
	s.last_detail = last_detail_;
	return s;
}

} // namespace ptzd
