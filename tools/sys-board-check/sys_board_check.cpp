// SPDX-License-Identifier: MIT
// Runs the clock, RTC and command-runner code for real on the emulated
// board: sets the system time and the PL031 RTC, reads the RTC back, sets
// the time from it, takes the callback path with the RTC nodes hidden, and
// runs commands with torv_system. It changes the clock, so it refuses to
// run unless told to and unless the RTC is the board's PL031.
#include <utils/clock.h>
#include <utils/command.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <getopt.h>
#include <linux/rtc.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

namespace {

// Exercises the library's clock and command calls step by step, and each step reports through
// check(), which counts failures here and lets the run go on. The count decides the exit status at
// the end. main() refuses before touching the clock, then fixes the time zone, because the
// expected wall-clock hours depend on it. The callback checks come last: they cover /dev for the
// rest of the process, and the round trip needs the real RTC nodes.
int failures;

void check(bool ok, const char *what)
{
	printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
	if (!ok)
		++failures;
}

const char *const kRtcNodes[] = {"/dev/rtc", "/dev/rtc0", "/dev/misc/rtc"};

bool read_rtc_device(struct rtc_time *rtc)
{
	// Only the first node that opens is asked; if its ioctl fails, the later ones are not tried.
	for (const char *node : kRtcNodes) {
		int fd = open(node, O_RDONLY);
		if (fd < 0)
			continue;
		bool ok = ioctl(fd, RTC_RD_TIME, rtc) == 0;
		close(fd);
		return ok;
	}
	return false;
}

bool board_rtc_present()
{
	FILE *name = fopen("/sys/class/rtc/rtc0/name", "r");
	if (!name)
		return false;
	char text[128] = "";
	bool pl031 = fgets(text, sizeof(text), name) && strstr(text, "pl031");
	fclose(name);
	return pl031;
}

// The window is one-sided, since a clock can only have run on after being set: with want 56 and
// slack 3, 56 to 59 pass and 55 fails.
bool near(time_t got, time_t want, time_t slack)
{
	return got >= want && got <= want + slack;
}

// Moves the system clock alone and leaves the RTC as it is, which lets a check tell the two apart.
bool set_clock(time_t t)
{
	struct timespec ts = {t, 0};
	return clock_settime(CLOCK_REALTIME, &ts) == 0;
}

// 2024-02-29 12:34:56 UTC; 20:34:56 on the wall clock of UTC+8.
constexpr int32_t kMoment = 1709210096;

void check_rtc_round_trip()
{
	check(torv_set_time(kMoment) == 0, "torv_set_time sets the clock and the RTC");
	check(near(time(nullptr), kMoment, 5), "system time is the moment set");
	struct rtc_time rtc = {};
	check(read_rtc_device(&rtc), "RTC reads back");
	// tm_year counts from 1900 and tm_mon from 0, so 124 and 1 mean February 2024. The moment is
	// four seconds before a full minute, so a slack of 3 keeps tm_min at 34.
	check(rtc.tm_year == 124 && rtc.tm_mon == 1 && rtc.tm_mday == 29 && rtc.tm_hour == 20 &&
		      rtc.tm_min == 34 && near(rtc.tm_sec, 56, 3),
	      "RTC holds the local wall clock (UTC+8)");
	printf("      RTC %04d-%02d-%02d %02d:%02d:%02d\n", rtc.tm_year + 1900, rtc.tm_mon + 1,
	       rtc.tm_mday, rtc.tm_hour, rtc.tm_min, rtc.tm_sec);

	// More than a day ahead, so the last check can pass only if torv_hwclock_s really brings the
	// clock back.
	check(set_clock(kMoment + 100000), "clock moved away");
	check(torv_hwclock_s() == 0, "torv_hwclock_s sets the clock from the RTC");
	check(near(time(nullptr), kMoment, 10), "system time is back at the RTC's moment");
}

// The callbacks have no user argument, so the stored time lives in globals. Unlike a real RTC it
// stands still between write and read.
struct tm g_callback_rtc;
int g_callback_writes;

int write_rtc(struct tm *local)
{
	g_callback_rtc = *local;
	++g_callback_writes;
	return 0;
}

int read_rtc(struct tm *local)
{
	*local = g_callback_rtc;
	return 0;
}

// Hides the RTC nodes from this process only (private mount namespace with
// an empty /dev), so the library takes the callback path.
void check_callbacks_without_rtc()
{
	// The order matters: the new namespace's mounts are made private before the tmpfs goes over
	// /dev, otherwise the mount could propagate back and hide /dev from the rest of the system.
	// These calls need mount privileges; without them the step counts as one failed check.
	if (unshare(CLONE_NEWNS) != 0 ||
	    mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
	    mount("none", "/dev", "tmpfs", 0, nullptr) != 0) {
		check(false, "hide the RTC nodes (mount namespace with an empty /dev)");
		return;
	}
	const rtc_time_callbacks callbacks = {write_rtc, read_rtc};
	check(torv_rtc_time_callback_init(&callbacks) == 0, "callbacks registered");
	// One hour later than the first round trip, giving 21:34:56 local time, so a value left over
	// from there (hour 20) would not match.
	check(torv_set_time(kMoment + 3600) == 0 && g_callback_writes == 1,
	      "torv_set_time hands the time to write_rtc");
	check(g_callback_rtc.tm_hour == 21 && g_callback_rtc.tm_mday == 29,
	      "write_rtc gets the local wall clock");
	check(set_clock(kMoment), "clock moved away");
	check(torv_hwclock_s() == 0, "torv_hwclock_s takes the time from read_rtc");
	check(near(time(nullptr), kMoment + 3600, 10), "system time is read_rtc's moment");
}

void check_command_runner()
{
	const char *out = "/tmp/sys_board_check.out";
	// Removes the output of an earlier run, which could otherwise satisfy the check below.
	unlink(out);
	// Opened without O_CLOEXEC, so it would survive into the shell unless torv_system closes it.
	int inherited = open("/proc/self/status", O_RDONLY);
	char command[256];
	// $$ is the shell's own process ID. With descriptor 5, the shell looks for /proc/$$/fd/5 and
	// writes "closed" only if that is absent; otherwise no file appears and text stays empty.
	snprintf(command, sizeof(command), "[ -e /proc/$$/fd/%d ] || echo closed > %s", inherited,
		 out);
	check(torv_system(command) == 0, "torv_system runs a command");
	char text[16] = "";
	FILE *f = fopen(out, "r");
	if (f) {
		if (!fgets(text, sizeof(text), f))
			text[0] = '\0';
		fclose(f);
	}
	check(!strcmp(text, "closed\n"), "the child does not inherit descriptors above 2");
	check(torv_system("exit 7") == 0, "a failing command still gives 0");
	close(inherited);
	unlink(out);
}

} // namespace

int main(int argc, char **argv)
{
	static const option options[] = {
		{"set-clock", no_argument, nullptr, 's'},
		{"help", no_argument, nullptr, 'h'},
		{"version", no_argument, nullptr, 'V'},
		{nullptr, 0, nullptr, 0},
	};
	bool confirmed = false;
	// Silences getopt's own message, as the default case prints one. Only the long form
	// --set-clock is accepted, because "s" is not among the short options.
	opterr = 0;
	int code;
	while ((code = getopt_long(argc, argv, "hV", options, nullptr)) != -1) {
		switch (code) {
		case 's':
			confirmed = true;
			break;
		case 'h':
			printf("usage: %s --set-clock\n"
			       "On the emulated board only: sets the system clock and the PL031 RTC\n"
			       "through the library, checks them, and runs commands with torv_system.\n"
			       "Exit status 0 when every check passes, 1 when one fails, 2 for usage.\n",
			       argv[0]);
			return 0;
		case 'V':
			printf("sys_board_check %s\n", TORV_VERSION);
			return 0;
		default:
			fprintf(stderr, "%s: unknown option %s\n", argv[0], argv[optind - 1]);
			return 2;
		}
	}
	if (optind < argc) {
		fprintf(stderr, "%s: unexpected argument %s\n", argv[0], argv[optind]);
		return 2;
	}
	if (!confirmed) {
		fprintf(stderr, "%s: refusing to run without --set-clock (it changes the clock)\n",
			argv[0]);
		return 2;
	}
	if (!board_rtc_present()) {
		fprintf(stderr,
			"%s: no PL031 RTC at /sys/class/rtc/rtc0: not the board, nothing changed\n",
			argv[0]);
		return 2;
	}
	// POSIX TZ offsets count westward, so CST-8 is eight hours ahead of UTC.
	setenv("TZ", "CST-8", 1);
	tzset();
	// Taken before any check changes the clock; the restore at the end adds 5 seconds as an
	// estimate of the run time.
	time_t started = time(nullptr);

	check_rtc_round_trip();
	check_command_runner();
	check_callbacks_without_rtc();

	// Leave roughly the time the board had.
	set_clock(started + 5);
	printf("%s: %d check(s) failed\n", failures ? "FAIL" : "PASS", failures);
	return failures ? 1 : 0;
}
