// SPDX-License-Identifier: MIT
// A program of the tree as a child process of a test: its arguments, its
// output (stdout and stderr in one file), signals, and its exit status.
#pragma once

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace ptzd_test {

// The program at path with args, its stdout and stderr in one file.
class Daemon {
public:
	Daemon(const std::string &path, const std::vector<std::string> &args)
	{
		char tmpl[] = "/tmp/ptzd_out_XXXXXX";
		int fd = mkstemp(tmpl);
		if (fd < 0)
			abort();
		out_path_ = tmpl;
		pid_ = fork();
		if (pid_ == 0) {
			dup2(fd, 1);
			dup2(fd, 2);
			std::string name = path.substr(path.rfind('/') + 1);
			std::vector<char *> argv{const_cast<char *>(name.c_str())};
			for (const std::string &a : args)
				argv.push_back(const_cast<char *>(a.c_str()));
			argv.push_back(nullptr);
			execv(path.c_str(), argv.data());
			_exit(127);
		}
		close(fd);
	}
	~Daemon()
	{
		if (pid_ > 0) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
		unlink(out_path_.c_str());
	}
	// The exit status; -1 when it still ran after 20 s (then killed) or died.
	int wait()
	{
		int status = 0;
		for (int waited = 0; waitpid(pid_, &status, WNOHANG) == 0; waited += 10) {
			if (waited >= 20000) {
				kill(pid_, SIGKILL);
				waitpid(pid_, &status, 0);
				break;
			}
			usleep(10000);
		}
		pid_ = -1;
		return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
	}
	void signal(int sig) { kill(pid_, sig); }
	std::string output() const
	{
		std::ifstream in(out_path_);
		std::stringstream s;
		s << in.rdbuf();
		return s.str();
	}
	// Waits up to 20 s for text in the output.
	bool wait_output(const std::string &text) const
	{
		for (int waited = 0; output().find(text) == std::string::npos; waited += 10) {
			if (waited >= 20000)
				return false;
			usleep(10000);
		}
		return true;
	}

	pid_t pid() const { return pid_; }

private:
	pid_t pid_;
	std::string out_path_;
};

// A program run to its end: its exit status and its output.
struct Ran {
	int code;
	std::string output;
};

inline Ran run(const std::string &path, const std::vector<std::string> &args)
{
	Daemon d(path, args);
	int code = d.wait();
	return Ran{code, d.output()};
}

} // namespace ptzd_test
