// SPDX-License-Identifier: MIT
#include "store.h"

#include "bus.h"
#include "clock.h"
#include "thread.h"

#include <cerrno>

namespace ptzd {

void PresetStore::init(const char *path, const PresetTable &table, unsigned interval_ms)
{
	path_ = path;
	table_ = table;
	interval_ms_ = interval_ms;
}

bool PresetStore::start()
{
	if (!monotonic_cond_init(&wake_))
		return false;
	running_ = start_thread(&thread_, thread_main, this);
	return running_;
}

PresetSlot PresetStore::get(int axis, int preset)
{
	pthread_mutex_lock(&lock_);
	PresetSlot slot = table_.slot[axis][preset];
	pthread_mutex_unlock(&lock_);
	return slot;
}

int PresetStore::save(int axis, int preset, int16_t position, const Status &answer,
		      uint32_t reply_to)
{
	pthread_mutex_lock(&lock_);
	int rc = PTZD_ERR_BUSY;
	if (count_ < kPendingMax) {
		pending_[count_++] = Pending{axis, preset, position, answer, reply_to};
		pthread_cond_signal(&wake_);
		rc = PTZD_OK;
	}
	pthread_mutex_unlock(&lock_);
	return rc;
}

void PresetStore::shut_down()
{
	if (!running_)
		return;
	pthread_mutex_lock(&lock_);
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
		if (count_ == 0) {
			if (quit_)
				break;
			pthread_cond_wait(&wake_, &lock_);
			continue;
		}
		uint64_t due = last_write_ms_ ? last_write_ms_ + interval_ms_ : 0;
		if (!quit_ && monotonic_ms() < due) {
			timespec deadline = monotonic_deadline(due);
			pthread_cond_timedwait(&wake_, &lock_, &deadline);
			continue;
		}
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

// The table with the batch applied becomes the file, and only then the
// table; every save of the batch gets the outcome.
void PresetStore::write_batch(const Pending *batch, unsigned count)
{
	pthread_mutex_lock(&lock_);
	PresetTable table = table_;
	pthread_mutex_unlock(&lock_);
	for (unsigned i = 0; i < count; i++)
		table.slot[batch[i].axis][batch[i].preset] = PresetSlot{true, batch[i].position};
	int rc = save_presets(path_, table);
	pthread_mutex_lock(&lock_);
	if (rc == 0)
		table_ = table;
	last_write_ms_ = monotonic_ms();
	pthread_mutex_unlock(&lock_);
	for (unsigned i = 0; i < count; i++) {
		Status answer = batch[i].answer;
		answer.result = rc == 0 ? PTZD_OK : PTZD_ERR_STORE;
		answer.detail = rc == 0 ? 0 : uint16_t(-rc);
		answer_request(axis_name(batch[i].axis), batch[i].reply_to, answer);
	}
}

} // namespace ptzd
