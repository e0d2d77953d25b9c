// SPDX-License-Identifier: MIT
// ptzd: the pan-tilt daemon. One event-loop thread takes requests from the
// bus and hands them to one worker per axis, which drives the axis's device
// and answers; presets live in a file that is replaced whole on each save.
#include "axis.h"
#include "bus.h"
#include "cli.h"
#include "cli_bus.h"
#include "client.h"
#include "head.h"
#include "presets.h"
#include "protocol.h"
#include "sim.h"
#include "store.h"

#include <dms/msgbox.h>
#include <dms/usersock.h>
#include <pantilt/pantilt.h>
#include <utils/inetd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

using namespace ptzd;

const char kUsage[] =
	"usage: ptzd [OPTIONS]\n"
	"The pan-tilt daemon: takes requests for the head from the bus, drives\n"
	"the axes through their devices and keeps presets in a file. It runs in\n"
	"the foreground until SIGTERM or SIGINT.\n"
	"\n"
	"  -i, --id ID          module id on the bus (default 4600)\n"
	"  -p, --presets FILE   preset file (default /var/lib/ptzd/presets)\n"
	"  -x, --x-device PATH  pan axis device (default " MOTOR_X_DEVICE ")\n"
	"  -y, --y-device PATH  tilt axis device (default " MOTOR_Y_DEVICE ")\n"
	"      --sim            simulated axes instead of the devices (host tool\n"
	"                       ptzd-sim, which ptzd runs in its place)\n"
	"      --transport netlink|usersock\n"
	"                       the bus: protocol 30 (default), or NETLINK_USERSOCK\n"
	"                       between the processes of a host that lacks the\n"
	"                       bus's kernel side\n"
	"  -q, --quiet          print only failures (the log collector still gets all)\n"
	"  -h, --help           this text\n"
	"  -V, --version        the version\n"
	"\n"
	"Requests and answers: the header <ptzd/ptzd.h> and ptzd(7); this program:\n"
	"ptzd(1). An axis whose device cannot be opened answers every request with\n"
	"an unknown-axis error.\n"
	"The simulation is the driver's own code on a host stand-in, in real time,\n"
	"with the emulated board's axes (X: 1024 steps, Y: 267), each start a fresh\n"
	"boot at step 0. It models the driver, not a motor or the board: no lost\n"
	"steps, load or end stops (a calibration counts its travel), the host's\n"
	"timing, and no device nodes (pantiltctl cannot reach the axes).\n"
	"Exit status: 130 or 143 after SIGINT or SIGTERM (the bus handler closed\n"
	"first), 1 runtime failure, 2 usage error.\n";

constexpr int kExitFailure = 1, kExitUsage = 2;
// Neighbours answer the start-up probe on the loop's first passes; the
// start-up report waits for them so that the log collector gets it.
constexpr uint64_t kStartReportMs = 300;

struct Options {
	uint32_t id = PTZD_DEFAULT_MODULE_ID;
	const char *presets = "/var/lib/ptzd/presets";
	const char *devices[PTZD_AXES] = {MOTOR_X_DEVICE, MOTOR_Y_DEVICE};
	bool device_given = false;
	bool sim = false;
	bool usersock = false;
	bool quiet = false;
};

Options options;
Axis axes[PTZD_AXES];
PresetStore presets;
PresetLoad preset_outcome;
int preset_error;
int device_errors[PTZD_AXES];

[[noreturn]] void usage_error(const char *fmt, const char *what)
{
	std::fprintf(stderr, "ptzd: ");
	std::fprintf(stderr, fmt, what);
	std::fprintf(stderr, "\nTry 'ptzd --help'.\n");
	std::exit(kExitUsage);
}

enum { kSim = 256, kTransport };

void parse_options(int argc, char **argv)
{
	static const option longs[] = {
		{"id", required_argument, nullptr, 'i'},
		{"presets", required_argument, nullptr, 'p'},
		{"x-device", required_argument, nullptr, 'x'},
		{"y-device", required_argument, nullptr, 'y'},
		{"sim", no_argument, nullptr, kSim},
		{"transport", required_argument, nullptr, kTransport},
		{"quiet", no_argument, nullptr, 'q'},
		{"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, 'V'},
		{nullptr, 0, nullptr, 0},
	};
	opterr = 0;
	int c;
	long long v;
	while ((c = getopt_long(argc, argv, ":i:p:x:y:qhV", longs, nullptr)) != -1) {
		switch (c) {
		case 'i':
			if (!cli_decimal(optarg, 1, 0xFFFFFFFFll, &v))
				usage_error("module id '%s' is not a number from 1 to 4294967295",
					    optarg);
			options.id = uint32_t(v);
			break;
		case 'p':
			options.presets = optarg;
			break;
		case 'x':
			options.devices[PTZD_AXIS_X] = optarg;
			options.device_given = true;
			break;
		case 'y':
			options.devices[PTZD_AXIS_Y] = optarg;
			options.device_given = true;
			break;
		case kSim:
			options.sim = true;
			break;
		case kTransport:
			if (!std::strcmp(optarg, "usersock"))
				options.usersock = true;
			else if (!std::strcmp(optarg, "netlink"))
				options.usersock = false;
			else
				usage_error("unknown transport '%s' (netlink or usersock)", optarg);
			break;
		case 'q':
			options.quiet = true;
			break;
		case 'h':
			std::fputs(kUsage, stdout);
			std::exit(cli_output_flushed("ptzd", stdout, stderr) ? 0 : kExitFailure);
		case 'V':
			cli_print_version("ptzd", stdout);
			std::exit(cli_output_flushed("ptzd", stdout, stderr) ? 0 : kExitFailure);
		case ':':
			usage_error("option %s needs a value", argv[optind - 1]);
		default:
			usage_error("unknown option %s", argv[optind - 1]);
		}
	}
	if (optind < argc)
		usage_error("unexpected argument '%s'", argv[optind]);
	if (options.sim && options.device_given)
		usage_error("%s", "--sim takes no device paths");
}

// ptzd has no simulation: ptzd-sim beside it, the same daemon with one,
// takes over with the same arguments.
[[noreturn]] void run_sim_build(char **argv)
{
	const char kName[] = "ptzd-sim";
	char path[PATH_MAX];
	// Room is left to put the name in place of the last component.
	ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - sizeof(kName));
	char *slash = nullptr;
	if (n > 0) {
		path[n] = 0;
		slash = std::strrchr(path, '/');
	}
	if (slash) {
		std::memcpy(slash + 1, kName, sizeof(kName));
		execv(path, argv);
	} else {
		std::memcpy(path, kName, sizeof(kName));
	}
	std::fprintf(stderr, "ptzd: --sim runs %s (the host tools' ptzd with simulated axes): %s\n",
		     path, std::strerror(errno));
	std::exit(kExitFailure);
}

// Runs on the loop thread for every request identifier. Refusals are
// answered here; good requests go to their axis's worker.
// The answer goes to reply_to or to the port the datagram came from: the
// header's src_id is whatever the sender wrote there.
int on_request(dms_handler *handler, void *payload, uint32_t len, uint32_t src)
{
	dms_msg_hdr hdr;
	std::memcpy(&hdr, DMS_RX_MSG(handler), sizeof(hdr));
	if (ptzc_request_len(hdr.mid)) {
		head_request(hdr.mid, static_cast<const unsigned char *>(payload), len, src);
		return 0;
	}
	Request r;
	int rc = decode_request(hdr.mid, static_cast<const unsigned char *>(payload), len, &r);
	uint32_t reply_to = r.reply_to ? r.reply_to : src;
	if (rc == PTZD_OK && !axes[r.axis].present())
		rc = PTZD_ERR_AXIS;
	// Any motion request ends a patrol.
	if (rc == PTZD_OK && r.mid != PTZD_MID_PRESET_SAVE && r.mid != PTZD_MID_STATUS_GET)
		head_interrupt_patrol();
	if (rc == PTZD_OK)
		rc = axes[r.axis].post(r, reply_to);
	if (rc == PTZD_OK)
		return 0;
	Status status;
	status.axis = r.axis;
	status.token = r.token;
	status.request = hdr.mid;
	status.result = int16_t(rc);
	bus_answer(reply_to, status);
	PTZD_ERROR("refused %s from module %u (%u bytes): %s", request_name(hdr.mid), src, len,
		   result_text(rc));
	return 0;
}

void report_start(void *)
{
	PTZD_INFO("ptzd %s started as module %u", TORV_VERSION, options.id);
	for (int i = 0; i < PTZD_AXES; i++)
		if (axes[i].present() && !axes[i].model().exact)
			PTZD_ERROR("axis %s: %s reports no gearing (an older driver): degrees from "
				   "its range, joint moves without its ramp",
				   axis_name(i), options.sim ? "simulated" : options.devices[i]);
		else if (axes[i].present())
			PTZD_INFO("axis %s: %s", axis_name(i),
				  options.sim ? "simulated" : options.devices[i]);
		else
			PTZD_ERROR("axis %s: %s not opened: %s", axis_name(i), options.devices[i],
				   std::strerror(device_errors[i]));
	if (preset_outcome == PresetLoad::ok || preset_outcome == PresetLoad::converted ||
	    preset_outcome == PresetLoad::missing)
		PTZD_INFO("%s: %s", options.presets, preset_load_text(preset_outcome));
	else if (preset_error)
		PTZD_ERROR("%s: %s (%s); starting with no presets", options.presets,
			   preset_load_text(preset_outcome), std::strerror(preset_error));
	else
		PTZD_ERROR("%s refused: %s; starting with no presets", options.presets,
			   preset_load_text(preset_outcome));
}

// Each worker finishes the request it is carrying out; then the saves that
// wait are written and answered while the bus is still open.
[[noreturn]] void shut_down(int code)
{
	for (Axis &a : axes)
		a.shut_down();
	presets.shut_down();
	if (options.sim)
		sim_stop();
	bus_close();
	// A normal exit, so that the event loop removes its wake-up path.
	std::exit(code);
}

int on_signal(int fd)
{
	signalfd_siginfo si;
	if (read(fd, &si, sizeof(si)) != ssize_t(sizeof(si)))
		return 0;
	PTZD_INFO("stopping on signal %u", si.ssi_signo);
	shut_down(128 + int(si.ssi_signo));
}

int watch_signals()
{
	sigset_t set;
	sigemptyset(&set);
	sigaddset(&set, SIGTERM);
	sigaddset(&set, SIGINT);
	// Blocked before any thread starts, so that every thread inherits it.
	if (pthread_sigmask(SIG_BLOCK, &set, nullptr))
		return -1;
	int fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
	if (fd < 0)
		return -1;
	return inet_add_socket(fd, on_signal, nullptr, nullptr) < 0 ? -1 : 0;
}

// Opens what it can: false, after a line on standard error, when no axis
// is left.
bool open_axes()
{
	if (options.sim && !sim_start())
		return false;
	int opened = 0;
	for (int i = 0; i < PTZD_AXES; i++) {
		Device device;
		bool ok = true;
		if (options.sim)
			device = sim_device(i);
		else
			ok = open_char_device(options.devices[i], &device);
		if (ok && axes[i].attach(i, device))
			opened++;
		else
			device_errors[i] = errno;
	}
	if (!opened)
		std::fprintf(stderr, "ptzd: cannot open %s or %s: %s\n", options.devices[0],
			     options.devices[1], std::strerror(device_errors[0]));
	return opened > 0;
}

} // namespace

int main(int argc, char **argv)
{
	cli_hold_standard_fds();
	parse_options(argc, argv);
	if (options.sim && !sim_built())
		run_sim_build(argv);
	if (options.usersock)
		dms_usersock_transport_install();
	// Log lines appear at once also when the output goes to a file or pipe.
	setvbuf(stdout, nullptr, _IOLBF, 0);
	// A reader of the log lines that goes away must not end the daemon:
	// the collector still gets every line.
	std::signal(SIGPIPE, SIG_IGN);
	inet_init();
	if (watch_signals() < 0) {
		std::fprintf(stderr, "ptzd: cannot watch SIGTERM and SIGINT: %s\n",
			     std::strerror(errno));
		return kExitFailure;
	}
	if (!open_axes())
		return kExitFailure;
	PresetTable table;
	preset_outcome = load_presets(options.presets, &table, &preset_error);
	presets.init(options.presets, table);
	head_init(axes, &presets);
	if (!bus_open(options.id, on_request)) {
		cli_explain_missing_bus("ptzd", options.usersock);
		return kExitFailure;
	}
	msg_set_debug_level(options.quiet ? kLogError : kLogInfo);
	if (!presets.start()) {
		std::fprintf(stderr, "ptzd: cannot start the preset writer\n");
		shut_down(kExitFailure);
	}
	for (Axis &a : axes)
		if (a.present() && !a.start(&presets)) {
			std::fprintf(stderr, "ptzd: cannot start an axis worker\n");
			shut_down(kExitFailure);
		}
	inet_add_high_precision_timer(report_start, nullptr, kStartReportMs, INET_TIMER_ONCE);
	inet_start_loop();
}
