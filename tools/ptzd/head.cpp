// SPDX-License-Identifier: MIT
#include "head.h"

#include "bus.h"
#include "task.h"

#include <utils/inetd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <pthread.h>

namespace ptzd {

namespace {

// Both are set by head_init() and belong to its caller. The functions below use them unchecked, so
// no request may come in before that.
Axis *axes;
PresetStore *store;

uint8_t bit(int axis)
{
	return uint8_t(1 << axis);
}

uint8_t present_axes()
{
	uint8_t mask = 0;
	for (int a = 0; a < PTZD_AXES; a++)
		if (axes[a].present())
			mask |= bit(a);
	return mask;
}

// A preset as a go-to reaches it; home that was never saved is the middle
// of each range.
PresetView reached_view(uint8_t preset)
{
	// An empty axes mask in the view means that nothing is saved under that number.
	PresetView v = store->view(view_of(preset));
	if (preset == PTZD_PRESET_HOME && !v.axes)
		for (int a = 0; a < PTZD_AXES; a++) {
			// Set for absent axes as well; each caller cuts the mask down to the axes that take
			// part.
			v.axes |= bit(a);
			v.position[a] = int16_t(axes[a].model().max_steps / 2);
		}
	return v;
}

void send_answer(const ptzc_answer &answer, uint32_t dst)
{
	unsigned char payload[PTZD_V2_LIST_ANSWER_LEN];
	int len = ptzc_encode_answer(&answer, payload, sizeof(payload));
	// An answer that cannot be encoded is not sent at all.
	if (len > 0)
		bus_answer_v2(dst, payload, uint32_t(len));
}

void send_event(const ptzc_event &event)
{
	unsigned char payload[PTZD_V2_EVENT_LEN];
	ptzc_encode_event(&event, payload, sizeof(payload));
	// An event goes out without a destination; its client and token tell a receiver whose request
	// it belongs to.
	bus_event_v2(payload, sizeof(payload));
}

// A go-to of preset, whose view is v: each axis of the task to its
// position, all arriving together.
void aim(Task *t, uint8_t preset, const PresetView &v, uint8_t units, uint16_t speed)
{
	t->preset = preset;
	t->together = true;
	for (int a = 0; a < PTZD_AXES; a++)
		if (t->axes & bit(a)) {
			t->part[a].value = v.position[a];
			// Converted for each axis by its own model, since one speed asked for can mean
			// different step rates.
			t->part[a].rate = axes[a].model().rate_of(units, speed);
		}
}

// Posts the task's part to each of its axes and lets it go.
void post_parts(Task *t)
{
	// Model and axis are filled in for the whole task before the first post, because from then on
	// a worker may already be using it.
	for (int a = 0; a < PTZD_AXES; a++) {
		if (!(t->axes & bit(a)))
			continue;
		t->model[a] = &axes[a].model();
		t->axis[a] = &axes[a];
	}
	// An axis that takes no more work has its part refused as busy, while the other axis still
	// does its own.
	for (int a = 0; a < PTZD_AXES; a++)
		if ((t->axes & bit(a)) && axes[a].post(t) != PTZD_OK)
			task_refuse_part(t, a, PTZD_ERR_BUSY);
	// Comes after the last post or refusal. The callers do not touch the task again after this.
	task_posted(t);
}

Task *new_task(const ptzc_request &r, uint32_t reply_to, uint8_t axes_taking_part)
{
	return task_new(r.mid, r.token, reply_to, axes_taking_part);
}

// A position in the request's units: the step it names, or false when it
// lies outside the user range.
bool target_steps(const AxisModel &m, uint8_t units, int32_t value, int32_t *steps)
{
	if (units == PTZD_UNITS_CENTIDEGREES) {
		// The range is checked on the angle as asked and the step is clamped afterwards: an end
		// angle that rounds to step -1 becomes 0, and one that rounds to max_steps + 1 becomes
		// max_steps.
		if (value < m.user_low_cdeg() || value > m.user_high_cdeg())
			return false;
		// Rounded to a step, an end angle may fall just outside.
		*steps = std::min<int32_t>(std::max<int32_t>(m.steps_of(value), 0), m.max_steps);
		return true;
	}
	*steps = value;
	// The value is stored even when it is out of range, so the caller has to look at the result
	// first.
	return value >= 0 && value <= m.max_steps;
}

// The patrol: one at a time, run from the loop thread (its legs are posted
// there, from the dwell timers), followed from the workers through its
// legs' owner calls.
struct Patrol {
	// Guarded by lock. Never held while a task is posted or refused (their
	// owner calls take it), nor while a timer is added.
	pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
	bool active = false;
	// Raised when a patrol starts and again when it ends, and carried by each leg and timer. If
	// patrol 5 ends (6) and another starts (7), a timer that still holds 5 finds no match and does
	// nothing.
	uint32_t generation = 0;
	uint16_t token = 0;
	uint32_t client = 0;
	uint8_t axes = 0; // asked for; 0: every axis a preset holds
	// The axes that answered legs have used so far, which the end event reports.
	uint8_t moved = 0;
	uint8_t count = 0, rounds = 0, units = 0;
	uint16_t speed = 0;
	ptzc_patrol_entry entries[PTZD_PATROL_MAX] = {};
	// The entry under way or, during a dwell, the one that comes next; round counts the passes
	// completed.
	uint8_t index = 0, round = 0;
	// The answer to the first leg doubles as the answer to the start request, and this flag keeps
	// later legs from answering again.
	bool start_answered = false;
	// The latest report of each axis from the legs that ended, repeated in the end event.
	ptzc_axis_report last[PTZD_AXES] = {};
} patrol;

// Under patrol.lock: the end of the patrol that runs, for the caller to
// send once it has left the lock.
ptzc_event end_patrol(int16_t result, uint8_t end)
{
	ptzc_event e{};
	e.axes = patrol.moved;
	e.token = patrol.token;
	e.request = PTZD_MID_V2_PATROL_START;
	e.result = result;
	e.kind = PTZD_EVENT_ENDED;
	e.index = patrol.index;
	e.preset = PTZD_PRESET_NONE;
	e.round = patrol.round;
	e.client = patrol.client;
	for (int a = 0; a < PTZD_AXES; a++) {
		// On success the moved axes get the patrol's own end reason; after a failure the reports
		// stay as the last leg left them.
		e.report[a] = patrol.last[a];
		if (result == PTZD_OK && (patrol.moved & bit(a)))
			e.report[a].end = end;
	}
	patrol.active = false;
	// From here on, calls and timers of the old patrol no longer match.
	patrol.generation++;
	PTZD_INFO("patrol of module %u ended: %s", patrol.client, ptzc_result_text(result));
	return e;
}

// Ends the patrol, if one runs, with result.
void stop_patrol(int16_t result, uint8_t end)
{
	pthread_mutex_lock(&patrol.lock);
	// Noted before end_patrol() clears it; with no patrol running, nothing is announced.
	bool active = patrol.active;
	ptzc_event e{};
	if (active)
		e = end_patrol(result, end);
	pthread_mutex_unlock(&patrol.lock);
	if (active)
		send_event(e);
}

// Declared ahead because the calls form a ring: post_leg() hands these two to the task, and
// leg_ended() leads back to it through next_leg().
void leg_answered(uint32_t tag, const ptzc_answer &answer);
void leg_ended(uint32_t tag, const ptzc_event &event);

// Loop thread: the go-to of the current entry of the patrol of that
// generation, if it still runs.
void post_leg(uint32_t generation)
{
	pthread_mutex_lock(&patrol.lock);
	// A dwell timer is not cancelled when its patrol ends; it still fires and is turned away here.
	if (!patrol.active || patrol.generation != generation) {
		pthread_mutex_unlock(&patrol.lock);
		return;
	}
	const ptzc_patrol_entry entry = patrol.entries[patrol.index];
	const uint8_t asked = patrol.axes, units = patrol.units;
	const uint16_t speed = patrol.speed, token = patrol.token;
	const uint32_t client = patrol.client;
	pthread_mutex_unlock(&patrol.lock);

	// Looked up afresh for each leg, so a preset saved again during the patrol is reached at its
	// new position.
	PresetView v = reached_view(entry.preset);
	// With no axes asked for, a preset holding both and only pan present, this gives 3 & 3 & 1 in
	// effect, so pan moves alone.
	uint8_t moving = (asked ? asked : present_axes()) & v.axes & present_axes();
	Task *t = moving ? task_new(PTZD_MID_V2_PRESET_GOTO, token, client, moving) : nullptr;
	if (!t) {
		// A preset deleted meanwhile, or no task free: the patrol ends.
		ptzc_answer a{};
		a.request = PTZD_MID_V2_PRESET_GOTO;
		a.result = moving ? PTZD_ERR_BUSY : PTZD_ERR_EMPTY;
		// No task exists to report back, so the failure takes the path of a leg's answer: it
		// answers the start request or ends a patrol already announced.
		leg_answered(generation, a);
		return;
	}
	// Set before the parts are posted, as the calls may come from a worker as soon as they are.
	t->owner.answered = leg_answered;
	t->owner.ended = leg_ended;
	t->owner_tag = generation;
	aim(t, entry.preset, v, units, speed);
	post_parts(t);
}

void next_leg(void *generation)
{
	// The number travels in the pointer itself, so there is nothing to allocate for a timer or to
	// free after it.
	post_leg(uint32_t(uintptr_t(generation)));
}

void leg_answered(uint32_t tag, const ptzc_answer &answer)
{
	pthread_mutex_lock(&patrol.lock);
	if (!patrol.active || tag != patrol.generation) {
		pthread_mutex_unlock(&patrol.lock);
		return;
	}
	patrol.moved |= answer.axes;
	bool first = !patrol.start_answered;
	patrol.start_answered = true;
	ptzc_answer start = answer;
	// The client asked for a patrol, not a go-to, so the leg's answer is relabelled before it goes
	// out.
	start.request = PTZD_MID_V2_PATROL_START;
	start.token = patrol.token;
	uint32_t client = patrol.client;
	bool failed = answer.result != PTZD_OK;
	ptzc_event end{};
	if (failed && first) {
		// Answered with the failure, never announced.
		patrol.active = false;
		patrol.generation++;
	} else if (failed) {
		// The client already has its answer from an earlier leg, so this failure reaches it as an
		// end event.
		end = end_patrol(answer.result, 0);
	}
	pthread_mutex_unlock(&patrol.lock);
	if (first) {
		send_answer(start, client);
		if (failed)
			PTZD_ERROR("patrol for module %u: %s", client,
				   ptzc_result_text(answer.result));
		else
			PTZD_INFO("patrol for module %u: ok", client);
	} else if (failed) {
		send_event(end);
	}
}

// A leg arrived: announced, then the dwell, then the next leg.
void leg_ended(uint32_t tag, const ptzc_event &event)
{
	pthread_mutex_lock(&patrol.lock);
	if (!patrol.active || tag != patrol.generation) {
		pthread_mutex_unlock(&patrol.lock);
		return;
	}
	// Must come before end_patrol(), which copies these reports into the end event.
	for (int a = 0; a < PTZD_AXES; a++)
		if (event.axes & bit(a))
			patrol.last[a] = event.report[a];
	ptzc_event reached{}, end{};
	bool ended = false;
	uint32_t dwell = 0, generation = patrol.generation;
	if (event.result != PTZD_OK) {
		end = end_patrol(event.result, 0);
		ended = true;
	} else {
		// Filled before index and round move on, so the event names the entry just reached.
		reached = event;
		reached.token = patrol.token;
		reached.request = PTZD_MID_V2_PATROL_START;
		reached.kind = PTZD_EVENT_PATROL;
		reached.index = patrol.index;
		reached.round = patrol.round;
		dwell = patrol.entries[patrol.index].dwell_ms;
		// With two entries and one round: after entry 0 the index is 1; after entry 1 it returns
		// to 0, round becomes 1 and the patrol ends. With rounds 0 it goes on until something
		// stops it.
		if (++patrol.index == patrol.count) {
			patrol.index = 0;
			patrol.round++;
		}
		if (patrol.rounds && patrol.round == patrol.rounds && patrol.index == 0) {
			end = end_patrol(PTZD_OK, PTZD_END_ARRIVED);
			ended = true;
		}
	}
	pthread_mutex_unlock(&patrol.lock);
	// The arrival goes out before the end, so a client sees the last entry reached first.
	if (event.result == PTZD_OK)
		send_event(reached);
	// After the last entry the end follows without its dwell. In the other case only the timer
	// leads to the next leg, so if it cannot be added the patrol is ended rather than left active
	// and idle.
	if (ended)
		send_event(end);
	else if (inet_add_high_precision_timer(next_leg,
					       reinterpret_cast<void *>(uintptr_t(generation)),
					       dwell, INET_TIMER_ONCE) < 0)
		stop_patrol(PTZD_ERR_BUSY, 0);
}

// Each request's part of the work, PTZD_OK once a task carries it on.

int do_move(const ptzc_request &r, uint32_t reply_to, uint8_t mask)
{
	// Worked out apart from any task, so a position out of range on either axis refuses the whole
	// request before anything moves or a patrol is broken off.
	Task::Part parts[PTZD_AXES];
	for (int a = 0; a < PTZD_AXES; a++) {
		if (!(mask & bit(a)))
			continue;
		const AxisModel &m = axes[a].model();
		Task::Part &p = parts[a];
		// A distance in centidegrees is multiplied by forward, so its sign follows the angle: with
		// forward -1, 10 steps by angle become -10. A distance in steps is taken as it stands.
		p.relative = r.mode == PTZD_MOVE_BY;
		// No distance is longer than the step counter's whole range.
		if (p.relative)
			p.value = std::min(std::max(r.units == PTZD_UNITS_CENTIDEGREES
							    ? m.forward * m.steps_by(r.value[a])
							    : r.value[a],
						    -65536),
					   65536);
		else if (!target_steps(m, r.units, r.value[a], &p.value))
			return PTZD_ERR_RANGE;
		p.rate = m.rate_of(r.units, r.speed[a]);
	}
	// Called before the task is created, so the end of the patrol is announced ahead of anything
	// this move reports.
	head_interrupt_patrol();
	Task *t = new_task(r, reply_to, mask);
	if (!t)
		return PTZD_ERR_BUSY;
	t->together = r.flags & PTZD_MOVE_TOGETHER;
	std::copy(parts, parts + PTZD_AXES, t->part);
	post_parts(t);
	return PTZD_OK;
}

int do_continuous(const ptzc_request &r, uint32_t reply_to, uint8_t mask)
{
	// 0 and anything from the limit upwards both give the limit, so no part carries a zero or
	// longer timeout.
	uint16_t timeout = r.timeout_ms && r.timeout_ms < PTZD_CONTINUOUS_MAX_MS
				   ? r.timeout_ms
				   : uint16_t(PTZD_CONTINUOUS_MAX_MS);
	head_interrupt_patrol();
	Task *t = new_task(r, reply_to, mask);
	if (!t)
		return PTZD_ERR_BUSY;
	for (int a = 0; a < PTZD_AXES; a++) {
		if (!(mask & bit(a)))
			continue;
		const AxisModel &m = axes[a].model();
		// Held as an int, since the absolute value of -32768 does not fit 16 bits.
		int v = r.velocity[a];
		// Velocity 0 stays rate 0, whatever rate_of() would make of it.
		int rate = v ? m.rate_of(r.units, uint32_t(std::abs(v))) : 0;
		// Growing angles are falling steps where the scale runs backwards.
		int sign = v > 0 ? 1 : -1;
		// With forward -1, -2000 centidegrees per second gives a positive step rate; velocities in
		// steps keep their sign.
		if (r.units == PTZD_UNITS_CENTIDEGREES)
			sign *= m.forward;
		t->part[a].velocity = int16_t(sign * rate);
		t->part[a].timeout_ms = timeout;
	}
	post_parts(t);
	return PTZD_OK;
}

int do_axes_only(const ptzc_request &r, uint32_t reply_to, uint8_t mask)
{
	// Saving moves nothing, so a patrol runs on; a stop or a calibration ends it.
	if (r.mid != PTZD_MID_V2_PRESET_SAVE)
		head_interrupt_patrol();
	Task *t = new_task(r, reply_to, mask);
	if (!t)
		return PTZD_ERR_BUSY;
	t->preset = r.mid == PTZD_MID_V2_PRESET_SAVE ? r.preset : uint8_t(PTZD_PRESET_NONE);
	std::memcpy(t->name, r.name, sizeof(t->name));
	for (int a = 0; a < PTZD_AXES; a++) {
		t->part[a].mode = r.mode;
		t->part[a].direction = r.direction;
	}
	post_parts(t);
	return PTZD_OK;
}

int do_goto(const ptzc_request &r, uint32_t reply_to, uint8_t mask)
{
	PresetView v = reached_view(r.preset);
	// With both axes asked for and a preset that holds only pan, pan moves alone. If nothing is
	// left, the request is refused while a running patrol carries on.
	uint8_t moving = mask & v.axes;
	if (!moving)
		return PTZD_ERR_EMPTY;
	head_interrupt_patrol();
	Task *t = new_task(r, reply_to, moving);
	if (!t)
		return PTZD_ERR_BUSY;
	aim(t, r.preset, v, r.units, r.speed[0]);
	post_parts(t);
	return PTZD_OK;
}

int do_delete(const ptzc_request &r, uint32_t reply_to)
{
	// No axis takes part, so there are no parts to post and task_posted() is called directly.
	Task *t = new_task(r, reply_to, 0);
	if (!t)
		return PTZD_ERR_BUSY;
	t->preset = r.preset;
	task_posted(t);
	return PTZD_OK;
}

int do_status(const ptzc_request &r, uint32_t reply_to)
{
	Task *t = new_task(r, reply_to, present_axes());
	if (!t)
		return PTZD_ERR_BUSY;
	pthread_mutex_lock(&patrol.lock);
	// Written before the parts are posted, while the task is still this function's own.
	t->answer.body.status.head = patrol.active ? PTZD_HEAD_PATROL : 0;
	t->answer.body.status.patrol = patrol.active ? patrol.index : 0;
	pthread_mutex_unlock(&patrol.lock);
	post_parts(t);
	return PTZD_OK;
}

void answer_list(const ptzc_request &r, uint32_t reply_to)
{
	ptzc_answer a{};
	a.request = r.mid;
	a.token = r.token;
	int numbers[PTZD_PRESET_LIST_PAGE];
	PresetView views[PTZD_PRESET_LIST_PAGE];
	int next;
	int n = store->list(r.preset, PTZD_PRESET_LIST_PAGE, numbers, views, &next);
	a.body.list.count = uint8_t(n);
	// The client asks again from next until it gets the end mark. Home comes after the numbered
	// presets under a view number of its own, which is turned into its wire number below.
	a.body.list.next = next >= kViews ? uint8_t(PTZD_PRESET_LIST_END) : uint8_t(next);
	for (int i = 0; i < n; i++)
		a.body.list.entry[i] = preset_entry(
			numbers[i] == kHomeView ? PTZD_PRESET_HOME : uint8_t(numbers[i]), views[i]);
	send_answer(a, reply_to);
}

void answer_info(const ptzc_request &r, uint32_t reply_to)
{
	ptzc_answer a{};
	a.request = r.mid;
	a.token = r.token;
	ptzc_info &n = a.body.info;
	n.protocols = PTZD_PROTOCOL_1 | PTZD_PROTOCOL_2;
	n.axes = present_axes();
	n.presets = PTZD_V2_PRESETS;
	n.patrol_max = PTZD_PATROL_MAX;
	n.continuous_max_ms = PTZD_CONTINUOUS_MAX_MS;
	// One byte of the field is kept for the terminator.
	n.name_max = PTZD_PRESET_NAME_LEN - 1;
	n.page = PTZD_PRESET_LIST_PAGE;
	std::snprintf(n.version, sizeof(n.version), "%s", TORV_VERSION);
	send_answer(a, reply_to);
}

int do_patrol(const ptzc_request &r, uint32_t reply_to, uint8_t mask)
{
	// All entries are checked before the running patrol is interrupted, so a refused start leaves
	// that one as it was.
	for (int i = 0; i < r.count; i++)
		if (!(reached_view(r.patrol[i].preset).axes & mask))
			return PTZD_ERR_EMPTY;
	head_interrupt_patrol();
	pthread_mutex_lock(&patrol.lock);
	patrol.active = true;
	patrol.generation++;
	patrol.token = r.token;
	patrol.client = reply_to;
	// 0 is kept when the request named no axes, so that each leg takes those present at its time
	// instead of those present now.
	patrol.axes = r.axes ? mask : 0;
	patrol.moved = 0;
	patrol.count = r.count;
	patrol.rounds = r.rounds;
	patrol.units = r.units;
	patrol.speed = r.speed[0];
	std::copy(r.patrol, r.patrol + r.count, patrol.entries);
	patrol.index = 0;
	patrol.round = 0;
	patrol.start_answered = false;
	std::memset(patrol.last, 0, sizeof(patrol.last));
	// Copied under the lock, because the patrol may change as soon as it is released.
	uint32_t generation = patrol.generation;
	pthread_mutex_unlock(&patrol.lock);
	post_leg(generation);
	// Also returned when the first leg failed: leg_answered() has then sent the answer, and an
	// error here would send a second one.
	return PTZD_OK;
}

int do_patrol_stop(const ptzc_request &r, uint32_t reply_to, uint8_t mask)
{
	// The axes are sent the stop request below even when no patrol was running.
	stop_patrol(PTZD_OK, PTZD_END_STOPPED);
	Task *t = new_task(r, reply_to, mask);
	if (!t)
		return PTZD_ERR_BUSY;
	post_parts(t);
	return PTZD_OK;
}

// PTZD_OK means that the answer has gone out or will come from a task; with any other result
// head_request() sends the refusal, so a function called here must not have answered as well.
int handle(const ptzc_request &r, uint32_t reply_to, uint8_t mask)
{
	switch (r.mid) {
	case PTZD_MID_V2_MOVE:
		return do_move(r, reply_to, mask);
	case PTZD_MID_V2_CONTINUOUS:
		return do_continuous(r, reply_to, mask);
	case PTZD_MID_V2_STOP:
	case PTZD_MID_V2_CALIBRATE:
	case PTZD_MID_V2_PRESET_SAVE:
		return do_axes_only(r, reply_to, mask);
	case PTZD_MID_V2_PRESET_GOTO:
		return do_goto(r, reply_to, mask);
	case PTZD_MID_V2_PRESET_DELETE:
		return do_delete(r, reply_to);
	case PTZD_MID_V2_PRESET_LIST:
		answer_list(r, reply_to);
		return PTZD_OK;
	case PTZD_MID_V2_STATUS_GET:
		return do_status(r, reply_to);
	case PTZD_MID_V2_PATROL_START:
		return do_patrol(r, reply_to, mask);
	case PTZD_MID_V2_PATROL_STOP:
		return do_patrol_stop(r, reply_to, mask);
	case PTZD_MID_V2_INFO_GET:
		answer_info(r, reply_to);
		return PTZD_OK;
	default:
		return PTZD_ERR_ARGUMENT;
	}
}

} // namespace

void head_init(Axis *head_axes, PresetStore *presets)
{
	axes = head_axes;
	store = presets;
	tasks_init(presets, head_axes);
}

void head_interrupt_patrol()
{
	// The end reason stays 0, as end_patrol() uses it only with PTZD_OK.
	stop_patrol(PTZD_ERR_SUPERSEDED, 0);
}

void head_request(uint16_t mid, const unsigned char *payload, uint32_t len, uint32_t src)
{
	ptzc_request r;
	int rc = ptzc_decode_request(mid, payload, len, &r);
	// Read even after a failed decode: a refusal also goes to the module named in the request, and
	// to the sender if that is 0.
	uint32_t reply_to = r.reply_to ? r.reply_to : src;
	// The decoder leaves the axes 0 where a request acts on none.
	uint8_t mask = r.axes ? r.axes : present_axes();
	// One absent axis is enough to refuse: with only pan present, a request for both gives 3 & 1 =
	// 1, which is not 3.
	if (rc == PTZD_OK && (mask & present_axes()) != mask)
		rc = PTZD_ERR_AXIS;
	if (rc == PTZD_OK)
		rc = handle(r, reply_to, mask);
	if (rc == PTZD_OK)
		return;
	ptzc_answer a{};
	a.request = mid;
	// The axes and token are echoed as far as they were decoded, so the client can match the
	// refusal to its request.
	a.axes = r.axes;
	a.token = r.token;
	a.result = int16_t(rc);
	send_answer(a, reply_to);
	PTZD_ERROR("refused %s from module %u (%u bytes): %s", request_name(mid), src, len,
		   ptzc_result_text(rc));
}

} // namespace ptzd
