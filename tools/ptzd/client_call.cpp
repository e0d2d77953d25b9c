// SPDX-License-Identifier: MIT
// Calls to ptzd on the caller's handler: the library's callbacks for
// answers and announcements, and waits that receive on the handler.
#include "client.h"

#include "clock.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

namespace {

// What a call waits for, on the stack of the waiting thread.
struct Wait {
	// Tells whether the wait is filled by on_event or by on_answer; the other callback passes it
	// over.
	bool for_event = false;
	uint32_t ptzd = 0;
	uint16_t token = 0;
	uint16_t request = 0; // answers
	// Set under lock once the result is copied, and from then on neither callback writes to the
	// wait again.
	bool done = false;
	ptzc_answer *answer = nullptr;
	ptzc_event *event = nullptr;
};

// One attached handler with its listener and its current wait; a null handler marks the slot as
// free. A handler has one wait at a time, since receive_until stores it in a single pointer.
struct Slot {
	dms_handler *handler = nullptr;
	ptzc_event_fn on_event = nullptr;
	void *arg = nullptr;
	int interrupt_fd = -1;
	Wait *wait = nullptr;
	// Own announcements no wait took, oldest first.
	struct Kept {
		ptzc_event event;
		uint32_t src;
	} kept[PTZC_KEPT_EVENTS];
	// Entries below this index are in use. drop_kept needs at least one of them, as the count is
	// unsigned.
	unsigned kept_count = 0;
};

// Guards the slots. Never held while a callback of the caller runs.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
// A static array, so a Slot pointer stays usable as an address after the lock is released, while
// its contents may change.
Slot slots[PTZC_HANDLERS];

// Under lock.
Slot *find(dms_handler *handler)
{
	for (Slot &s : slots)
		if (s.handler && s.handler == handler)
			return &s;
	return nullptr;
}

uint32_t own_id(dms_handler *handler)
{
	return uint32_t(dms_get_uid(handler));
}

// The first of the kept ones at index i leaves.
void drop_kept(Slot *s, unsigned i)
{
	for (; i + 1 < s->kept_count; i++)
		s->kept[i] = s->kept[i + 1];
	s->kept_count--;
}

// Under lock; the oldest makes room.
void keep(Slot *s, const ptzc_event &event, uint32_t src)
{
	if (s->kept_count == PTZC_KEPT_EVENTS)
		drop_kept(s, 0);
	s->kept[s->kept_count++] = Slot::Kept{event, src};
}

// Under lock: the oldest kept announcement the wait is for, taken.
bool take_kept(Slot *s, const Wait &w, ptzc_event *out)
{
	for (unsigned i = 0; i < s->kept_count; i++)
		if (s->kept[i].event.token == w.token && s->kept[i].src == w.ptzd) {
			*out = s->kept[i].event;
			drop_kept(s, i);
			return true;
		}
	return false;
}

// Runs inside dms_receive. Sender, token and request id must all match the current wait. What does
// not decode or match is dropped.
int on_answer(dms_handler *handler, void *payload, uint32_t len, uint32_t src)
{
	ptzc_answer answer;
	if (ptzc_decode_answer(static_cast<const unsigned char *>(payload), len, &answer) !=
	    PTZD_OK)
		return 0;
	pthread_mutex_lock(&lock);
	Slot *s = find(handler);
	Wait *w = s ? s->wait : nullptr;
	if (w && !w->done && !w->for_event && src == w->ptzd && answer.token == w->token &&
	    answer.request == w->request) {
		*w->answer = answer;
		// The answer is copied before this flag is set, so receive_until never finds done without
		// a filled answer.
		w->done = true;
	}
	pthread_mutex_unlock(&lock);
	return 0;
}

// Sorts an announcement three ways: one the current wait is for goes to that wait alone, another
// of this handler's own is kept and also passed to the listener, and one of another client reaches
// the listener only.
int on_event(dms_handler *handler, void *payload, uint32_t len, uint32_t src)
{
	ptzc_event event;
	if (ptzc_decode_event(static_cast<const unsigned char *>(payload), len, &event) != PTZD_OK)
		return 0;
	ptzc_event_fn fn = nullptr;
	void *arg = nullptr;
	pthread_mutex_lock(&lock);
	Slot *s = find(handler);
	if (s) {
		Wait *w = s->wait;
		bool own = event.client == own_id(handler);
		if (own && w && !w->done && w->for_event && src == w->ptzd &&
		    event.token == w->token) {
			*w->event = event;
			w->done = true;
		} else {
			if (own)
				keep(s, event, src);
			// Copied under lock and called after the unlock, so the listener may itself use
			// library functions that take the lock.
			fn = s->on_event;
			arg = s->arg;
		}
	}
	pthread_mutex_unlock(&lock);
	if (fn)
		fn(handler, &event, src, arg);
	return 0;
}

// Receives on the handler until the wait is done, the time is up or the
// interrupt descriptor is readable.
int receive_until(dms_handler *handler, Slot *slot, Wait *wait, unsigned int timeout_ms)
{
	int fd = dms_get_sockfd(handler);
	pthread_mutex_lock(&lock);
	// Read once for each wait, so a descriptor set later counts from the next wait on.
	int interrupt_fd = slot->interrupt_fd;
	slot->wait = wait;
	pthread_mutex_unlock(&lock);
	const uint64_t deadline = ptzd::monotonic_ms() + timeout_ms;
	int rc = PTZC_ERR_TIMEOUT;
	unsigned empty_reads = 0;
	for (;;) {
		// Tested before the deadline, so a result taken by the last receive still counts even if
		// the time ran out meanwhile.
		pthread_mutex_lock(&lock);
		bool done = wait->done;
		pthread_mutex_unlock(&lock);
		if (done) {
			rc = 0;
			break;
		}
		uint64_t now = ptzd::monotonic_ms();
		if (now >= deadline)
			break;
		pollfd fds[2] = {{fd, POLLIN, 0}, {interrupt_fd, POLLIN, 0}};
		int n = poll(fds, interrupt_fd >= 0 ? 2 : 1, int(deadline - now));
		if (n < 0 && errno == EINTR)
			continue;
		if (n < 0) {
			rc = PTZC_ERR_RECEIVE;
			break;
		}
		// Looked at before the socket: an interrupt wins even when a message is readable too.
		if (interrupt_fd >= 0 && (fds[1].revents & POLLIN)) {
			rc = PTZC_ERR_INTERRUPTED;
			break;
		}
		// A poll that ran out of time also ends here, and the deadline test above then finishes
		// the loop. POLLERR goes on to the receive.
		if (!(fds[0].revents & (POLLIN | POLLERR)))
			continue;
		// A readable socket that yields nothing twice in a row means the
		// handler refuses to receive: we are inside one of its callbacks.
		if (dms_receive(handler) == DMS_ERR_NO_MESSAGE) {
			if (++empty_reads >= 2) {
				rc = PTZC_ERR_RECEIVE;
				break;
			}
		} else {
			empty_reads = 0;
		}
	}
	pthread_mutex_lock(&lock);
	// The wait lives on the caller's stack, so the slot must let go of it before this function
	// returns.
	slot->wait = nullptr;
	pthread_mutex_unlock(&lock);
	return rc;
}

// Tokens count up from a seed of process id and clock, so that processes are unlikely to use the
// same ones. Zero is skipped because ptzc_call reads it as "no token yet": after 65535 comes 1.
uint16_t fresh_token()
{
	static uint32_t next;
	pthread_mutex_lock(&lock);
	if (!next) {
		timespec ts;
		clock_gettime(CLOCK_MONOTONIC, &ts);
		next = uint32_t(getpid()) * 2654435761u ^ uint32_t(ts.tv_nsec);
	}
	uint16_t token;
	do
		token = uint16_t(next++);
	while (!token);
	pthread_mutex_unlock(&lock);
	return token;
}

Slot *attached(dms_handler *handler)
{
	if (!handler)
		return nullptr;
	pthread_mutex_lock(&lock);
	Slot *s = find(handler);
	pthread_mutex_unlock(&lock);
	return s;
}

} // namespace

extern "C" {

// Attaching a handler again replaces its listener and empties the rest of the slot, including kept
// announcements and the interrupt descriptor. The bus callbacks are registered only the first
// time.
int ptzc_attach(dms_handler *handler, ptzc_event_fn fn, void *arg)
{
	if (!handler)
		return PTZC_ERR_PARAM;
	pthread_mutex_lock(&lock);
	Slot *s = find(handler);
	if (!s)
		for (Slot &free_slot : slots)
			if (!free_slot.handler) {
				s = &free_slot;
				break;
			}
	if (!s) {
		pthread_mutex_unlock(&lock);
		return PTZC_ERR_FULL;
	}
	bool fresh = !s->handler;
	*s = Slot{};
	s->handler = handler;
	s->on_event = fn;
	s->arg = arg;
	pthread_mutex_unlock(&lock);
	if (!fresh)
		return 0;
	int rc = dms_attach_event(handler, PTZD_MID_V2_ANSWER, on_answer);
	if (rc == DMS_OK)
		rc = dms_attach_event(handler, PTZD_MID_V2_EVENT, on_event);
	if (rc != DMS_OK) {
		// Takes back whatever was registered and frees the slot. It takes the lock itself, so the
		// lock must not be held here.
		ptzc_detach(handler);
		return rc;
	}
	return 0;
}

int ptzc_detach(dms_handler *handler)
{
	if (!attached(handler))
		return PTZC_ERR_PARAM;
	// The callbacks go first, then the slot they look up.
	dms_detach_event(handler, PTZD_MID_V2_ANSWER, on_answer);
	dms_detach_event(handler, PTZD_MID_V2_EVENT, on_event);
	pthread_mutex_lock(&lock);
	Slot *s = find(handler);
	if (s)
		*s = Slot{};
	pthread_mutex_unlock(&lock);
	return 0;
}

// A negative descriptor turns interruption off. The descriptor stays the caller's: it is neither
// read nor closed here.
int ptzc_set_interrupt_fd(dms_handler *handler, int fd)
{
	pthread_mutex_lock(&lock);
	Slot *s = handler ? find(handler) : nullptr;
	if (s)
		s->interrupt_fd = fd;
	pthread_mutex_unlock(&lock);
	return s ? 0 : PTZC_ERR_PARAM;
}

int ptzc_call(dms_handler *handler, uint32_t ptzd, ptzc_request *request, ptzc_answer *answer,
	      unsigned int timeout_ms)
{
	Slot *slot = attached(handler);
	if (!slot || !request || !answer)
		return PTZC_ERR_PARAM;
	// Written into the caller's request, who needs it for ptzc_wait_event. A request used again
	// keeps its token unless the caller sets it back to zero.
	if (!request->token)
		request->token = fresh_token();
	unsigned char payload[PTZD_V2_PATROL_START_LEN];
	int len = ptzc_encode_request(request, payload, sizeof(payload));
	if (len < 0)
		return PTZC_ERR_PARAM;
	Wait wait;
	wait.ptzd = ptzd;
	wait.token = request->token;
	wait.request = request->mid;
	wait.answer = answer;
	// The bus's own error code is not passed on; every failure to send becomes PTZC_ERR_SEND.
	if (dms_sendto(handler, dms_get_sockfd(handler), request->mid, payload, uint32_t(len),
		       ptzd) != DMS_OK)
		return PTZC_ERR_SEND;
	return receive_until(handler, slot, &wait, timeout_ms);
}

int ptzc_wait_event(dms_handler *handler, uint32_t ptzd, uint16_t token, ptzc_event *event,
		    unsigned int timeout_ms)
{
	Slot *slot = attached(handler);
	if (!slot || !event)
		return PTZC_ERR_PARAM;
	Wait wait;
	wait.for_event = true;
	wait.ptzd = ptzd;
	wait.token = token;
	wait.event = event;
	pthread_mutex_lock(&lock);
	// Kept announcements are looked at first, so a timeout of 0 asks only whether the announcement
	// has already been received.
	bool kept = take_kept(slot, wait, event);
	pthread_mutex_unlock(&lock);
	if (kept)
		return 0;
	return receive_until(handler, slot, &wait, timeout_ms);
}

} // extern "C"
