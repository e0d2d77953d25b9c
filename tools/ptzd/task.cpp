// SPDX-License-Identifier: MIT
#include "task.h"

#include "axis.h"
#include "bus.h"
#include "protocol.h"
#include "store.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <pthread.h>

namespace ptzd {

namespace {

// Guards every task's gathered fields and the pool. Taken inside an axis's
// lock never; the store's lock and the bus's are taken inside it.
pthread_mutex_t tasks_lock = PTHREAD_MUTEX_INITIALIZER;
Task pool[kTasks];
PresetStore *store;
const Axis *axes;
// The axes with a device, as at the start: an axis's shut_down closes it
// while the store may still answer.
uint8_t with_device;

uint8_t bit(int axis)
{
	return uint8_t(1 << axis);
}

bool motion_body(uint16_t mid)
{
	return ptzc_answer_len(mid) == PTZD_V2_MOTION_ANSWER_LEN;
}

// The plan of a move: each axis to its target at its speed. Together, an
// axis that would arrive first is slowed to the speed that takes at least
// as long as the slowest axis, and the slowest then slowed to that time:
// the speed settings of a slow axis lie far apart in time, a fast one's
// close together.
void make_plan(Task *t)
{
	uint64_t ns[PTZD_AXES] = {}, longest = 0;
	uint32_t distance[PTZD_AXES] = {};
	uint16_t cap[PTZD_AXES] = {};
	int slowest = -1;
	for (int a = 0; a < PTZD_AXES; a++) {
		if (!(t->axes & bit(a)))
			continue;
		const AxisModel &m = *t->model[a];
		const Task::Part &p = t->part[a];
		int32_t target = p.value;
		if (p.relative)
			target = std::min<int32_t>(std::max<int32_t>(t->position[a] + p.value, 0),
						   m.max_steps);
		Task::Plan &plan = t->plan[a];
		plan.target = int16_t(target);
		cap[a] = plan.setting = m.setting_for(p.rate ? p.rate : m.max_rate());
		distance[a] = uint32_t(std::abs(target - t->position[a]));
		ns[a] = m.move_ns(distance[a], plan.setting, t->first_hz[a]);
		if (ns[a] > longest || slowest < 0) {
			longest = ns[a];
			slowest = a;
		}
	}
	if (t->together) {
		uint64_t fitted = longest;
		for (int a = 0; a < PTZD_AXES; a++) {
			if (!(t->axes & bit(a)) || a == slowest || !distance[a])
				continue;
			const AxisModel &m = *t->model[a];
			t->plan[a].setting = m.setting_taking(distance[a], longest, cap[a],
							      t->first_hz[a], true);
			ns[a] = m.move_ns(distance[a], t->plan[a].setting, t->first_hz[a]);
			fitted = std::max(fitted, ns[a]);
		}
		if (fitted > longest && distance[slowest]) {
			const AxisModel &m = *t->model[slowest];
			t->plan[slowest].setting = m.setting_taking(
				distance[slowest], fitted, cap[slowest], t->first_hz[slowest]);
			ns[slowest] = m.move_ns(distance[slowest], t->plan[slowest].setting,
						t->first_hz[slowest]);
		}
	}
	for (int a = 0; a < PTZD_AXES; a++)
		t->plan[a].expected_ms = uint32_t((ns[a] + 500000) / 1000000);
	t->planned = true;
}

// The answer's result: a refusal or the first axis's failure.
int16_t answer_result(const Task *t)
{
	if (t->answer.result != PTZD_OK || !motion_body(t->mid))
		return t->answer.result;
	for (int a = 0; a < PTZD_AXES; a++)
		if ((t->axes & bit(a)) && t->answer.body.report[a].result != PTZD_OK)
			return t->answer.body.report[a].result;
	return PTZD_OK;
}

// An end's result: the first failure, else superseded when every axis was.
int16_t end_result(const Task *t)
{
	bool any_ok = false;
	for (int a = 0; a < PTZD_AXES; a++) {
		if (!(t->started & bit(a)))
			continue;
		int16_t r = t->event.report[a].result;
		if (r == PTZD_OK)
			any_ok = true;
		else if (r != PTZD_ERR_SUPERSEDED)
			return r;
	}
	return any_ok ? PTZD_OK : PTZD_ERR_SUPERSEDED;
}

void log_outcome(const char *what, uint32_t module, int result, uint16_t detail)
{
	if (result == PTZD_OK)
		PTZD_INFO("%s for module %u: ok", what, module);
	else if (detail)
		PTZD_ERROR("%s for module %u: %s (%s)", what, module, ptzc_result_text(result),
			   std::strerror(detail));
	else
		PTZD_ERROR("%s for module %u: %s", what, module, ptzc_result_text(result));
}

// Under tasks_lock: a task nothing refers to any more returns to the pool.
void release_if_done(Task *t)
{
	if (!t->posting && !t->parts_out && !t->motions && !t->store_pending && t->answered &&
	    !t->started && !t->owner_busy)
		t->in_use = false;
}

void stored(void *context, int result, uint16_t detail, const PresetView &view);

// Under tasks_lock: a save whose positions are all in, or a delete, goes
// to the store.
void start_store(Task *t)
{
	bool save = t->mid == PTZD_MID_V2_PRESET_SAVE, erase = t->mid == PTZD_MID_V2_PRESET_DELETE;
	if ((!save && !erase) || t->store_started || t->posting || t->parts_out ||
	    t->answer.result != PTZD_OK)
		return;
	t->store_started = true;
	t->store_pending = true;
	int rc = save ? store->save_view(view_of(t->preset), t->axes, t->position, t->name, stored,
					 t)
		      : store->delete_view(view_of(t->preset), stored, t);
	if (rc != PTZD_OK) {
		t->store_pending = false;
		t->answer.result = int16_t(rc);
	}
}

// What an owner is to hear, carried out once the lock is left.
struct OwnerCall {
	Task *task = nullptr;
	void (*answered)(uint32_t, const ptzc_answer &) = nullptr;
	void (*ended)(uint32_t, const ptzc_event &) = nullptr;
	uint32_t tag = 0;
	ptzc_answer answer;
	ptzc_event event;
};

// Under tasks_lock: what is due of the task goes out. The answer first;
// the announcement once every motion it started has ended. The bus's are
// sent under the lock, so that an end seen on one worker never overtakes
// the answer that another is making; an owner's are handed to the caller
// (a call in progress holds the next back).
OwnerCall settle(Task *t)
{
	OwnerCall call;
	start_store(t);
	if (t->owner_busy)
		return call;
	if (!t->answered && !t->posting && !t->parts_out && !t->store_pending) {
		t->answered = true;
		t->answer.result = answer_result(t);
		t->answer.axes = t->axes;
		if (t->owner.answered) {
			t->owner_busy = true;
			call.task = t;
			call.answered = t->owner.answered;
			call.tag = t->owner_tag;
			call.answer = t->answer;
			return call;
		}
		unsigned char payload[PTZD_V2_LIST_ANSWER_LEN];
		int len = ptzc_encode_answer(&t->answer, payload, sizeof(payload));
		if (len > 0)
			bus_answer_v2(t->reply_to, payload, uint32_t(len));
		log_outcome(request_name(t->mid), t->reply_to, t->answer.result, t->answer.detail);
	}
	if (t->answered && t->started && !t->motions) {
		ptzc_event &e = t->event;
		e.axes = t->started;
		e.token = t->token;
		e.request = t->mid;
		e.result = end_result(t);
		e.kind = PTZD_EVENT_ENDED;
		e.preset = t->preset;
		e.client = t->reply_to;
		t->started = 0;
		if (t->owner.ended) {
			t->owner_busy = true;
			call.task = t;
			call.ended = t->owner.ended;
			call.tag = t->owner_tag;
			call.event = e;
			return call;
		}
		unsigned char payload[PTZD_V2_EVENT_LEN];
		ptzc_encode_event(&e, payload, sizeof(payload));
		bus_event_v2(payload, sizeof(payload));
		// Superseded is how a continuous move sent again ends, every second.
		if (e.result == PTZD_OK || e.result == PTZD_ERR_SUPERSEDED)
			PTZD_INFO("%s for module %u ended: %s", request_name(t->mid), t->reply_to,
				  ptzc_result_text(e.result));
		else
			PTZD_ERROR("%s for module %u ended: %s", request_name(t->mid), t->reply_to,
				   ptzc_result_text(e.result));
	}
	release_if_done(t);
	return call;
}

// Called with tasks_lock held, which it leaves: the owner's calls that
// became due, one after the other.
void unlock_and_call(OwnerCall call)
{
	while (call.task) {
		pthread_mutex_unlock(&tasks_lock);
		if (call.answered)
			call.answered(call.tag, call.answer);
		else
			call.ended(call.tag, call.event);
		pthread_mutex_lock(&tasks_lock);
		call.task->owner_busy = false;
		call = settle(call.task);
	}
	pthread_mutex_unlock(&tasks_lock);
}

void wake_others(Task *t, int axis)
{
	for (int a = 0; a < PTZD_AXES; a++)
		if (a != axis && (t->axes & bit(a)) && t->axis[a])
			t->axis[a]->wake_parked();
}

// The store's word on a save or delete.
void stored(void *context, int result, uint16_t detail, const PresetView &view)
{
	Task *t = static_cast<Task *>(context);
	pthread_mutex_lock(&tasks_lock);
	t->answer.body.preset = preset_entry(t->preset, view);
	t->answer.result = int16_t(result);
	t->answer.detail = detail;
	t->store_pending = false;
	unlock_and_call(settle(t));
}

} // namespace

void tasks_init(PresetStore *presets, const Axis *head_axes)
{
	store = presets;
	axes = head_axes;
	with_device = 0;
	for (int a = 0; a < PTZD_AXES; a++)
		if (axes[a].present())
			with_device |= bit(a);
}

ptzc_preset preset_entry(uint8_t preset, const PresetView &view)
{
	ptzc_preset e{};
	e.preset = preset;
	e.axes = view.axes;
	for (int a = 0; a < PTZD_AXES; a++)
		if (view.axes & bit(a)) {
			e.steps[a] = view.position[a];
			if (with_device & bit(a))
				e.cdeg[a] = axes[a].model().cdeg_of(view.position[a]);
		}
	std::memcpy(e.name, view.name, sizeof(e.name));
	return e;
}

Task *task_new(uint16_t mid, uint16_t token, uint32_t reply_to, uint8_t axes)
{
	pthread_mutex_lock(&tasks_lock);
	Task *t = nullptr;
	for (Task &candidate : pool)
		if (!candidate.in_use) {
			t = &candidate;
			break;
		}
	if (t) {
		*t = Task{};
		t->in_use = true;
		t->posting = true;
		t->mid = mid;
		t->token = token;
		t->reply_to = reply_to;
		t->axes = axes;
		t->preset = PTZD_PRESET_NONE;
		t->parts_out = axes;
		t->answer.request = mid;
		t->answer.token = token;
	}
	pthread_mutex_unlock(&tasks_lock);
	return t;
}

void task_posted(Task *task)
{
	pthread_mutex_lock(&tasks_lock);
	task->posting = false;
	unlock_and_call(settle(task));
}

void task_refuse_part(Task *task, int axis, int result)
{
	pthread_mutex_lock(&tasks_lock);
	task->cancelled = true;
	task->parts_out &= uint8_t(~bit(axis));
	task->answer.result = int16_t(result);
	pthread_mutex_unlock(&tasks_lock);
	wake_others(task, axis);
}

void task_refuse(Task *task, int result)
{
	pthread_mutex_lock(&tasks_lock);
	task->cancelled = true;
	task->parts_out = 0;
	task->answer.result = int16_t(result);
	pthread_mutex_unlock(&tasks_lock);
	task_posted(task);
}

bool task_arrive(Task *task, int axis, int16_t position, uint16_t first_hz, Task::Plan *plan,
		 bool *cancelled)
{
	pthread_mutex_lock(&tasks_lock);
	task->arrived |= bit(axis);
	task->position[axis] = position;
	task->first_hz[axis] = first_hz;
	bool last = task->arrived == task->axes && !task->cancelled && !task->planned;
	if (last)
		make_plan(task);
	bool ready = task->planned || task->cancelled;
	*cancelled = task->cancelled;
	*plan = task->plan[axis];
	pthread_mutex_unlock(&tasks_lock);
	if (last)
		wake_others(task, axis);
	return ready;
}

bool task_ready(Task *task, int axis, Task::Plan *plan, bool *cancelled)
{
	pthread_mutex_lock(&tasks_lock);
	bool ready = task->planned || task->cancelled;
	*cancelled = task->cancelled;
	*plan = task->plan[axis];
	pthread_mutex_unlock(&tasks_lock);
	return ready;
}

void task_cancel(Task *task)
{
	pthread_mutex_lock(&tasks_lock);
	bool first = !task->cancelled && !task->planned;
	task->cancelled = true;
	pthread_mutex_unlock(&tasks_lock);
	if (first)
		wake_others(task, -1);
}

void task_answer(Task *task, int axis, const ptzc_axis_report &report, bool started)
{
	pthread_mutex_lock(&tasks_lock);
	if (motion_body(task->mid))
		task->answer.body.report[axis] = report;
	task->parts_out &= uint8_t(~bit(axis));
	if (started) {
		task->motions |= bit(axis);
		task->started |= bit(axis);
	}
	unlock_and_call(settle(task));
}

void task_end(Task *task, int axis, const ptzc_axis_report &report)
{
	pthread_mutex_lock(&tasks_lock);
	task->event.report[axis] = report;
	task->motions &= uint8_t(~bit(axis));
	unlock_and_call(settle(task));
}

void task_status(Task *task, int axis, const ptzc_axis_status &status)
{
	pthread_mutex_lock(&tasks_lock);
	task->answer.body.status.axis[axis] = status;
	task->parts_out &= uint8_t(~bit(axis));
	unlock_and_call(settle(task));
}

void task_position(Task *task, int axis, int result, uint16_t detail, int16_t position)
{
	pthread_mutex_lock(&tasks_lock);
	task->position[axis] = position;
	if (result != PTZD_OK && task->answer.result == PTZD_OK) {
		task->answer.result = int16_t(result);
		task->answer.detail = detail;
	}
	task->parts_out &= uint8_t(~bit(axis));
	unlock_and_call(settle(task));
}

} // namespace ptzd
