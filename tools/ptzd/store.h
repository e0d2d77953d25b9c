// SPDX-License-Identifier: MIT
// The presets and their file. Saves and deletes are written by a thread
// of the store's own, at most one replacement of the file per interval:
// those that come meanwhile go into the next one together, and the last
// state is always written. Each is answered only once the file that holds
// it is on disk, or with PTZD_ERR_STORE once that failed; until then a
// go-to finds the preset as it was, and a failed write leaves it so.
#pragma once

#include "presets.h"
#include "protocol.h"

#include <pthread.h>

namespace ptzd {

// How a version 2 save or delete learns its outcome, on the store's
// thread: the result (detail: the errno of a failed write) and the view
// as saved, or as it was before a delete.
using StoreDone = void (*)(void *context, int result, uint16_t detail, const PresetView &view);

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
	// The view as the file holds it (view kHomeView: home).
	PresetView view(int n);
	// Up to max views that hold a position, from view first on, into out:
	// their count; *next is the view after the last one given, or kViews.
	int list(int first, int max, int *numbers, PresetView *out, int *next);
	// Version 1: position as the axis's part of view preset; once written,
	// answer (its result set) goes to reply_to.
	int save(int axis, int preset, int16_t position, const Status &answer, uint32_t reply_to);
	// Version 2: the positions of the axes named (the others stay) and the
	// name, or the view emptied (PTZD_ERR_EMPTY when it held nothing);
	// done(context, ...) once written.
	int save_view(int n, uint8_t axes, const int16_t position[PTZD_AXES], const char *name,
		      StoreDone done, void *context);
	int delete_view(int n, StoreDone done, void *context);
	// Each PTZD_OK, or PTZD_ERR_BUSY when kPendingMax wait already and
	// nothing was taken.

	// Writes and answers what waits, then ends the thread.
	void shut_down();

private:
	enum class Op { axis, view, erase };
	struct Pending {
		Op op = Op::axis;
		int view = 0;
		int axis = 0;     // Op::axis
		uint8_t axes = 0; // Op::view
		int16_t position[PTZD_AXES] = {};
		char name[PTZD_PRESET_NAME_LEN] = {};
		Status answer;         // Op::axis
		uint32_t reply_to = 0; // Op::axis
		StoreDone done = nullptr;
		void *context = nullptr;
	};

	int add(const Pending &p);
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
