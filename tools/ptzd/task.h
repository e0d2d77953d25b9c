// SPDX-License-Identifier: MIT
// A version 2 request on its way through the axis workers: its parts,
// one per axis that takes part, gathered into its one answer and, for a
// motion, its one announcement. The loop thread makes a task and posts its
// parts; each worker hands its part's outcome back here, and the last one
// answers (or announces).
//
// A move whose axes arrive together starts only once every worker of it
// has reached its part and read its axis: the last to arrive plans the
// move for all of them (each axis's target, speed setting and expected
// time), and the others, parked meanwhile, start at its word.
#pragma once

#include "client.h"
#include "model.h"
#include "presets.h"

#include <cstdint>

namespace ptzd {

class Axis;
class PresetStore;
struct Task;

// Where a task's outcome goes instead of the bus (a patrol's legs): called
// with no lock held, the answer always before the announcement.
struct TaskOwner {
	void (*answered)(uint32_t tag, const ptzc_answer &answer) = nullptr;
	void (*ended)(uint32_t tag, const ptzc_event &event) = nullptr;
};

struct Task {
	// What each axis is to do, set before the parts are posted.
	struct Part {
		bool relative = false; // moves: value is a distance
		int32_t value = 0;     // moves: position or distance, steps
		uint16_t rate = 0;     // moves: steps per second asked; 0: the fastest
		int16_t velocity = 0;  // continuous: signed steps per second
		uint16_t timeout_ms = 0;
		uint8_t mode = 0; // calibrate
		int8_t direction = 0;
	};
	// A move's plan for one axis.
	struct Plan {
		int16_t target = 0;
		uint16_t setting = 0; // the driver's speed setting
		uint32_t expected_ms = 0;
	};

	// Constant while the parts are out.
	uint16_t mid = 0;
	uint16_t token = 0;
	uint32_t reply_to = 0;
	uint8_t axes = 0; // PTZD_AXES_ bits of the axes taking part
	// PTZD_PRESET_NONE from task_new: all zero, the pool takes no file space.
	uint8_t preset = 0;
	bool together = false;
	char name[PTZD_PRESET_NAME_LEN] = {};
	Part part[PTZD_AXES];
	const AxisModel *model[PTZD_AXES] = {};
	Axis *axis[PTZD_AXES] = {};
	TaskOwner owner;
	uint32_t owner_tag = 0; // the owner's own

	// The tasks' lock guards the rest.
	uint8_t arrived = 0, parts_out = 0, motions = 0, started = 0;
	int16_t position[PTZD_AXES] = {};
	uint16_t first_hz[PTZD_AXES] = {};
	Plan plan[PTZD_AXES];
	bool planned = false, cancelled = false, posting = false;
	bool answered = false, store_started = false, store_pending = false;
	bool owner_busy = false; // an owner's call is under way
	ptzc_answer answer{};
	ptzc_event event{};
	bool in_use = false;
};

// At most this many version 2 requests are under way at once.
constexpr int kTasks = 24;

// The store that saves and deletes go to, and the axes (PTZD_AXES of
// them, attached), before the first task.
void tasks_init(PresetStore *store, const Axis *axes);

// Any thread: view as the entry of preset; no degrees (0) for an axis
// without a device, which has no scale.
ptzc_preset preset_entry(uint8_t preset, const PresetView &view);

// Loop thread: a task for request mid, posting (its parts follow); null
// when every task is in use. task_posted once every part is posted.
Task *task_new(uint16_t mid, uint16_t token, uint32_t reply_to, uint8_t axes);
void task_posted(Task *task);
// Loop thread: the part of axis was not taken (result: why); the task's
// other parts start nothing, and it is answered with result.
void task_refuse_part(Task *task, int axis, int result);
// Loop thread: a task none of whose parts went out, answered with result
// and given back.
void task_refuse(Task *task, int result);

// Workers. A move's axis has arrived at its part at position: false while
// other axes of it are still to come (the caller parks); true once the
// plan is made or the task is cancelled, with the plan for this axis.
bool task_arrive(Task *task, int axis, int16_t position, uint16_t first_hz, Task::Plan *plan,
		 bool *cancelled);
// A parked axis: true once the plan is made or the task cancelled.
bool task_ready(Task *task, int axis, Task::Plan *plan, bool *cancelled);
// A part dropped before it ran (a stop came first): the task's other
// parts start nothing more.
void task_cancel(Task *task);
// This axis's part is done: its report for the answer; started says a
// motion runs that task_end will end.
void task_answer(Task *task, int axis, const ptzc_axis_report &report, bool started);
// The motion of this axis that the task started has ended.
void task_end(Task *task, int axis, const ptzc_axis_report &report);
// A status part: this axis's status for the answer.
void task_status(Task *task, int axis, const ptzc_axis_status &status);
// A save's part: this axis's position read (result PTZD_OK), or why not.
void task_position(Task *task, int axis, int result, uint16_t detail, int16_t position);

} // namespace ptzd
