// SPDX-License-Identifier: MIT
// ptzd-sim: the axes are the driver's code on its host stand-in.
#include "sim.h"

#include "sim_axes.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace ptzd {

namespace {

// The handle points at nothing: it is the axis number itself, as sim_device stored it, so axis 0
// has a null handle.
int axis_of(void *handle)
{
	return int(reinterpret_cast<intptr_t>(handle));
}

int sim_action(void *handle, const motor_action *action)
{
	return int(sim_axes::ioctl(axis_of(handle), MOTOR_IOC_ACTION,
				   const_cast<motor_action *>(action)));
}

int sim_status(void *handle, motor_status *status)
{
	return int(sim_axes::ioctl(axis_of(handle), MOTOR_IOC_GET_STATUS, status));
}

int sim_info(void *handle, motor_info *info)
{
	return int(sim_axes::ioctl(axis_of(handle), MOTOR_IOC_GET_INFO, info));
}

int sim_scale(void *handle, motor_scale *scale)
{
	return int(sim_axes::ioctl(axis_of(handle), MOTOR_IOC_GET_SCALE, scale));
}

// There is nothing to release for one axis: no handle owns memory, and sim_stop ends the axes
// together.
void sim_close(void *) {}

const DeviceOps kSimDevice = {sim_action, sim_status, sim_info, sim_scale, sim_close};

} // namespace

bool sim_built()
{
	return true;
}

// The caller learns only that the start failed; the reason goes to stderr here, where the axes'
// kernel log is sent as well.
bool sim_start()
{
	sim_axes::Options options;
	options.kernel_log = stderr;
	std::string error;
	if (sim_axes::start(options, &error))
		return true;
	std::fprintf(stderr, "ptzd: the simulated axes do not start: %s\n", error.c_str());
	return false;
}

Device sim_device(int axis)
{
	Device d;
	d.ops = &kSimDevice;
	d.handle = reinterpret_cast<void *>(intptr_t(axis));
	return d;
}

void sim_stop()
{
	sim_axes::stop();
}

} // namespace ptzd
