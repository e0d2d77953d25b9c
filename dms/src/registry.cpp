// SPDX-License-Identifier: MIT
// Handlers: creation, destruction, attaching and detaching callbacks, and
// the getters of the handler record.
#include "dms_priv.h"

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr int kRcvbufBytes = 131072;
constexpr unsigned kSndtimeoMs = 10;
constexpr useconds_t kBusyPollUs = 10000;
// Identifiers one advertise can carry.
constexpr int kMaxAdvertised = DMS_MAX_PAYLOAD / 4;

// Ports for the two send sockets. Left unbound, the kernel would give the
// first of them the process id, which is also a valid module id that
// another daemon could then no longer bind. Port ids with the top bit set
// are outside the ids modules use; the counter keeps the handlers of one
// process apart, and a port taken by someone else is skipped.
constexpr uint32_t kSendPortBase = 0x80000000u;
constexpr uint32_t kSendPortSpan = 0x3FFFFFFFu;
constexpr int kSendPortTries = 64;
std::atomic<uint32_t> send_port_counter{0};

int bind_send_socket(int fd)
{
	uint32_t pid = uint32_t(getpid());
	for (int i = 0; i < kSendPortTries; i++) {
		uint32_t n = send_port_counter.fetch_add(1, std::memory_order_relaxed);
		uint32_t port = kSendPortBase + ((pid * 256u + n) & kSendPortSpan);
		if (g_network_module.network_bind(fd, port, 0) == 0)
			return 0;
		if (errno != EADDRINUSE)
			break;
	}
	return -1;
}

// callback is never null here, so retired records never match.
dms_event *find_event(dms_handler *h, uint32_t mid, dms_callback callback)
{
	list_head *pos;
	list_for_each(pos, &h->events) {
		auto *ev = list_entry(pos, dms_event, link);
		if (ev->mid == mid && ev->callback == callback)
			return ev;
	}
	return nullptr;
}

bool socket_open(const dms_handler *h)
{
	return h->fd >= 0;
}

// The checks attach and detach share: 0, or the code to return. Reserved
// identifiers only before the bus socket is bound (creation itself);
// identifiers above 16 bits would alias others on the wire, so they get
// the refusal the sends give them.
int refuse_registration(const dms_handler *h, uint32_t mid, dms_callback callback, const char *func,
			int line)
{
	if (!h || !callback) {
		DMS_PRINT_AT(func, line, "params sanity check failed.\n");
		return -2;
	}
	if (!dms::mid_fits_wire(mid)) {
		DMS_PRINT_AT(func, line, "mid %u does not fit in 16 bits.\n", unsigned(mid));
		return -2;
	}
	if (mid <= DMS_MID_RESERVED_MAX && socket_open(h)) {
		DMS_PRINT_AT(func, line, "mid %d is reserved.\n", int(mid));
		return -12;
	}
	return 0;
}
#define REFUSE_REGISTRATION(h, mid, callback) \
	refuse_registration(h, mid, callback, __func__, __LINE__)

// Reports a failed step of creation in the name of dms_create_handler;
// returns false for the caller to pass on.
bool create_failed(int line, const char *what)
{
	DMS_PRINT_AT("dms_create_handler", line, "%s", what);
	return false;
}

// Non-blocking with the send time-out; name is how failures call the socket.
bool configure_socket(int fd, const char *name, int line)
{
	if (g_network_module.network_set_nonblocking(fd) < 0) {
		DMS_PRINT_AT("dms_create_handler", line, "%s sock set_non_blocking fail.\n", name);
		return false;
	}
	if (g_network_module.network_set_sndtimeo(fd, kSndtimeoMs) < 0) {
		DMS_PRINT_AT("dms_create_handler", line, "%s sock_set_sndtimeo fail.\n", name);
		return false;
	}
	return true;
}

// A new socket of the transport, kept off the standard descriptors, where
// it lands when they are closed: the event loop never watches 0, and on 1
// or 2 printed text would go out on the bus, or a daemon reopening its
// standard streams would close it.
int open_socket()
{
	const network_module &net = g_network_module;
	int fd = net.network_init();
	if (fd < 0 || fd > STDERR_FILENO)
		return fd;
	int moved = fcntl(fd, F_DUPFD, STDERR_FILENO + 1);
	net.network_release(fd);
	return moved;
}

// The steps of creation after the record and its locks exist; false when
// one failed (it has printed why, in the name of dms_create_handler).
bool open_handler(dms_handler *h, uint32_t id)
{
	// Without these a handler would neither learn of neighbours nor answer
	// probes, so one that cannot be attached (out of memory) fails creation.
	if (dms_attach_event(h, DMS_MID_PROBE, dms::dms_probe_cb) < 0 ||
	    dms_attach_event(h, DMS_MID_ADVERTISE, dms::dms_advertise_cb) < 0 ||
	    dms_attach_event(h, DMS_MID_DELETE_NEIGHBOR, dms::dms_delete_neighbor) < 0)
		return false;

	const network_module &net = g_network_module;
	if ((h->fd = open_socket()) < 0)
		return create_failed(__LINE__, "sock_create_netlink fail.\n");
	if ((h->ls_fd = open_socket()) < 0)
		return create_failed(__LINE__, "create local send sock fail.\n");
	if ((h->log_fd = open_socket()) < 0)
		return create_failed(__LINE__, "create log send sock fail.\n");
	h->id = id;
	if (net.network_set_rcvbuf(h->fd, kRcvbufBytes) < 0)
		return create_failed(__LINE__, "fd sock_set_rcvbuf fail.\n");
	if (!configure_socket(h->fd, "fd", __LINE__) ||
	    !configure_socket(h->ls_fd, "ls_fd", __LINE__) ||
	    !configure_socket(h->log_fd, "log_fd", __LINE__))
		return false;
	if (net.network_bind(h->fd, id, h->groups) < 0)
		return false; // the transport has printed "bind"
	if (bind_send_socket(h->ls_fd) < 0)
		return create_failed(__LINE__, "ls_fd bind fail.\n");
	if (bind_send_socket(h->log_fd) < 0)
		return create_failed(__LINE__, "log_fd bind fail.\n");
	dms::dms_advertise(h);
	dms::dms_send_reserved(h, DMS_MID_PROBE, nullptr, 0);
	return true;
}

} // namespace

DMS_API dms_handler *dms_create_handler(uint32_t id)
{
	auto *h = static_cast<dms_handler *>(std::malloc(sizeof(dms_handler)));
	if (!h) {
		DMS_PRINT("dms_handler malloc fail.\n");
		return nullptr;
	}
	std::memset(h, 0, sizeof(*h));
	h->fd = h->ls_fd = h->log_fd = -1;
	INIT_LIST_HEAD(&h->events);
	INIT_LIST_HEAD(&h->neighbors);
	bool ok = false;
	if (g_network_module.init_mutex(&h->mutex) < 0)
		DMS_PRINT("dms init mutex fail.\n");
	else if (g_network_module.init_mutex(&h->log_mutex) < 0)
		DMS_PRINT("dms init log_mutex fail.\n");
	else
		ok = open_handler(h, id);
	if (!ok) {
		dms_destroy_handler(h);
		return nullptr;
	}
	return h;
}

DMS_API void dms_destroy_handler(dms_handler *h)
{
	if (!h)
		return;
	if (!dms::defer_destroy(h)) {
		dms::destroy_handler(h, true);
		return;
	}
	// From one of its callbacks the record goes once that returns, but the
	// neighbours learn of the departure now: a daemon that ends its process
	// from the callback leaves no stale record behind.
	if (h->fd >= 0)
		dms::dms_send_reserved(h, DMS_MID_DELETE_NEIGHBOR, nullptr, 0);
}

void dms::destroy_handler(dms_handler *h, bool announce)
{
	const network_module &net = g_network_module;
	if (h->fd >= 0) {
		if (announce)
			dms::dms_send_reserved(h, DMS_MID_DELETE_NEIGHBOR, nullptr, 0);
		net.network_release(h->fd);
		h->fd = -1;
	}
	if (h->ls_fd >= 0) {
		net.network_release(h->ls_fd);
		h->ls_fd = -1;
	}
	if (h->log_fd >= 0) {
		net.network_release(h->log_fd);
		h->log_fd = -1;
	}
	list_head *pos, *next;
	list_for_each_safe(pos, next, &h->events) {
		list_del(pos);
		std::free(list_entry(pos, dms_event, link));
	}
	list_for_each_safe(pos, next, &h->neighbors) {
		auto *n = list_entry(pos, dms_neighbor, link);
		list_del(pos);
		std::free(n->mids);
		std::free(n);
	}
	if (h->mutex)
		net.destroy_mutex(&h->mutex);
	if (h->log_mutex)
		net.destroy_mutex(&h->log_mutex);
	std::free(h);
}

DMS_API int dms_attach_event(dms_handler *h, uint32_t mid, dms_callback callback)
{
	if (int rc = REFUSE_REGISTRATION(h, mid, callback))
		return rc;
	{
		dms::BusLock lock(h->mutex);
		if (find_event(h, mid, callback)) {
			DMS_PRINT("callback for mid(%d) exists.\n", int(mid));
			return -3;
		}
		// The advertise lists every record in one message; a record that
		// would not fit could never be learnt by a neighbour, and
		// receivers replace a module's list with each advertise, so it
		// cannot be split.
		if (h->event_count >= kMaxAdvertised) {
			DMS_PRINT(
				"mid(%u) not attached: an advertise of %d identifiers is longer than %d bytes.\n",
				unsigned(mid), h->event_count + 1, DMS_MAX_PAYLOAD);
			return -7;
		}
		auto *ev = static_cast<dms_event *>(std::malloc(sizeof(dms_event)));
		if (!ev) {
			DMS_PRINT("msg handlers is full.\n");
			return -4;
		}
		ev->mid = mid;
		ev->busy = 0;
		ev->callback = callback;
		list_add(&ev->link, &h->events);
		h->event_count++;
		if (mid >= 1 && mid <= DMS_MID_RESERVED_MAX)
			h->groups |= 1u << (mid - 1);
	}
	if (socket_open(h))
		dms::dms_advertise(h);
	return 0;
}

DMS_API int dms_detach_event(dms_handler *h, uint32_t mid, dms_callback callback)
{
	if (int rc = REFUSE_REGISTRATION(h, mid, callback))
		return rc;
	const network_module &net = g_network_module;
	net.send_mutex_lock(h->mutex);
	// Another thread's run of the callback is waited for; the record is
	// looked up again after every wait, as another thread may have
	// detached and freed it meanwhile. A run on this thread (the callback
	// detaching itself) cannot end while we wait, so the record is only
	// retired then, and dms_receive frees it when the callback returns.
	dms_event *ev;
	while ((ev = find_event(h, mid, callback)) && dms::event_busy(ev) != 0 &&
	       !dms::running_here(h, ev)) {
		net.send_mutex_unlock(h->mutex);
		usleep(kBusyPollUs);
		net.send_mutex_lock(h->mutex);
	}
	if (ev) {
		DMS_PRINT("detach msg[%u] handler[%p]\n", unsigned(mid),
			  reinterpret_cast<void *>(callback));
		h->event_count--;
		if (dms::event_busy(ev) == 0) {
			list_del(&ev->link);
			std::free(ev);
		} else {
			ev->callback = nullptr;
		}
		net.send_mutex_unlock(h->mutex);
	} else {
		net.send_mutex_unlock(h->mutex);
		DMS_PRINT("handler->id[%u] msg[%u] handler[%p] not found!\n", unsigned(h->id),
			  unsigned(mid), reinterpret_cast<void *>(callback));
	}
	if (socket_open(h))
		dms::dms_advertise(h);
	return 0;
}

DMS_API int dms_get_uid(dms_handler *h)
{
	if (!h) {
		DMS_PRINT("params sanity check failed.\n");
		return -2;
	}
	return int(h->id);
}

DMS_API int dms_get_sockfd(dms_handler *h)
{
	if (!h) {
		DMS_PRINT("params sanity check failed.\n");
		return -2;
	}
	return h->fd;
}

DMS_API int dms_get_log_sockfd(dms_handler *h)
{
	if (!h) {
		DMS_PRINT("params sanity check failed.\n");
		return -2;
	}
	return h->log_fd;
}
