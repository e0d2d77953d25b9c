// SPDX-License-Identifier: MIT
// Bus round trips and one-way throughput between two processes: dms_send /
// dms_receive over the usersock test transport, raw netlink datagrams of
// the same size on the same protocol, and D-Bus method calls through a
// private dbus-daemon. Also CRC-32 against zlib. Prints a ratio table.
#include "crc32.h"

#include <dbus/dbus.h>
#include <dms/dms.h>
#include <dms/usersock.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <linux/netlink.h>
#include <poll.h>
#include <sched.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
double seconds_per_case = 0.5;

constexpr uint32_t kServerId = 600, kClientId = 601;
// The raw peers' ports: both round trips stay open side by side.
constexpr uint32_t kRawServerId = 610, kRawClientId = 611;
// Round trips alternate between the library and raw datagrams in this many
// slices, and each side's best slice counts: load that another program puts
// on the core then weighs on both sides alike.
constexpr int kRoundTripSlices = 5;

using Trip = std::function<void()>;
constexpr uint32_t kRequestMid = 40, kReplyMid = 41;

// Ops per second of body(), which performs n operations per call, over
// seconds (seconds_per_case when 0).
double rate(const std::function<void()> &body, int n, double seconds = 0)
{
	if (seconds <= 0)
		seconds = seconds_per_case;
	for (int i = 0; i < 3; i++)
		body(); // warm-up
	long ops = 0;
	auto start = Clock::now();
	double elapsed = 0;
	while (elapsed < seconds) {
		body();
		ops += n;
		elapsed = std::chrono::duration<double>(Clock::now() - start).count();
	}
	return double(ops) / elapsed;
}

// False when a second passed without the socket becoming readable.
bool wait_readable(int fd)
{
	pollfd p{fd, POLLIN, 0};
	return poll(&p, 1, 1000) > 0;
}

// Messages per acknowledgement in the throughput runs: as many as the
// receiver's queue (131072 bytes asked, kernel overhead per datagram) holds.
int window_for(size_t size)
{
	return int(std::min<size_t>(128, 131072 / (size + 1024)));
}

pid_t spawn(const std::function<void()> &body)
{
	fflush(stdout);
	pid_t pid = fork();
	if (pid == 0) {
		body();
		_exit(0);
	}
	return pid;
}

void stop(pid_t pid)
{
	// SIGTERM: a server under valgrind still writes its profile.
	kill(pid, SIGTERM);
	waitpid(pid, nullptr, 0);
}

// ---- the bus ----

int server_count;
int server_window;

int echo_cb(dms_handler *h, void *payload, uint32_t len, uint32_t)
{
	dms_send(h, kReplyMid, payload, len);
	return 0;
}

int sink_cb(dms_handler *h, void *, uint32_t, uint32_t)
{
	if (++server_count % server_window == 0)
		dms_send(h, kReplyMid, nullptr, 0);
	return 0;
}

int replies;
int reply_cb(dms_handler *, void *, uint32_t, uint32_t)
{
	replies++;
	return 0;
}

void bus_server(dms_callback on_request)
{
	dms_handler *h = dms_create_handler(kServerId);
	if (!h)
		_exit(1);
	dms_attach_event(h, kRequestMid, on_request);
	// Like a daemon on its loop: wait for the socket, take one message.
	for (;;) {
		wait_readable(dms_get_sockfd(h));
		dms_receive(h);
	}
}

// Opens the client and waits until the server listens for requests.
dms_handler *bus_client()
{
	dms_handler *h = dms_create_handler(kClientId);
	if (!h)
		return nullptr;
	dms_attach_event(h, kReplyMid, reply_cb);
	auto until = Clock::now() + std::chrono::seconds(5);
	for (;;) {
		bool known = false;
		for (list_head *p = h->neighbors.next; p != &h->neighbors; p = p->next)
			known |= list_entry(p, dms_neighbor, link)->id == kServerId;
		if (known || Clock::now() > until)
			break;
		wait_readable(dms_get_sockfd(h));
		dms_receive(h);
	}
	usleep(100000); // the server learns of the client from its advertise
	while (dms_receive(h) == 0) {
	}
	return h;
}

// Gives up after two quiet seconds. The clock is read only then, as the
// raw peers read none per message.
void bus_wait_replies(dms_handler *h, int want)
{
	int quiet_seconds = 0;
	while (replies < want) {
		if (!wait_readable(dms_get_sockfd(h)) && ++quiet_seconds == 2) {
			std::fprintf(stderr, "bench_dms: a reply was lost\n");
			return;
		}
		dms_receive(h);
	}
}

// Opens a bus client and an echoing server, hands use() one round trip.
void with_bus_round_trip(size_t size, const std::function<void(const Trip &)> &use)
{
	pid_t server = spawn([] { bus_server(echo_cb); });
	dms_handler *h = bus_client();
	std::vector<char> payload(size, 'p');
	use([&] {
		replies = 0;
		dms_send(h, kRequestMid, payload.data(), uint32_t(size));
		bus_wait_replies(h, 1);
	});
	dms_destroy_handler(h);
	stop(server);
}

double bus_throughput(size_t size)
{
	int window = window_for(size);
	pid_t server = spawn([window] {
		server_window = window;
		bus_server(sink_cb);
	});
	dms_handler *h = bus_client();
	std::vector<char> payload(size, 't');
	double r = rate(
		[&] {
			replies = 0;
			for (int i = 0; i < window; i++)
				dms_send(h, kRequestMid, payload.data(), uint32_t(size));
			bus_wait_replies(h, 1);
		},
		window);
	dms_destroy_handler(h);
	stop(server);
	return r;
}

// ---- raw netlink datagrams of the same size ----

int raw_socket(uint32_t port)
{
	int fd = socket(AF_NETLINK, SOCK_DGRAM, dms_transport_protocol());
	int rcvbuf = 131072;
	setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
	sockaddr_nl a{};
	a.nl_family = AF_NETLINK;
	a.nl_pid = port;
	if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof(a)) < 0)
		_exit(2);
	return fd;
}

size_t datagram_size(size_t payload)
{
	return (DMS_NLHDR_LEN + DMS_MSG_LEN(payload) + 3) & ~size_t(3);
}

void raw_send(int fd, const std::vector<unsigned char> &d, size_t len, uint32_t port)
{
	sockaddr_nl a{};
	a.nl_family = AF_NETLINK;
	a.nl_pid = port;
	sendto(fd, d.data(), len, 0, reinterpret_cast<sockaddr *>(&a), sizeof(a));
}

void raw_server(bool echo, int window, uint32_t port = kServerId, uint32_t client = kClientId)
{
	int fd = raw_socket(port);
	std::vector<unsigned char> buf(DMS_AREA_LEN);
	for (long n = 0;;) {
		wait_readable(fd);
		ssize_t got = recv(fd, buf.data(), buf.size(), MSG_DONTWAIT);
		if (got < 0)
			continue;
		n++;
		if (echo)
			raw_send(fd, buf, size_t(got), client);
		else if (n % window == 0)
			raw_send(fd, buf, datagram_size(0), client);
	}
}

// The same with raw datagrams of the same size on their own ports.
void with_raw_round_trip(size_t size, const std::function<void(const Trip &)> &use)
{
	pid_t server = spawn([] { raw_server(true, 1, kRawServerId, kRawClientId); });
	usleep(50000);
	int fd = raw_socket(kRawClientId);
	std::vector<unsigned char> d(DMS_AREA_LEN, 'r'), in(DMS_AREA_LEN);
	size_t len = datagram_size(size);
	use([&] {
		raw_send(fd, d, len, kRawServerId);
		wait_readable(fd);
		recv(fd, in.data(), in.size(), MSG_DONTWAIT);
	});
	close(fd);
	stop(server);
}

// Round trips per second of the library (*ours) and of raw datagrams
// (*raw), in alternating slices.
void round_trip_rates(size_t size, double *ours, double *raw)
{
	*ours = *raw = 0;
	double slice = seconds_per_case / kRoundTripSlices;
	with_bus_round_trip(size, [&](const Trip &bus) {
		with_raw_round_trip(size, [&](const Trip &datagrams) {
			for (int i = 0; i < kRoundTripSlices; i++) {
				*ours = std::max(*ours, rate(bus, 1, slice));
				*raw = std::max(*raw, rate(datagrams, 1, slice));
			}
		});
	});
}

double raw_throughput(size_t size)
{
	int window = window_for(size);
	pid_t server = spawn([window] { raw_server(false, window); });
	usleep(50000);
	int fd = raw_socket(kClientId);
	std::vector<unsigned char> d(DMS_AREA_LEN, 'r'), in(DMS_AREA_LEN);
	size_t len = datagram_size(size);
	double r = rate(
		[&] {
			for (int i = 0; i < window; i++)
				raw_send(fd, d, len, kServerId);
			wait_readable(fd);
			recv(fd, in.data(), in.size(), MSG_DONTWAIT);
		},
		window);
	close(fd);
	stop(server);
	return r;
}

// ---- D-Bus through a private daemon ----

const char *kBusName = "org.torv.BenchEcho";
const char *kPath = "/org/torv/BenchEcho";
const char *kInterface = "org.torv.BenchEcho";

struct DbusDaemon {
	std::string dir, address;
	pid_t pid = -1;

	bool start()
	{
		char tmpl[] = "/tmp/bench_dms.XXXXXX";
		if (!mkdtemp(tmpl))
			return false;
		dir = tmpl;
		std::string conf = dir + "/bus.conf", sock = dir + "/bus";
		FILE *f = std::fopen(conf.c_str(), "w");
		if (!f)
			return false;
		std::fprintf(
			f,
			"<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
			" \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
			"<busconfig><type>session</type><listen>unix:path=%s</listen>\n"
			"<auth>EXTERNAL</auth>\n"
			"<policy context=\"default\"><allow send_destination=\"*\"/><allow own=\"*\"/>"
			"<allow receive_sender=\"*\"/></policy></busconfig>\n",
			sock.c_str());
		std::fclose(f);
		address = "unix:path=" + sock;
		pid = fork();
		if (pid == 0) {
			execlp("dbus-daemon", "dbus-daemon", "--nofork", "--nopidfile",
			       ("--config-file=" + conf).c_str(), static_cast<char *>(nullptr));
			_exit(127);
		}
		struct stat st;
		for (int i = 0; i < 200 && stat(sock.c_str(), &st) != 0; i++)
			usleep(10000);
		return stat(sock.c_str(), &st) == 0;
	}
	~DbusDaemon()
	{
		if (pid > 0)
			stop(pid);
		if (!dir.empty()) {
			unlink((dir + "/bus").c_str());
			unlink((dir + "/bus.conf").c_str());
			rmdir(dir.c_str());
		}
	}
};

DBusConnection *dbus_connect(const std::string &address)
{
	DBusError err;
	dbus_error_init(&err);
	DBusConnection *c = dbus_connection_open_private(address.c_str(), &err);
	if (!c || !dbus_bus_register(c, &err)) {
		std::fprintf(stderr, "bench_dms: D-Bus: %s\n", err.message ? err.message : "?");
		return nullptr;
	}
	return c;
}

DBusHandlerResult dbus_server_filter(DBusConnection *c, DBusMessage *m, void *)
{
	if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL)
		return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
	if (dbus_message_is_method_call(m, kInterface, "Echo")) {
		DBusMessageIter in, sub;
		dbus_message_iter_init(m, &in);
		dbus_message_iter_recurse(&in, &sub);
		const unsigned char *bytes = nullptr;
		int n = 0;
		dbus_message_iter_get_fixed_array(&sub, &bytes, &n);
		DBusMessage *reply = dbus_message_new_method_return(m);
		dbus_message_append_args(reply, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &bytes, n,
					 DBUS_TYPE_INVALID);
		dbus_connection_send(c, reply, nullptr);
		dbus_message_unref(reply);
	} else if (dbus_message_is_method_call(m, kInterface, "Sync")) {
		DBusMessage *reply = dbus_message_new_method_return(m);
		dbus_connection_send(c, reply, nullptr);
		dbus_message_unref(reply);
	}
	return DBUS_HANDLER_RESULT_HANDLED;
}

void dbus_server(const std::string &address)
{
	DBusConnection *c = dbus_connect(address);
	if (!c)
		_exit(1);
	DBusError err;
	dbus_error_init(&err);
	dbus_bus_request_name(c, kBusName, DBUS_NAME_FLAG_DO_NOT_QUEUE, &err);
	dbus_connection_add_filter(c, dbus_server_filter, nullptr, nullptr);
	while (dbus_connection_read_write_dispatch(c, -1)) {
	}
	_exit(0);
}

DBusMessage *dbus_call(const char *method, const std::vector<unsigned char> *payload)
{
	DBusMessage *m = dbus_message_new_method_call(kBusName, kPath, kInterface, method);
	if (payload) {
		const unsigned char *p = payload->data();
		dbus_message_append_args(m, DBUS_TYPE_ARRAY, DBUS_TYPE_BYTE, &p,
					 int(payload->size()), DBUS_TYPE_INVALID);
	}
	return m;
}

void dbus_call_and_wait(DBusConnection *c, DBusMessage *m)
{
	DBusError err;
	dbus_error_init(&err);
	DBusMessage *reply = dbus_connection_send_with_reply_and_block(c, m, 5000, &err);
	if (reply)
		dbus_message_unref(reply);
	else
		dbus_error_free(&err);
}

// Round trip (throughput false) or one-way throughput through the daemon.
double dbus_rate(const DbusDaemon &daemon, size_t size, bool throughput)
{
	pid_t server = spawn([&] { dbus_server(daemon.address); });
	DBusConnection *c = dbus_connect(daemon.address);
	if (!c) {
		stop(server);
		return 0;
	}
	for (int i = 0; i < 500 && !dbus_bus_name_has_owner(c, kBusName, nullptr); i++)
		usleep(10000);
	std::vector<unsigned char> payload(size, 'd');
	double r;
	if (!throughput) {
		r = rate(
			[&] {
				DBusMessage *m = dbus_call("Echo", &payload);
				dbus_call_and_wait(c, m);
				dbus_message_unref(m);
			},
			1);
	} else {
		int window = window_for(size);
		r = rate(
			[&] {
				for (int i = 0; i < window; i++) {
					DBusMessage *m = dbus_call("Sink", &payload);
					dbus_message_set_no_reply(m, TRUE);
					dbus_connection_send(c, m, nullptr);
					dbus_message_unref(m);
				}
				DBusMessage *sync = dbus_call("Sync", nullptr);
				dbus_call_and_wait(c, sync);
				dbus_message_unref(sync);
			},
			window);
	}
	dbus_connection_close(c);
	dbus_connection_unref(c);
	stop(server);
	return r;
}

// ---- CRC ----

double crc_rate(bool ours)
{
	std::vector<unsigned char> data(8192);
	for (size_t i = 0; i < data.size(); i++)
		data[i] = static_cast<unsigned char>(i * 131 + 7);
	volatile uint32_t sink = 0;
	return rate(
		[&] {
			for (int i = 0; i < 100; i++)
				sink = sink + (ours ? dms::crc32(data.data(), data.size())
						    : uint32_t(::crc32(0, data.data(),
								       uInt(data.size()))));
		},
		100);
}

// The goal of a row's raw/dms ratio: round trips at the smallest and
// largest sizes have their own.
const char *row_goal(size_t size, bool throughput)
{
	if (throughput)
		return "<= 1.3";
	if (size == 64)
		return "<= 1.05";
	return "<= 1.3";
}

void usage()
{
	std::printf("usage: bench_dms [--seconds S]\n"
		    "       bench_dms --trips N [--size BYTES] [--peer dms|raw]\n"
		    "Times bus round trips and one-way throughput (64 B, 1 KiB, 8 KiB) for\n"
		    "libdms, raw netlink datagrams and D-Bus, and CRC-32 against zlib.\n"
		    "With --trips, makes exactly N round trips of one peer (default dms,\n"
		    "64 B) and prints nothing: for instruction and system-call counts\n"
		    "(valgrind --tool=callgrind, strace -c -f), two values of N apart.\n"
		    "Runs in a network namespace of its own when it may make one.\n");
}

} // namespace

int main(int argc, char **argv)
{
	long trips = 0;
	size_t trip_size = 64;
	bool trips_raw = false;
	for (int i = 1; i < argc; i++) {
		if (!std::strcmp(argv[i], "--seconds") && i + 1 < argc) {
			seconds_per_case = std::atof(argv[++i]);
		} else if (!std::strcmp(argv[i], "--trips") && i + 1 < argc) {
			trips = std::atol(argv[++i]);
		} else if (!std::strcmp(argv[i], "--size") && i + 1 < argc) {
			trip_size = std::min<size_t>(std::strtoul(argv[++i], nullptr, 10),
						     DMS_MAX_PAYLOAD);
		} else if (!std::strcmp(argv[i], "--peer") && i + 1 < argc &&
			   (!std::strcmp(argv[i + 1], "dms") || !std::strcmp(argv[i + 1], "raw"))) {
			trips_raw = !std::strcmp(argv[++i], "raw");
		} else {
			usage();
			return std::strcmp(argv[i], "--help") ? 2 : 0;
		}
	}
	// An ordinary user gets the namespace inside a user namespace of its own.
	if (unshare(CLONE_NEWNET) != 0 && unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
		std::printf(
			"bench_dms: no private network namespace; netlink ports 600/601 on this host\n");
	dms_usersock_transport_install();
	// The library reports every send it makes nothing of; keep the table readable.
	int saved_stdout = dup(1);
	FILE *table = fdopen(saved_stdout, "w");
	if (!std::freopen("/dev/null", "w", stdout))
		return 1;
	if (trips > 0) {
		auto run = [trips](const Trip &trip) {
			for (long i = 0; i < trips; i++)
				trip();
		};
		if (trips_raw)
			with_raw_round_trip(trip_size, run);
		else
			with_bus_round_trip(trip_size, run);
		return 0;
	}

	DbusDaemon daemon;
	bool have_dbus = daemon.start();
	std::fprintf(table, "%-22s %12s %12s %12s %10s %8s %10s %10s\n", "case", "dms/s", "raw/s",
		     "dbus/s", "raw/dms", "goal", "extra us", "dms/dbus");
	for (size_t size : {size_t(64), size_t(1024), size_t(8192)}) {
		for (bool thr : {false, true}) {
			double ours, raw;
			if (thr) {
				ours = bus_throughput(size);
				raw = raw_throughput(size);
			} else {
				round_trip_rates(size, &ours, &raw);
			}
			double db = have_dbus ? dbus_rate(daemon, size, thr) : 0;
			char name[64];
			std::snprintf(name, sizeof(name), "%s %zu B",
				      thr ? "one-way" : "round trip", size);
			// The library's extra time per message over raw datagrams.
			double extra_us = (1 / ours - 1 / raw) * 1e6;
			std::fprintf(table, "%-22s %12.0f %12.0f %12.0f %10.2f %8s %10.2f %10.1f\n",
				     name, ours, raw, db, raw / ours, row_goal(size, thr), extra_us,
				     db > 0 ? ours / db : 0.0);
			std::fflush(table);
		}
	}
	double ours = crc_rate(true), zlib = crc_rate(false);
	std::fprintf(table, "\n%-22s %12s %12s %10s\n", "CRC-32 8 KiB", "dms MB/s", "zlib MB/s",
		     "dms/zlib");
	std::fprintf(table, "%-22s %12.0f %12.0f %10.2f\n", "", ours * 8192 / 1e6,
		     zlib * 8192 / 1e6, ours / zlib);
	std::fprintf(table,
		     "\nraw/dms: time of the library over raw datagrams (goal <= 1.3 where "
		     "no row goal is given; round trips: best of %d alternating slices each); "
		     "extra us: the library's time per message beyond raw datagrams; dms/dbus: "
		     "how many times faster than D-Bus (goal >= 5).\n",
		     kRoundTripSlices);
	std::fclose(table);
	return 0;
}
