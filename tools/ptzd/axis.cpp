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
	return mid == PTZD_MID_MOVE || mid == PTZD_MID_CALIBRATE || mid == PTZD_MID_PRESET_GOTO;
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
	device_ = device;
	max_steps_ = info.max_steps;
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

int Axis::post(const Request &request, uint32_t reply_to)
{
	const Job job{request, reply_to};
	Job dropped[kQueueLen];
	unsigned ndropped = 0;
	bool stop_joined = true;
	int rc = PTZD_OK;
	pthread_mutex_lock(&lock_);
	switch (request.mid) {
	case PTZD_MID_STOP: {
		if (stop_count_ < kWaitersLen)
			stops_[stop_count_++] = job.reply();
		else
			stop_joined = false;
		stop_pending_ = true;
		// The queued motions it overrides leave the queue; saves stay.
		unsigned kept = 0;
		for (unsigned i = 0; i < count_; i++) {
			const Job &queued = queue_[(head_ + i) % kQueueLen];
			if (starts_motion(queued.request.mid))
				dropped[ndropped++] = queued;
			else
				queue_[(head_ + kept++) % kQueueLen] = queued;
		}
		count_ = kept;
		break;
	}
	case PTZD_MID_STATUS_GET:
		if (status_count_ < kWaitersLen)
			status_requests_[status_count_++] = job.reply();
		else
			rc = PTZD_ERR_BUSY;
		break;
	default:
		if (count_ < kQueueLen)
			queue_[(head_ + count_++) % kQueueLen] = job;
		else
			rc = PTZD_ERR_BUSY;
		break;
	}
	if (rc == PTZD_OK)
		pthread_cond_signal(&wake_);
	pthread_mutex_unlock(&lock_);
	// Neither reached the axis: position and flags stay 0.
	for (unsigned i = 0; i < ndropped; i++)
		answer(dropped[i].reply(), Status{}, PTZD_ERR_SUPERSEDED);
	if (!stop_joined)
		answer(job.reply(), Status{}, PTZD_OK);
	return rc;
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

// Stops first, then status requests, then the queue in order; while a
// motion runs and nothing waits, a status poll every kPollMs.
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
			pthread_mutex_unlock(&lock_);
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
		} else if (count_ > 0) {
			Job job = queue_[head_];
			head_ = (head_ + 1) % kQueueLen;
			count_--;
			pthread_mutex_unlock(&lock_);
			execute(job);
			pthread_mutex_lock(&lock_);
		} else if (motion_.active) {
			timespec deadline = monotonic_deadline(monotonic_ms() + kPollMs);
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
// so the motion under way is seen to end right after.
void Axis::carry_out_stop(const Reply *stops, unsigned count)
{
	motor_action a;
	std::memset(&a, 0, sizeof(a));
	a.type = MOTOR_ACTION_STOP;
	int rc = device_.ops->action(device_.handle, &a);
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
	for (unsigned i = 0; i < count; i++)
		answer(requests[i], status, readable ? PTZD_OK : PTZD_ERR_DEVICE);
	if (readable)
		check_end(status, raw);
}

void Axis::execute(const Job &job)
{
	const Request &r = job.request;
	Status status;
	int rc = PTZD_OK;
	switch (r.mid) {
	case PTZD_MID_MOVE:
		rc = start_motion(
			r, r.mode == PTZD_MOVE_TO ? MOTOR_ACTION_ABS_MOVE : MOTOR_ACTION_REL_MOVE,
			r.speed, r.value, &status);
		break;
	case PTZD_MID_CALIBRATE:
		rc = start_motion(r,
				  r.mode == PTZD_CALIBRATE_STAY ? MOTOR_ACTION_CALIB_STAY
								: MOTOR_ACTION_CALIB_OPPOSITE,
				  0, r.direction, &status);
		break;
	case PTZD_MID_PRESET_GOTO: {
		PresetSlot slot = presets_->get(index_, r.preset);
		if (slot.set) {
			rc = start_motion(r, MOTOR_ACTION_ABS_MOVE, r.speed, slot.position,
					  &status);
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

// A motion that the driver took replaces the one under way, whose end is
// announced as superseded; one that could not even start is answered as
// failed and never announced.
int Axis::start_motion(const Request &r, int type, uint16_t speed, int16_t value, Status *status)
{
	motor_status raw;
	if (motion_.active) {
		Status now;
		if (read_status(&now, &raw))
			check_end(now, raw);
	}
	motor_action a;
	std::memset(&a, 0, sizeof(a));
	a.type = type;
	a.speed = speed;
	a.value = value;
	int rc = device_.ops->action(device_.handle, &a);
	if (rc < 0) {
		status->detail = uint16_t(-rc);
		read_status(status, &raw);
		return PTZD_ERR_DEVICE;
	}
	bool readable = read_status(status, &raw);
	if (motion_.active)
		end_motion(PTZD_ERR_SUPERSEDED, 0, *status);
	motion_ = Motion{true, r.mid == PTZD_MID_CALIBRATE, r.token};
	if (!readable)
		return PTZD_ERR_DEVICE; // the poll says how it ends
	if (!raw.is_rotating && !raw.is_calibrating && raw.run_error) {
		motion_ = Motion{};
		status->detail = uint16_t(-raw.run_error);
		return PTZD_ERR_DEVICE;
	}
	return PTZD_OK;
}

// Refused where a go-to could not bring the axis back: outside the user
// range 0 to max_steps.
int Axis::save_preset(const Job &job, Status *status)
{
	motor_status raw;
	*status = job.reply().status();
	if (!read_status(status, &raw))
		return PTZD_ERR_DEVICE;
	if (status->position < 0 || status->position > max_steps_)
		return PTZD_ERR_RANGE;
	return presets_->save(index_, job.request.preset, status->position, *status, job.reply_to);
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
// the driver gives when its run could not start.
void Axis::check_end(const Status &status, const motor_status &raw)
{
	if (!motion_.active || raw.is_rotating || raw.is_calibrating)
		return;
	if (raw.run_error)
		end_motion(PTZD_ERR_DEVICE, uint16_t(-raw.run_error), status);
	else
		end_motion(PTZD_OK, 0, status);
}

void Axis::end_motion(int result, uint16_t detail, Status status)
{
	if (motion_.calibration && result == PTZD_OK) {
		calibrated_ = true;
		status.flags |= PTZD_STATUS_CALIBRATED;
	}
	status.axis = uint8_t(index_);
	status.token = motion_.token;
	status.request = 0;
	status.result = int16_t(result);
	status.detail = detail;
	motion_ = Motion{};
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

void Axis::poll()
{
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
	status.axis = reply.axis;
	status.token = reply.token;
	status.request = reply.mid;
	status.result = int16_t(result);
	answer_request(name_, reply.to, status);
}

} // namespace ptzd
