// SPDX-License-Identifier: MIT
#include "store.h"

#include "bus.h"
#include "clock.h"
#include "thread.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace ptzd {

void PresetStore::init(const char *path, const PresetTable &table, unsigned interval_ms)
{
	path_ = path;
	table_ = table;
	interval_ms_ = interval_ms;
}

// The condition must exist before the thread that waits on it. running_ records whether there is a
// thread to join, so shut_down after a failed start does nothing.
bool PresetStore::start()
{
	if (!monotonic_cond_init(&wake_))
		return false;
	running_ = start_thread(&thread_, thread_main, this);
	return running_;
}

PresetView PresetStore::view(int n)
{
	pthread_mutex_lock(&lock_);
	PresetView v = table_.view[n];
	pthread_mutex_unlock(&lock_);
	return v;
}

// With views 0, 3 and 5 filled, first 0 and max 2 give 0 and 3 and *next 5; max 3 gives all three
// and *next kViews.
int PresetStore::list(int first, int max, int *numbers, PresetView *out, int *next)
{
	int count = 0, n = first;
	pthread_mutex_lock(&lock_);
	for (; n < kViews && count < max; n++)
		if (table_.view[n].axes) {
			numbers[count] = n;
			out[count++] = table_.view[n];
		}
	// The page that ends on the last view holding anything says so.
	while (n < kViews && !table_.view[n].axes)
		n++;
	pthread_mutex_unlock(&lock_);
	*next = n;
	return count;
}

int PresetStore::add(const Pending &p)
{
	pthread_mutex_lock(&lock_);
	int rc = PTZD_ERR_BUSY;
	if (count_ < kPendingMax) {
		pending_[count_++] = p;
		pthread_cond_signal(&wake_);
		rc = PTZD_OK;
	}
	pthread_mutex_unlock(&lock_);
	return rc;
}

int PresetStore::save(int axis, int preset, int16_t position, const Status &answer,
		      uint32_t reply_to)
{
	Pending p;
	p.op = Op::axis;
	p.view = preset;
	p.axis = axis;
	p.position[axis] = position;
	p.answer = answer;
	p.reply_to = reply_to;
	return add(p);
}

int PresetStore::save_view(int n, uint8_t axes, const int16_t position[PTZD_AXES], const char *name,
			   StoreDone done, void *context)
{
	Pending p;
	p.op = Op::view;
	p.view = n;
	p.axes = axes;
	for (int a = 0; a < PTZD_AXES; a++)
		p.position[a] = axes & (1 << a) ? position[a] : 0;
	std::snprintf(p.name, sizeof(p.name), "%s", name);
	p.done = done;
	p.context = context;
	return add(p);
}

int PresetStore::delete_view(int n, StoreDone done, void *context)
{
	Pending p;
	p.op = Op::erase;
	p.view = n;
	p.done = done;
	p.context = context;
	return add(p);
}

void PresetStore::shut_down()
{
	if (!running_)
		return;
	pthread_mutex_lock(&lock_);
	// Set under the lock, so the worker cannot miss it between its check and its wait.
	quit_ = true;
	pthread_cond_signal(&wake_);
	pthread_mutex_unlock(&lock_);
	pthread_join(thread_, nullptr);
	running_ = false;
}

void *PresetStore::thread_main(void *self)
{
	static_cast<PresetStore *>(self)->work();
	return nullptr;
}

// Waits for saves, then for the interval since the last write to pass
// (not when quitting), then writes all that waits in one file.
void PresetStore::work()
{
	pthread_mutex_lock(&lock_);
	for (;;) {
		// quit_ counts only once the queue is empty, so saves accepted earlier are still written.
		if (count_ == 0) {
			if (quit_)
				break;
			pthread_cond_wait(&wake_, &lock_);
			continue;
		}
		// After a write at 5000 ms with an interval of 1000, a save at 5200 waits until 6000 and
		// one at 7000 goes at once; before any write, due is 0.
		uint64_t due = last_write_ms_ ? last_write_ms_ + interval_ms_ : 0;
		if (!quit_ && monotonic_ms() < due) {
			timespec deadline = monotonic_deadline(due);
			// A new save wakes this too, but the same deadline is worked out again, so a flood
			// cannot push the write back.
			pthread_cond_timedwait(&wake_, &lock_, &deadline);
			continue;
		}
		// Copied out so that the lock is free during the file write and callers can queue up to
		// kPendingMax more meanwhile.
		Pending batch[kPendingMax];
		unsigned n = count_;
		for (unsigned i = 0; i < n; i++)
			batch[i] = pending_[i];
		count_ = 0;
		pthread_mutex_unlock(&lock_);
		write_batch(batch, n);
		pthread_mutex_lock(&lock_);
	}
	pthread_mutex_unlock(&lock_);
}

// The table with the batch applied, in order, becomes the file, and only
// then the table; everything of the batch gets the outcome.
void PresetStore::write_batch(const Pending *batch, unsigned count)
{
	// The copy cannot go stale: after start only this thread changes table_.
	pthread_mutex_lock(&lock_);
	PresetTable table = table_;
	pthread_mutex_unlock(&lock_);
	// What each view is after its own step: a save's view, a delete's
	// view before it; PTZD_ERR_EMPTY for a delete of an empty view.
	PresetView views[kPendingMax];
	bool empty[kPendingMax] = {};
	bool changed = false;
	for (unsigned i = 0; i < count; i++) {
		const Pending &p = batch[i];
		PresetView &v = table.view[p.view];
		switch (p.op) {
		case Op::axis:
			v.axes |= uint8_t(1 << p.axis);
			v.position[p.axis] = p.position[p.axis];
			views[i] = v;
			break;
		case Op::view:
			v.axes |= p.axes;
			for (int a = 0; a < PTZD_AXES; a++)
				if (p.axes & (1 << a))
					v.position[a] = p.position[a];
			std::memcpy(v.name, p.name, sizeof(v.name));
			views[i] = v;
			break;
		case Op::erase:
			views[i] = v;
			// Read before v is cleared. Of two deletes of one filled view in a batch, the second
			// finds it empty.
			empty[i] = !v.axes;
			v = PresetView{};
			break;
		}
		// A batch of nothing but deletes of empty views leaves the file alone and starts no new
		// interval.
		changed = changed || !empty[i];
	}
	int rc = changed ? save_presets(path_, table) : 0;
	pthread_mutex_lock(&lock_);
	if (rc == 0)
		table_ = table;
	// A failed write counts too, so a failing disk is not tried more often than a working one.
	if (changed)
		last_write_ms_ = monotonic_ms();
	pthread_mutex_unlock(&lock_);
	int result = rc == 0 ? PTZD_OK : PTZD_ERR_STORE;
	uint16_t detail = rc == 0 ? 0 : uint16_t(-rc);
	// The outcomes go out with lock_ released: stored in task.cpp takes tasks_lock, which other
	// threads hold while they call save_view, so holding lock_ here could deadlock.
	for (unsigned i = 0; i < count; i++) {
		const Pending &p = batch[i];
		if (p.op != Op::axis) {
			p.done(p.context, empty[i] ? PTZD_ERR_EMPTY : result, empty[i] ? 0 : detail,
			       views[i]);
			continue;
		}
		Status answer = p.answer;
		answer.result = int16_t(result);
		answer.detail = detail;
		answer_request(axis_name(p.axis), p.reply_to, answer);
	}
}

} // namespace ptzd
