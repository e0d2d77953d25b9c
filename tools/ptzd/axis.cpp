// SPDX-License-Identifier: MIT
#include "axis.h"

#include "bus.h"

#include <pantilt/pantilt.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace ptzd {

namespace {

// The workers only make device calls and send: a small stack does.
constexpr size_t kWorkerStack = 64 * 1024;

// Indexed by the axis index, the same index that selects the row of the preset table.
const char *const kAxisNames[PTZD_AXES] = {"x", "y"};

// Reads the clock that start() sets for wake_. Nanoseconds past one second are carried over:
// 990000000 plus 20 ms is 1010000000, which becomes one more second and 10000000.
void deadline_after_ms(timespec *ts, int ms)
{
	clock_gettime(CLOCK_MONOTONIC, ts);
	ts->tv_nsec += long(ms) * 1000000;
	ts->tv_sec += ts->tv_nsec / 1000000000;
	ts->tv_nsec %= 1000000000;
}

} // namespace

bool Axis::open_device(int index, const char *path)
{
	// The index is used unchecked for the name and later for the preset row, so it must be below
	// PTZD_AXES.
	index_ = index;
	name_ = kAxisNames[index];
	// The driver refuses read-write opens; every command works read-only.
	fd_ = open(path, O_RDONLY | O_CLOEXEC);
	return fd_ >= 0;
}

bool Axis::start(PresetStore *presets)
{
	presets_ = presets;
	pthread_condattr_t ca;
	pthread_condattr_init(&ca);
	// A condition variable measures deadlines on the realtime clock by default; those from
	// deadline_after_ms() are monotonic and would be compared with the wrong clock.
	pthread_condattr_setclock(&ca, CLOCK_MONOTONIC);
	int rc = pthread_cond_init(&wake_, &ca);
	pthread_condattr_destroy(&ca);
	if (rc)
		return false;
	pthread_attr_t attr;
	pthread_attr_init(&attr);
	pthread_attr_setstacksize(&attr, kWorkerStack);
	rc = pthread_create(&thread_, &attr, thread_main, this);
	pthread_attr_destroy(&attr);
	// Tells shut_down() whether there is a thread to join.
	running_ = rc == 0;
	return running_;
}

// PTZD_OK means just that the request is queued; its outcome goes to reply_to from execute(). A
// full queue is refused at once, so the loop thread does not wait for room.
int Axis::post(const Request &request, uint32_t reply_to)
{
	pthread_mutex_lock(&lock_);
	int rc = PTZD_ERR_BUSY;
	if (count_ < kQueueLen) {
		// The first free slot of the ring: with head_ 6 and count_ 3 it is 9 % 8 = 1.
		queue_[(head_ + count_) % kQueueLen] = Job{request, reply_to};
		count_++;
		pthread_cond_signal(&wake_);
		rc = PTZD_OK;
	}
	pthread_mutex_unlock(&lock_);
	return rc;
}

// work() looks at quit_ between jobs, so requests still queued are dropped. The join comes before
// the close because the worker uses fd_ until it ends.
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
	if (fd_ >= 0)
		close(fd_);
	fd_ = -1;
}

void *Axis::thread_main(void *self)
{
	static_cast<Axis *>(self)->work();
	return nullptr;
}

// Requests first, in order; between them, while a motion runs, a status
// poll every kPollMs.
void Axis::work()
{
	// The lock is released around execute() and poll(), so post() is not held up by a device call
	// that blocks.
	pthread_mutex_lock(&lock_);
	while (!quit_) {
		if (count_ > 0) {
			Job job = queue_[head_];
			head_ = (head_ + 1) % kQueueLen;
			count_--;
			pthread_mutex_unlock(&lock_);
			execute(job);
			pthread_mutex_lock(&lock_);
		} else if (watching_) {
			timespec deadline;
			deadline_after_ms(&deadline, kPollMs);
			// A new request signals wake_ and ends the wait early; the loop then takes the job,
			// and just a real timeout leads to a poll.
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

// Sends one answer for each job, successful or not. The token and identifier are copied from the
// request so that the sender can match them.
void Axis::execute(const Job &job)
{
	const Request &r = job.request;
	Status status;
	status.axis = uint8_t(index_);
	status.token = r.token;
	status.request = r.mid;
	status.result = int16_t(run_request(r, &status));
	bus_answer(job.reply_to, status);
	const char *name = request_name(r.mid);
	if (status.result == PTZD_OK)
		PTZD_INFO("%s: %s for module %u: ok, at %d", name_, name, job.reply_to,
			  status.position);
	else if (status.detail)
		PTZD_ERROR("%s: %s for module %u: %s (%s)", name_, name, job.reply_to,
			   result_text(status.result), std::strerror(status.detail));
	else
		PTZD_ERROR("%s: %s for module %u: %s", name_, name, job.reply_to,
			   result_text(status.result));
}

int Axis::run_request(const Request &r, Status *status)
{
	int rc = PTZD_OK;
	switch (r.mid) {
	case PTZD_MID_MOVE:
		rc = act(r.mode == PTZD_MOVE_TO ? MOTOR_ACTION_ABS_MOVE : MOTOR_ACTION_REL_MOVE,
			 r.speed, r.value, status);
		break;
	case PTZD_MID_STOP:
		// Blocks in the driver until the motor has stopped; the poll of a
		// motion under way then sees its end.
		rc = act(MOTOR_ACTION_STOP, 0, 0, status);
		break;
	case PTZD_MID_CALIBRATE:
		rc = act(r.mode == PTZD_CALIBRATE_STAY ? MOTOR_ACTION_CALIB_STAY
						       : MOTOR_ACTION_CALIB_OPPOSITE,
			 0, r.direction, status);
		// Set just when the driver has accepted the calibration; poll() turns it into calibrated_
		// at the end of the motion.
		if (rc == PTZD_OK)
			calibrating_ = true;
		break;
	case PTZD_MID_PRESET_GOTO: {
		pthread_mutex_lock(&presets_->lock);
		// Copied under the lock, so that the other worker is not kept from the table during the
		// device call.
		PresetSlot slot = presets_->table.slot[index_][r.preset];
		pthread_mutex_unlock(&presets_->lock);
		rc = slot.set ? act(MOTOR_ACTION_ABS_MOVE, r.speed, slot.position, status)
			      : PTZD_ERR_EMPTY;
		break;
	}
	case PTZD_MID_PRESET_SAVE:
		rc = save_preset(r.preset, status);
		break;
	default:
		break;
	}
	if (r.mid == PTZD_MID_PRESET_SAVE)
		return rc; // answers with the position it saved
	bool starts_motion = r.mid == PTZD_MID_MOVE || r.mid == PTZD_MID_CALIBRATE ||
			     r.mid == PTZD_MID_PRESET_GOTO;
	// A motion started while another is watched replaces its token, so a single end is announced,
	// with the later token.
	if (rc == PTZD_OK && starts_motion) {
		watching_ = true;
		motion_token_ = r.token;
	}
	// The status is read even after a failed action, so that the answer still carries the
	// position. An earlier error keeps its own code.
	if (!read_status(status) && rc == PTZD_OK)
		rc = PTZD_ERR_DEVICE;
	return rc;
}

// flags stays 0, so MOTOR_FLAG_WAIT is not requested; the end of a motion is found by poll().
int Axis::act(int type, uint16_t speed, int16_t value, Status *status)
{
	motor_action a;
	std::memset(&a, 0, sizeof(a));
	a.type = type;
	a.speed = speed;
	a.value = value;
	if (ioctl(fd_, MOTOR_IOC_ACTION, &a) < 0) {
		status->detail = uint16_t(errno);
		return PTZD_ERR_DEVICE;
	}
	return PTZD_OK;
}

// Keeps the new position only once the file holds it.
int Axis::save_preset(uint8_t preset, Status *status)
{
	if (!read_status(status))
		return PTZD_ERR_DEVICE;
	// Held across the file write, so the other worker can neither change the table while it is
	// written nor see a position that is then taken back.
	pthread_mutex_lock(&presets_->lock);
	PresetSlot &slot = presets_->table.slot[index_][preset];
	PresetSlot before = slot;
	slot = PresetSlot{true, status->position};
	int rc = save_presets(presets_->path, presets_->table);
	if (rc < 0)
		slot = before;
	pthread_mutex_unlock(&presets_->lock);
	if (rc < 0) {
		status->detail = uint16_t(-rc);
		return PTZD_ERR_STORE;
	}
	return PTZD_OK;
}

bool Axis::read_status(Status *status)
{
	motor_status s;
	std::memset(&s, 0, sizeof(s));
	// Position and flags get defined values first, as the status is sent even when the ioctl
	// fails.
	status->position = 0;
	status->flags = calibrated_ ? PTZD_STATUS_CALIBRATED : 0;
	if (ioctl(fd_, MOTOR_IOC_GET_STATUS, &s) < 0) {
		// Keeps the errno that act() stored, which is the cause of the failure being reported.
		if (!status->detail)
			status->detail = uint16_t(errno);
		return false;
	}
	status->position = s.steps;
	if (s.is_rotating)
		status->flags |= PTZD_STATUS_MOVING;
	if (s.is_calibrating)
		status->flags |= PTZD_STATUS_CALIBRATING;
	return true;
}

void Axis::poll()
{
	Status status;
	status.axis = uint8_t(index_);
	status.token = motion_token_;
	if (!read_status(&status)) {
		// Ends the polling after one failed read; no end of motion is announced then.
		watching_ = false;
		PTZD_ERROR("%s: status not readable: %s", name_, std::strerror(status.detail));
		return;
	}
	if (status.flags & (PTZD_STATUS_MOVING | PTZD_STATUS_CALIBRATING))
		return;
	watching_ = false;
	if (calibrating_) {
		calibrating_ = false;
		calibrated_ = true;
		// read_status() built the flags before calibrated_ was set, so this status needs the bit
		// added by hand.
		status.flags |= PTZD_STATUS_CALIBRATED;
	}
	bus_announce(status);
	PTZD_INFO("%s: motion ended at %d", name_, status.position);
}

} // namespace ptzd
