/* SPDX-License-Identifier: GPL-2.0 */
// Both axes of the pan-tilt driver, its own code on the kernel stand-in,
// for a program whose threads command them as they would command the
// devices: any thread may call, calls may block in the driver (a stop
// waits for the motor) and run side by side, as on the board.
//
// A kernel thread of its own runs the stand-in. Its virtual clock follows
// the wall clock (speedup times faster), so a move takes the time the
// driver's step timer gives it. The axes are those of the emulated board:
// X 24BYJ48_64 over 0..90 degrees (1024 steps, mechanical -113..1137),
// Y 35BYJ46_22P3 over 0..45 degrees (267 steps), Y without a ramp.
//
// What it does not model: a motor (no lost steps, no load, no inertia);
// mechanical stops (a calibration counts its full travel and the driver
// then takes the stop as reached); the board's timing (one core, interrupt
// latency, timer jitter); other holders of the lines unless a test makes
// one (run_in_kernel with kstub_fail); device nodes (other programs, such
// as pantiltctl, cannot reach the axes). Each start is a fresh boot: both
// axes at step 0.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace sim_axes {

struct Options {
	unsigned int speedup = 1;   // virtual nanoseconds per real nanosecond
	FILE *kernel_log = nullptr; // the driver's log lines go here; null: dropped
	// Keeps the stand-in's records of line writes and timer rates for
	// run_in_kernel to read (kstub_clear_records drops them); else they
	// are dropped as the simulation goes.
	bool keep_records = false;
};

// The parameters of the emulated board's axes, which start() loads, as
// name and value (target/guest/tests/lib.sh loads the board's driver so).
extern const char *const kBoardParameters[][2];
extern const size_t kBoardParameterCount;

// Loads the driver and opens both axes. False, with the reason, when it
// cannot; also when the axes run already.
bool start(const Options &options, std::string *error);
// Closes the axes and unloads the driver. No call may be in progress.
void stop();

// The ioctl on axis 0 (X) or 1 (Y), from any thread: 0 or -errno, as the
// system call reports it. -ENODEV when the axes are not running.
long ioctl(int axis, unsigned int cmd, void *arg);

// For tests. While frozen, calls wait and the virtual clock stands still.
void freeze(bool frozen);
// Calls made but not yet taken by the kernel thread.
size_t calls_waiting();
// Runs fn on the kernel thread between two slices of simulated time, with
// the stand-in's control side (kstub.h) at its disposal; returns after it.
void run_in_kernel(void (*fn)(void *arg), void *arg);

} // namespace sim_axes
