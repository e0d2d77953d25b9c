// SPDX-License-Identifier: GPL-2.0
// The user-to-kernel boundary of the pan-tilt module on the host kernel
// stand-in: module parameters from the input, a load under injected faults,
// then ioctl sequences from the main process and from spawned processes
// (moves, runs, stops, calibrations, limits, bad commands and records),
// with faults injected between them. The main process never waits for a
// motion (a wait there could last forever when the step timer never calls);
// spawned waiters are killed at the end. After the unload nothing may be
// held and no invalid GPIO line may have been written.
//
// Input: a count and that many parameter settings, a count and that many
// faults, then one operation per byte with its arguments after it.
#include "fuzz_util.h"
#include "kstub.h"

#include <pantilt/pantilt.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <vector>

namespace {

using fuzz_util::check;
using fuzz_util::Input;

// Both axes as the board has them, before the input changes any of it.
void configure_board()
{
	static const char *const lines[] = {"GPIO_A", "GPIO_B", "GPIO_C", "GPIO_D"};
	for (char axis : {'X', 'Y'}) {
		const std::string p = std::string("CONFIG_") + axis + "_MOTOR_";
		const int first = axis == 'X' ? 10 : 20;
		kstub_set_param((p + "MODEL").c_str(), axis == 'X' ? "24BYJ48_64" : "35BYJ46_30");
		kstub_set_param((p + "START_ANGLE").c_str(), "0");
		kstub_set_param((p + "END_ANGLE").c_str(), axis == 'X' ? "90" : "45");
		kstub_set_param((p + "PHY_START_ANGLE").c_str(), "-10");
		kstub_set_param((p + "PHY_END_ANGLE").c_str(), axis == 'X' ? "100" : "50");
		kstub_set_param((p + "CONSTRUCT_MASTER_TEETH").c_str(), "10");
		kstub_set_param((p + "CONSTRUCT_SLAVE_TEETH").c_str(), "10");
		kstub_set_param((p + "MAX_SPEED").c_str(), "900");
		kstub_set_param((p + "DIRECTION").c_str(), "1");
		for (int i = 0; i < 4; i++)
			kstub_set_param((p + lines[i]).c_str(), std::to_string(first + i).c_str());
	}
}

// One parameter: a name by index, a value from a small table of edge
// values, a number, or text from the input.
void set_parameter(Input &in)
{
	static const char *const values[] = {"0",
					     "1",
					     "-1",
					     "2",
					     "511",
					     "512",
					     "-32768",
					     "32767",
					     "65535",
					     "65536",
					     "24BYJ48_64",
					     "35BYJ46_30",
					     "24BYJ48_25",
					     "24BYJ48_32",
					     "35BYJ46_22P3",
					     "",
					     "24BYJ48_64_and_a_name_longer_than_any_model",
					     "0x10",
					     "7a",
					     " 3"};
	const size_t count = kstub_param_count();
	const char *name = kstub_param_name(in.byte() % count);
	const uint8_t kind = in.byte();
	std::string value;
	if (kind < 160) {
		value = values[kind % (sizeof(values) / sizeof(values[0]))];
	} else if (kind < 240) {
		value = std::to_string(static_cast<int16_t>(in.word()));
	} else {
		const size_t len = in.byte() % 24;
		for (size_t i = 0; i < len; i++)
			value += static_cast<char>(in.byte());
		value.resize(strnlen(value.c_str(), value.size()));
	}
	kstub_set_param(name, value.c_str());
}

void inject_fault(Input &in)
{
	const uint8_t kind = in.byte();
	const int nth = in.byte() % 8; // 0 clears
	kstub_fail(static_cast<kstub_fault>(kind % KSTUB_FAULTS), kind & 0x80 ? -1 : nth);
}

struct Command {
	unsigned int cmd;
	size_t size;
};

// The five commands, then forms the driver must refuse: an unknown number,
// another type, a wrong size and a wrong direction.
const Command kCommands[] = {
	{MOTOR_IOC_GET_INFO, sizeof(motor_info)},
	{MOTOR_IOC_GET_STATUS, sizeof(motor_status)},
	{MOTOR_IOC_SET_LIMITS, sizeof(motor_limits)},
	{MOTOR_IOC_ACTION, sizeof(motor_action)},
	{MOTOR_IOC_DUMP, 0},
	{_IO(MOTOR_IOC_MAGIC, 5), 0},
	{_IOW('x', 3, struct motor_action), sizeof(motor_action)},
	{_IOW(MOTOR_IOC_MAGIC, 3, int), sizeof(int)},
	{_IOR(MOTOR_IOC_MAGIC, 3, struct motor_action), sizeof(motor_action)},
};

bool zero(const uint8_t *p, size_t n)
{
	for (size_t i = 0; i < n; i++)
		if (p[i])
			return false;
	return true;
}

// One ioctl built from the input; waiting only where allowed.
void ioctl_from(Input &in, kstub_file *file, bool may_wait)
{
	const Command &c = kCommands[in.byte() % (sizeof(kCommands) / sizeof(kCommands[0]))];
	union {
		motor_info info;
		motor_status status;
		motor_limits limits;
		motor_action action;
		uint8_t raw[16];
	} record;
	memset(&record, 0xA5, sizeof(record)); // outputs must zero their reserved bytes
	if (c.cmd == MOTOR_IOC_SET_LIMITS || c.cmd == MOTOR_IOC_ACTION || c.size == sizeof(int))
		in.bytes(record.raw, 16);
	if (c.cmd == MOTOR_IOC_ACTION) {
		// Mostly sound types, some not; never a wait from the main process.
		const uint8_t pick = static_cast<uint8_t>(record.action.type);
		record.action.type = pick < 224 ? pick % 6 : static_cast<int8_t>(pick);
		if (!may_wait)
			record.action.flags &= ~MOTOR_FLAG_WAIT;
	}
	const long rc = kstub_ioctl(file, c.cmd, c.size ? record.raw : nullptr);
	check(rc <= 0 && rc >= -4095);
	if (rc != 0)
		return;
	if (c.cmd == MOTOR_IOC_GET_INFO)
		check(zero(record.info.reserved, sizeof(record.info.reserved)));
	if (c.cmd == MOTOR_IOC_GET_STATUS) {
		const motor_status &s = record.status;
		check(zero(s.reserved, sizeof(s.reserved)));
		check((s.is_rotating == 0 || s.is_rotating == 1) &&
		      (s.is_calibrating == 0 || s.is_calibrating == 1));
		check(s.direction >= -1 && s.direction <= 1); // 0 after a move of no distance
		check(s.run_error == 0 || s.run_error == -EBUSY || s.run_error == -ENODEV ||
		      s.run_error == -EIO);
	}
	check(&c < kCommands + 5); // only the five commands succeed
}

struct Process {
	kstub_process *handle = nullptr;
	kstub_file *file = nullptr;
	std::vector<uint8_t> script;
};

// A spawned process: its own short ioctl script on a file of the main
// process (as after a fork), waits allowed.
void run_script(void *arg)
{
	auto *p = static_cast<Process *>(arg);
	Input in{p->script.data(), p->script.size()};
	while (!in.empty())
		ioctl_from(in, p->file, true);
}

constexpr size_t kMaxFiles = 4, kMaxProcesses = 4;

struct Session {
	std::vector<kstub_file *> files;
	Process processes[kMaxProcesses];
	size_t process_count = 0;

	kstub_file *file(Input &in)
	{
		return files.empty() ? nullptr : files[in.byte() % files.size()];
	}

	void open(Input &in)
	{
		static const int modes[] = {O_RDONLY, O_WRONLY, O_RDWR, O_RDONLY | O_NONBLOCK};
		const uint8_t pick = in.byte();
		kstub_file *f = nullptr;
		const int rc = kstub_open(MOTOR_MAJOR, pick % 3, modes[pick >> 2 & 3], &f);
		check(rc <= 0);
		if (rc == 0 && files.size() < kMaxFiles)
			files.push_back(f);
		else if (rc == 0)
			kstub_close(f);
		if ((modes[pick >> 2 & 3] & O_ACCMODE) == O_RDWR)
			check(rc != 0);
	}

	void spawn(Input &in)
	{
		kstub_file *f = file(in);
		const size_t len = in.byte() % 48;
		if (!f || process_count == kMaxProcesses)
			return;
		Process &p = processes[process_count++];
		p.file = f;
		for (size_t i = 0; i < len && !in.empty(); i++)
			p.script.push_back(in.byte());
		p.handle = kstub_spawn(run_script, &p);
	}

	void kill(Input &in)
	{
		if (process_count)
			kstub_kill(processes[in.byte() % process_count].handle);
	}

	// Kills every waiter, closes every file, unloads.
	void end()
	{
		for (size_t i = 0; i < process_count; i++) {
			kstub_kill(processes[i].handle);
			kstub_join(processes[i].handle);
		}
		for (kstub_file *f : files)
			kstub_close(f);
		check(kstub_unload() == 0);
	}
};

void check_nothing_held()
{
	kstub_settle();
	struct kstub_usage u;
	kstub_usage(&u);
	check(u.regions == 0 && u.cdevs == 0 && u.classes == 0 && u.devices == 0 &&
	      u.allocations == 0 && u.timers == 0 && u.timers_armed == 0 &&
	      u.gpios_requested == 0 && u.works_busy == 0);
	check(kstub_invalid_gpio_writes() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	Input in{data, size};
	kstub_reset();
	configure_board();
	for (int n = in.byte() % 8; n > 0; n--)
		set_parameter(in);
	for (int n = in.byte() % 4; n > 0; n--)
		inject_fault(in);
	if (kstub_load() != 0) {
		check_nothing_held();
		return 0;
	}
	for (int i = 0; i < KSTUB_FAULTS; i++) // what the load did not use stays for the run
		if (in.byte() & 1)
			kstub_fail(static_cast<kstub_fault>(i), 0);
	Session s;
	for (int op = 0; op < 64 && !in.empty(); op++) {
		const uint8_t code = in.byte();
		switch (code % 8) {
		case 0:
			s.open(in);
			break;
		case 1:
		case 2:
			if (kstub_file *f = s.file(in))
				ioctl_from(in, f, false);
			break;
		case 3:
			s.spawn(in);
			break;
		case 4:
			kstub_sleep_ms(in.word() % 5000);
			break;
		case 5:
			s.kill(in);
			break;
		case 6:
			inject_fault(in);
			break;
		default:
			// Refused while a file is open; with none, the run ends here.
			check(kstub_unload() == (s.files.empty() ? 0 : -EBUSY));
			if (s.files.empty())
				op = 64;
			break;
		}
	}
	s.end();
	check_nothing_held();
	return 0;
}
