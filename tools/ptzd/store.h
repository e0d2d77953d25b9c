// SPDX-License-Identifier: MIT
// The presets of both axes and their file. Saves are written by a thread
// of the store's own, at most one replacement of the file per interval:
// the saves that come meanwhile go into the next one together, and the
// last state is always written. A save is answered only once the file that
// holds it is on disk, or with PTZD_ERR_STORE once that failed; until then
// a go-to finds the preset as it was, and a failed save leaves it so.
#pragma once

#include "presets.h"
#include "protocol.h"

#include <pthread.h>

namespace ptzd {

class PresetStore {
public:
	// One replacement a second bounds the flash wear that a flood of saves
	// can cause to 3,600 file replacements an hour, while a single save
	// after a quiet second is written at once.
	static constexpr unsigned kIntervalMs = 1000;
	static constexpr unsigned kPendingMax = 16;

	// Before start: the file and the table read from it.
	void init(const char *path, const PresetTable &table, unsigned interval_ms = kIntervalMs);
	bool start();
	// The preset as the file holds it.
	PresetSlot get(int axis, int preset);
	// Saves position under the preset; once written, answer (its result
	// set) goes to reply_to. PTZD_OK, or PTZD_ERR_BUSY when kPendingMax
	// saves wait already and nothing was taken.
	int save(int axis, int preset, int16_t position, const Status &answer, uint32_t reply_to);
	// Writes and answers what waits, then ends the thread.
	void shut_down();

private:
	struct Pending {
		int axis = 0;
		int preset = 0;
		int16_t position = 0;
		Status answer;
		uint32_t reply_to = 0;
	};

	static void *thread_main(void *self);
	void work();
	void write_batch(const Pending *batch, unsigned count);

	const char *path_ = nullptr;
	unsigned interval_ms_ = kIntervalMs;
	pthread_t thread_{};
	bool running_ = false;

	// Guarded by lock_. No other lock is taken while it is held.
	pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
	pthread_cond_t wake_{};
	PresetTable table_{}; // as on disk
	Pending pending_[kPendingMax];
	unsigned count_ = 0;
	bool quit_ = false;
	uint64_t last_write_ms_ = 0; // monotonic; 0: none yet
};

} // namespace ptzd
