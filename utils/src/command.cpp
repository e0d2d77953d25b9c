// SPDX-License-Identifier: MIT
// Child command runner: system() with the child's inherited descriptors
// closed and a result that only says whether the child ran.
#include <utils/command.h>

#include "lock.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>

namespace {

// SIGINT and SIGQUIT dispositions are process-wide: the first of several
// concurrent calls ignores them and the last restores what the first saw.
pthread_mutex_t g_command_mutex = PTHREAD_MUTEX_INITIALIZER;
int g_active_calls;
struct sigaction g_saved_int;
struct sigaction g_saved_quit;

void ignore_interrupts(struct sigaction *child_int, struct sigaction *child_quit)
{
	utils::Lock lock(g_command_mutex);

	if (g_active_calls++ == 0) {
		struct sigaction ignore = {};
		ignore.sa_handler = SIG_IGN;
		sigemptyset(&ignore.sa_mask);
		sigaction(SIGINT, &ignore, &g_saved_int);
		sigaction(SIGQUIT, &ignore, &g_saved_quit);
	}
	*child_int = g_saved_int;
	*child_quit = g_saved_quit;
}

void restore_interrupts()
{
	utils::Lock lock(g_command_mutex);

	if (--g_active_calls == 0) {
		sigaction(SIGINT, &g_saved_int, nullptr);
		sigaction(SIGQUIT, &g_saved_quit, nullptr);
	}
}

// The size of this process's descriptor table, the FDSize line of
// /proc/self/status, read into a buffer on the stack (no allocation after
// vfork). Every open descriptor is below it; a child
// of vfork has its own copy of the table, so no other thread can add to it.
// 0 when /proc cannot be read.
int descriptor_table_size()
{
	int status = static_cast<int>(
		syscall(SYS_openat, AT_FDCWD, "/proc/self/status", O_RDONLY | O_CLOEXEC));
	if (status < 0)
		return 0;
	// The line comes within the first few hundred bytes.
	char buf[1024];
	ssize_t got = read(status, buf, sizeof(buf) - 1);
	close(status);
	if (got <= 0)
		return 0;
	buf[got] = '\0';
	const char key[] = "\nFDSize:";
	const char *at = strstr(buf, key);
	if (!at)
		return 0;
	at += sizeof(key) - 1;
	while (*at == ' ' || *at == '\t')
		++at;
	int size = 0;
	for (; *at >= '0' && *at <= '9'; ++at) {
		if (size > (INT_MAX - 9) / 10)
			return 0;
		size = size * 10 + (*at - '0');
	}
	return size;
}

// Closes the open descriptors from 3 up below the table size. poll() tells
// which are open (POLLNVAL marks the others) for a chunk at a time, so only
// those cost a close. poll refuses more entries than the soft limit; a
// refused chunk is closed descriptor by descriptor.
bool close_open_descriptors()
{
	int size = descriptor_table_size();
	if (size <= 0)
		return false;
	struct rlimit limit = {};
	rlim_t most =
		getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur > 0 ? limit.rlim_cur : 1;
	constexpr int kChunk = 128;
	struct pollfd chunk[kChunk];
	for (int first = 3; first < size;) {
		int count = size - first < kChunk ? size - first : kChunk;
		if (static_cast<rlim_t>(count) > most)
			count = static_cast<int>(most);
		for (int i = 0; i < count; ++i)
			chunk[i] = {first + i, 0, 0};
		bool polled = poll(chunk, static_cast<nfds_t>(count), 0) >= 0;
		for (int i = 0; i < count; ++i)
			if (!polled || !(chunk[i].revents & POLLNVAL))
				close(first + i);
		first += count;
	}
	return true;
}

// Closes every descriptor from 3 up. close_range (Linux 5.9) does it in one
// call; older kernels close the open ones below the size of the descriptor
// table that /proc reports, and without /proc a loop up to the soft limit.
// Runs in the child before the exec: system calls only.
void close_inherited_descriptors()
{
#ifdef SYS_close_range
	if (syscall(SYS_close_range, 3u, ~0u, 0u) == 0)
		return;
#endif
	if (close_open_descriptors())
		return;
	struct rlimit limit = {};
	if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
		return;
	for (rlim_t fd = 3; fd < limit.rlim_cur; ++fd)
		close(static_cast<int>(fd));
}

// The child of vfork shares the caller's memory until it executes the
// shell, so no handler of the caller may run in it: signals stay blocked
// until every handled signal is back to its default (which the exec would do
// anyway), and then the caller's mask and interrupt actions are put back.
[[noreturn]] void run_child(const char *command, const struct sigaction *child_int,
			    const struct sigaction *child_quit, const sigset_t *caller_mask)
{
	for (int sig = 1; sig < NSIG; ++sig) {
		struct sigaction action;
		if (sigaction(sig, nullptr, &action) != 0 || action.sa_handler == SIG_DFL ||
		    action.sa_handler == SIG_IGN)
			continue;
		action.sa_handler = SIG_DFL;
		action.sa_flags &= ~SA_SIGINFO;
		sigaction(sig, &action, nullptr);
	}
	for (auto [sig, saved] : {std::pair{SIGINT, child_int}, std::pair{SIGQUIT, child_quit}}) {
		struct sigaction action = *saved;
		if (action.sa_handler != SIG_IGN) {
			action.sa_handler = SIG_DFL;
			action.sa_flags &= ~SA_SIGINFO;
		}
		sigaction(sig, &action, nullptr);
	}
	sigprocmask(SIG_SETMASK, caller_mask, nullptr);
	close_inherited_descriptors();
	execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
	_exit(127);
}

} // namespace

// vfork instead of fork: nothing of the caller's memory is copied, which
// keeps a large daemon cheap to spawn from and spares it a fork failure
// when memory is tight.
extern "C" int torv_system(const char *command)
{
	sigset_t all, old_mask, wait_mask;
	sigfillset(&all);
	pthread_sigmask(SIG_SETMASK, &all, &old_mask);
	wait_mask = old_mask;
	sigaddset(&wait_mask, SIGCHLD);

	struct sigaction child_int, child_quit;
	ignore_interrupts(&child_int, &child_quit);

	pid_t pid = vfork();
	if (pid == 0)
		run_child(command, &child_int, &child_quit, &old_mask);
	// SIGCHLD stays blocked while waiting so that no handler reaps the child.
	pthread_sigmask(SIG_SETMASK, &wait_mask, nullptr);
	if (pid > 0) {
		while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
		}
	}

	restore_interrupts();
	pthread_sigmask(SIG_SETMASK, &old_mask, nullptr);
	return pid < 0 ? -1 : 0;
}
