// SPDX-License-Identifier: MIT
// The dms tool as a child process: argument errors, a message from send to
// listen, a log record from the message box through logd, payload files at
// the size limit, and the handler closed on SIGINT and SIGTERM.
#include "bus_harness.h"

#include <dms/msgbox.h>
#include <dms/usersock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

static const bool transport_installed = (dms_usersock_transport_install(), true);

// The tool under test: DMS_TOOL in the environment, else the one just built.
static const char *tool_path()
{
	const char *path = std::getenv("DMS_TOOL");
	return path ? path : DMS_TOOL_PATH;
}

namespace {

// The tool running with its stdout and stderr on pipes (or its stdout
// closed).
class Tool {
public:
	explicit Tool(std::vector<std::string> args, bool stdout_closed = false)
	{
		int out[2], err[2];
		if (pipe(out) < 0 || pipe(err) < 0)
			abort();
		pid_ = fork();
		if (pid_ == 0) {
			if (stdout_closed)
				close(1);
			else
				dup2(out[1], 1);
			dup2(err[1], 2);
			// Only the test reads: a reader that leaves leaves none.
			close(out[0]);
			close(err[0]);
			std::vector<char *> argv{const_cast<char *>(tool_path())};
			for (auto &a : args)
				argv.push_back(const_cast<char *>(a.c_str()));
			argv.push_back(nullptr);
			execv(tool_path(), argv.data());
			_exit(127);
		}
		close(out[1]);
		close(err[1]);
		out_ = out[0];
		err_ = err[0];
	}
	~Tool()
	{
		if (pid_ > 0) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
		close(out_);
		close(err_);
	}
	// Reads until stderr (where the tool says it is ready) holds text or
	// ms pass.
	bool wait_ready(const std::string &text, int ms) { return wait_in(err, text, ms); }
	// Reads until stdout holds text or ms pass.
	bool wait_output(const std::string &text, int ms) { return wait_in(out, text, ms); }
	// The exit status; -1 when it was still running after 10 s (then killed).
	int wait()
	{
		int status = 0;
		for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; waited += 10) {
			if (waited >= 10000) {
				kill(pid_, SIGKILL);
				waitpid(pid_, &status, 0);
				break;
			}
			drain(10);
		}
		pid_ = -1;
		drain(0);
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
	pid_t pid() const { return pid_; }
	// The reader of stdout goes away, as head does after its lines.
	void close_output()
	{
		close(out_);
		out_ = -1;
	}
	std::string out, err;

private:
	bool wait_in(const std::string &where, const std::string &text, int ms)
	{
		for (int waited = 0; where.find(text) == std::string::npos; waited += 10) {
			if (waited >= ms)
				return false;
			drain(10);
		}
		return true;
	}
	void drain(int ms)
	{
		pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
		if (poll(p, 2, ms) <= 0)
			return;
		char buf[4096];
		ssize_t n;
		if ((p[0].revents & POLLIN) && (n = read(out_, buf, sizeof(buf))) > 0)
			out.append(buf, size_t(n));
		if ((p[1].revents & POLLIN) && (n = read(err_, buf, sizeof(buf))) > 0)
			err.append(buf, size_t(n));
	}
	pid_t pid_;
	int out_, err_;
};

struct ArgCase {
	std::vector<std::string> args;
	int code;
	const char *text; // in stderr, or stdout for exit 0
};

class ToolArguments : public testing::TestWithParam<ArgCase> {};

TEST_P(ToolArguments, ExitCodeAndMessage)
{
	const ArgCase &c = GetParam();
	if (!c.args.empty() && c.args[0] == "neighbours" && c.code == 1 &&
	    dms_native_protocol_available())
		GTEST_SKIP() << "this machine has the bus protocol";
	Tool t(c.args);
	EXPECT_EQ(t.wait(), c.code);
	const std::string &where = c.code == 0 ? t.out : t.err;
	EXPECT_NE(where.find(c.text), std::string::npos) << where;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ToolArguments, testing::Values(
	ArgCase{{"--help"}, 0, "usage: dms [--transport netlink|usersock] COMMAND"},
	ArgCase{{"send", "--help"}, 0, "Exit status: 0 done, 1 bus or file failure, 2 usage error."},
	ArgCase{{"--version"}, 0, "dms " TORV_VERSION "\n"},
	ArgCase{{"-V"}, 0, "dms " TORV_VERSION "\n"},
	ArgCase{{"-V", "send"}, 0, "dms " TORV_VERSION "\n"},
	ArgCase{{"--transport"}, 2, "dms: option --transport needs a value"},
	ArgCase{{"--version=1"}, 2, "dms: option --version takes no value"},
	ArgCase{{"--colour", "logd"}, 2, "dms: unknown option --colour"},
	ArgCase{{}, 2, "dms: no command given"},
	ArgCase{{"frobnicate"}, 2, "dms: unknown command 'frobnicate'"},
	ArgCase{{"--transport", "carrier-pigeon", "logd"}, 2, "unknown transport 'carrier-pigeon'"},
	ArgCase{{"send", "40", "x"}, 2, "dms: --as ID is required"},
	ArgCase{{"send", "--as", "7", "forty", "x"}, 2, "invalid message identifier 'forty'"},
	ArgCase{{"send", "--as", "7", "65536", "x"}, 2, "message identifier 65536 is outside 1 to 65535"},
	ArgCase{{"send", "--as", "-7", "40", "x"}, 2, "invalid module id '-7'"},
	ArgCase{{"send", "--as", " 7", "40", "x"}, 2, "invalid module id ' 7'"},
	ArgCase{{"send", "--as", "0x7", "40", "x"}, 2, "invalid module id '0x7'"},
	ArgCase{{"send", "--as", "4294967296", "40", "x"}, 2, "invalid module id '4294967296'"},
	ArgCase{{"send", "--as", "7", "--wait=", "40", "x"}, 2, "invalid wait ''"},
	ArgCase{{"listen", "--as", "7", "--count", "+3", "40"}, 2, "invalid count '+3'"},
	ArgCase{{"send", "--as", "7", "40", "hex:-1"}, 2, "non-hex digit"},
	ArgCase{{"send", "--as", "7", "40", "hex: 7"}, 2, "non-hex digit"},
	ArgCase{{"send", "--as", "7", "40", "hex:+f"}, 2, "non-hex digit"},
	ArgCase{{"send", "--as", "7", "40", "@/dev/zero"}, 2, "payload is longer than 8192 bytes"},
	ArgCase{{"send", "--as", "7", "40", "@/tmp"}, 1, "dms: cannot read /tmp: Is a directory"},
	ArgCase{{"send", "--as", "7", "40"}, 2, "send needs MID and PAYLOAD"},
	ArgCase{{"send", "--as", "7", "40", "hex:abc"}, 2, "odd number of digits"},
	ArgCase{{"send", "--as", "7", "40", "hex:zz"}, 2, "non-hex digit"},
	ArgCase{{"send", "--as", "7", "40", "@/nonexistent/file"}, 1, "cannot read /nonexistent/file"},
	ArgCase{{"listen", "--as", "7"}, 2, "listen needs at least one MID"},
	ArgCase{{"listen", "--as=7"}, 2, "listen needs at least one MID"},
	ArgCase{{"listen", "--as", "7", "2"}, 2, "identifier 2 is reserved"},
	ArgCase{{"logd", "--as", "7"}, 2, "option --as does not apply here"},
	ArgCase{{"neighbours", "--as", "7", "--wait"}, 2, "option --wait needs a value"},
	// The host has no protocol 30: the default transport cannot open, and
	// the number reached the bus as decimal.
	ArgCase{{"neighbours", "--as", "7"}, 1, "cannot open a bus handler as module 7\n"},
	ArgCase{{"neighbours", "--as", "010"}, 1, "cannot open a bus handler as module 10\n"},
	ArgCase{{"neighbours", "--as", "7"}, 1,
		"--transport usersock runs the bus between processes of this host"}));
// clang-format on

// A payload file of exactly the limit goes out; one byte more is refused.
TEST(Tool, PayloadFileAtTheLimit)
{
	struct Case {
		size_t size;
		int code;
		const char *text;
	};
	for (const Case &c :
	     {Case{DMS_MAX_PAYLOAD, 0, "sent mid 40 (8192 bytes) to 0 listening module(s): 0"},
	      Case{DMS_MAX_PAYLOAD + 1, 2, "payload is longer than 8192 bytes"}}) {
		char path[] = "/tmp/dms_payload_XXXXXX";
		int fd = mkstemp(path);
		ASSERT_GE(fd, 0);
		std::string bytes(c.size, 'p');
		ASSERT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
		close(fd);
		Tool t({"--transport", "usersock", "send", "--as", "7301", "--wait", "0", "40",
			std::string("@") + path});
		EXPECT_EQ(t.wait(), c.code) << t.err;
		EXPECT_NE((c.code ? t.err : t.out).find(c.text), std::string::npos)
			<< t.out << t.err;
		unlink(path);
	}
}

// Payloads given on the command line: up to the limit they go out; beyond
// it they are refused, and a bad digit is named before the length.
TEST(Tool, PayloadArgumentsAtTheLimit)
{
	const std::string full(2 * DMS_MAX_PAYLOAD, 'a');
	struct Case {
		std::string payload;
		int code;
		const char *text;
	};
	for (const Case &c : {
		     Case{"hex:" + full, 0, "sent mid 40 (8192 bytes) to 0 listening module(s): 0"},
		     Case{"hex:" + full + "00", 2, "payload is longer than 8192 bytes"},
		     Case{"hex:" + full + "0z", 2, "has a non-hex digit"},
		     Case{"hex:z" + full + "0", 2, "has a non-hex digit"},
		     Case{full.substr(0, DMS_MAX_PAYLOAD), 0, "sent mid 40 (8192 bytes)"},
		     Case{full.substr(0, DMS_MAX_PAYLOAD + 1), 2,
			  "payload is longer than 8192 bytes"},
	     }) {
		Tool t({"--transport", "usersock", "send", "--as", "7302", "--wait", "0", "40",
			c.payload});
		EXPECT_EQ(t.wait(), c.code) << t.err;
		EXPECT_NE((c.code ? t.err : t.out).find(c.text), std::string::npos)
			<< c.payload.size() << ": " << t.out << t.err;
	}
}

// On SIGINT or SIGTERM the tool closes its handler, so a neighbour drops
// it from its table, and exits with 128 + the signal's number.
struct SignalCase {
	int signo, code;
	std::vector<std::string> args;
	const char *ready;
};

class ToolSignals : public testing::TestWithParam<SignalCase> {};

TEST_P(ToolSignals, CloseTheHandlerThenExit)
{
	dms_handler *peer = dms_create_handler(7401);
	ASSERT_TRUE(peer);
	Tool t(GetParam().args);
	ASSERT_TRUE(t.wait_ready(GetParam().ready, 3000)) << t.err;
	EXPECT_EQ(t.out, "") << "the banner goes to stderr";
	bus_test::pump(peer, 2000, [&] { return peer->neighbor_count == 1; });
	ASSERT_EQ(peer->neighbor_count, 1);
	kill(t.pid(), GetParam().signo);
	EXPECT_EQ(t.wait(), GetParam().code) << t.err;
	bus_test::pump(peer, 2000, [&] { return peer->neighbor_count == 0; });
	EXPECT_EQ(peer->neighbor_count, 0);
	dms_destroy_handler(peer);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, ToolSignals, testing::Values(
	SignalCase{SIGINT, 130, {"--transport", "usersock", "listen", "--as", "7402", "40"},
		   "listening as module 7402"},
	SignalCase{SIGTERM, 143, {"--transport", "usersock", "listen", "--as", "7403", "40"},
		   "listening as module 7403"},
	SignalCase{SIGTERM, 143, {"--transport", "usersock", "logd"},
		   "collecting log records as module 5000"}));
// clang-format on

// dms listen | head -1: the first line is the first message; the reader
// then leaves, and the listener closes its handler at its next line, so
// that a neighbour forgets it, and exits with the status of SIGPIPE.
TEST(Tool, ListenerWhoseReaderLeftClosesTheHandler)
{
	dms_handler *peer = dms_create_handler(7501);
	ASSERT_TRUE(peer);
	Tool t({"--transport", "usersock", "listen", "--as", "7502", "40"});
	ASSERT_TRUE(t.wait_ready("listening as module 7502", 3000)) << t.err;
	bus_test::pump(peer, 2000, [&] { return peer->neighbor_count == 1; });
	ASSERT_EQ(peer->neighbor_count, 1);
	ASSERT_EQ(dms_sendto(peer, dms_get_sockfd(peer), 40, "first", 5, 7502), 0);
	ASSERT_TRUE(t.wait_output("\n", 3000));
	EXPECT_EQ(t.out.substr(12), " src 7501 mid 40 len 5 text \"first\"\n") << t.out;
	t.close_output();
	ASSERT_EQ(dms_sendto(peer, dms_get_sockfd(peer), 40, "x", 1, 7502), 0);
	EXPECT_EQ(t.wait(), 128 + SIGPIPE) << t.err;
	EXPECT_EQ(t.err, "listening as module 7502\n") << "nothing but the banner";
	bus_test::pump(peer, 2000, [&] { return peer->neighbor_count == 0; });
	EXPECT_EQ(peer->neighbor_count, 0);
	dms_destroy_handler(peer);
}

// With stdout closed nothing can be shown: a failure, said on stderr.
TEST(Tool, ClosedStdoutIsAFailure)
{
	for (const std::vector<std::string> &args :
	     {std::vector<std::string>{"--version"}, std::vector<std::string>{"--help"},
	      std::vector<std::string>{"--transport", "usersock", "listen", "--as", "7504",
				       "40"}}) {
		Tool t(args, true);
		EXPECT_EQ(t.wait(), 1) << args.back();
		EXPECT_NE(t.err.find("dms: write error: Bad file descriptor"), std::string::npos)
			<< t.err;
	}
}

TEST(Tool, SendReachesListen)
{
	Tool listener({"--transport", "usersock", "listen", "--as", "7001", "--count", "2",
		       "--timeout", "5000", "40", "41"});
	ASSERT_TRUE(listener.wait_ready("listening as module 7001", 3000)) << listener.err;
	Tool text({"--transport", "usersock", "send", "--as", "7002", "40", "hello there"});
	EXPECT_EQ(text.wait(), 0) << text.err;
	EXPECT_NE(text.out.find("sent mid 40 (11 bytes) to 1 listening module(s): 0"),
		  std::string::npos)
		<< text.out;
	Tool hex({"--transport", "usersock", "send", "--as", "7003", "--to", "7001", "41",
		  "hex:00ff10"});
	EXPECT_EQ(hex.wait(), 0) << hex.err;
	EXPECT_EQ(listener.wait(), 0);
	// Standard output holds the two messages alone, so that the first line
	// of "dms listen | head -1" is the first message.
	const size_t first_end = listener.out.find('\n');
	ASSERT_NE(first_end, std::string::npos) << listener.out;
	EXPECT_NE(listener.out.substr(0, first_end)
			  .find(" src 7002 mid 40 len 11 text \"hello there\""),
		  std::string::npos)
		<< listener.out;
	EXPECT_EQ(listener.out.substr(first_end + 1).find(" src 7003 mid 41 len 3 hex 00ff10\n"),
		  12u)
		<< listener.out;
	EXPECT_EQ(std::count(listener.out.begin(), listener.out.end(), '\n'), 2) << listener.out;
}

TEST(Tool, NeighboursListsModulesWithTheirIdentifiers)
{
	dms_handler *h = dms_create_handler(7101);
	ASSERT_TRUE(h);
	ASSERT_EQ(dms_attach_event(h, 40,
				   [](dms_handler *, void *, uint32_t, uint32_t) { return 0; }),
		  0);
	Tool t({"--transport", "usersock", "neighbours", "--as", "7102", "--wait", "300"});
	bus_test::pump(h, 500); // answers the tool's probe
	EXPECT_EQ(t.wait(), 0) << t.err;
	EXPECT_NE(t.out.find("module 7101: 40\n"), std::string::npos) << t.out;
	dms_destroy_handler(h);
}

TEST(Tool, LogdPrintsTheRecordsOfTheMessageBox)
{
	Tool logd({"--transport", "usersock", "logd", "--count", "1", "--timeout", "5000"});
	ASSERT_TRUE(logd.wait_ready("collecting log records as module 5000", 3000)) << logd.err;
	ASSERT_EQ(msg_box_init(7201), 0);
	// The collector answers the box's probe with identifier 34.
	bus_test::pump(g_msg_box_handler, 2000,
		       [] { return g_msg_box_handler->neighbor_count == 1; });
	ASSERT_EQ(msg_push_log(3, "capture_start", 42, "sensor %s at %d fps", "ready", 25), 0);
	EXPECT_EQ(logd.wait(), 0);
	EXPECT_NE(logd.out.find(" module 7201 capture_start():42 sensor ready at 25 fps\n"),
		  std::string::npos)
		<< logd.out;
	EXPECT_EQ(logd.out.find("level 3 "), 0u) << logd.out;
}

} // namespace
