// SPDX-License-Identifier: MIT
// Message box section: two daemons each open the process-wide box, send
// through the facade, print time-stamped debug lines and push log records,
// which this process, as the log collector (module 5000), prints.
#include "demo.h"

#include <dms/dms.h>
#include <dms/msgbox.h>
#include <dms/usersock.h>
#include <utils/inetd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr uint32_t kMidPreset = 210;

void choose_transport()
{
	if (!dms_native_protocol_available())
		dms_usersock_transport_install();
}

// ---- a daemon built on the message box ----

const char *box_name;
bool box_sends;

int on_preset(dms_handler *, void *payload, uint32_t len, uint32_t src)
{
	std::string text(static_cast<char *>(payload), len);
	msg_debug(2, __func__, __LINE__, "%s: preset command \"%s\" from port %u", box_name,
		  text.c_str(), src);
	msg_push_log(1, __func__, __LINE__, "moving to %s", text.c_str());
	return 0;
}

void box_started(void *)
{
	msg_push_log(2, __func__, __LINE__, "%s started", box_name);
	if (box_sends) {
		msg_debug(2, __func__, __LINE__, "%s: msg_send(%u) = %d", box_name, kMidPreset,
			  msg_send(kMidPreset, "preset 3", 8));
		// The facade keeps 12289 to 20480 for itself: refused, nothing sent.
		msg_debug(2, __func__, __LINE__, "%s: msg_send(15000) = %d (refused)", box_name,
			  msg_send(15000, "x", 1));
	}
}

void box_done(void *)
{
	std::fflush(stdout);
	_exit(0); // the box lives until the process ends
}

int box_main(int argc, char **argv)
{
	if (argc < 4)
		return 2;
	box_name = argv[1];
	setvbuf(stdout, nullptr, _IOLBF, 0); // lines in order with the other processes
	box_sends = std::strcmp(argv[3], "sender") == 0;
	choose_transport();
	if (inet_init() != 0 || msg_box_init(uint32_t(std::atoi(argv[2]))) != 0)
		return 1;
	if (!box_sends)
		msg_attach_handler(kMidPreset, on_preset);
	inet_add_socket(msg_get_fd(), msg_recv_handler, nullptr, nullptr);
	msg_debug(2, __func__, __LINE__, "%s: box open as module %s", box_name, argv[2]);
	// Probe answers (the collector, the other box) arrive first.
	inet_add_high_precision_timer(box_started, nullptr, box_sends ? 400 : 200, INET_TIMER_ONCE);
	inet_add_high_precision_timer(box_done, nullptr, 1200, INET_TIMER_ONCE);
	inet_start_loop();
	return 0;
}

DEMO_ROLE(msgbox_daemon, box_main);

// ---- the log collector, module 5000, on the shared loop ----

dms_handler *collector;
std::atomic<int> records{0};

int on_log(dms_handler *h, void *payload, uint32_t len, uint32_t)
{
	msg_log_record r;
	if (len != sizeof(r))
		return 0;
	std::memcpy(&r, payload, sizeof(r));
	dms_msg_hdr hdr;
	std::memcpy(&hdr, DMS_RX_MSG(h), sizeof(hdr));
	demo_log("log record from module %u: level %d, %s():%d \"%s\"", hdr.src_id, r.level, r.func,
		 r.line, r.text);
	records++;
	return 0;
}

int on_collector_readable(int)
{
	while (dms_receive(collector) == 0) {
	}
	return 0;
}

pid_t start_box(const char *name, const char *id, const char *mode)
{
	std::fflush(stdout);
	pid_t pid = fork();
	if (pid == 0) {
		execl(demo_self_path(), demo_self_path(), "--role", "msgbox_daemon", name, id, mode,
		      static_cast<char *>(nullptr));
		_exit(127);
	}
	return pid;
}

int run_msgbox()
{
	demo_loop_start();
	choose_transport();
	collector = dms_create_handler(DMS_LOG_MODULE_ID);
	if (!collector)
		return 1;
	dms_attach_event(collector, DMS_MID_LOG, on_log);
	int reg =
		inet_add_socket(dms_get_sockfd(collector), on_collector_readable, nullptr, nullptr);
	demo_log("log collector open as module %u (identifier %u)", DMS_LOG_MODULE_ID, DMS_MID_LOG);
	pid_t ptz = start_box("ptz", "4001", "listener");
	pid_t console = start_box("console", "4002", "sender");
	for (int i = 0; i < 300 && records < 3; i++)
		usleep(10000);
	int rc = records >= 3 ? 0 : 1;
	int status;
	for (pid_t pid : {ptz, console})
		if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
		    WEXITSTATUS(status) != 0)
			rc = 1;
	demo_log("%d log records collected", int(records));
	inet_del_socket(reg);
	dms_destroy_handler(collector);
	return rc;
}

} // namespace

DEMO_SECTION(25, msgbox, "message box: facade, debug lines, log records to module 5000",
	     run_msgbox);
