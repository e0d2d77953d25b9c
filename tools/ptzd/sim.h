// SPDX-License-Identifier: MIT
// Simulated axes for --sim. They run the driver's own code (GPL-2.0) on
// its host stand-in, so only the host program ptzd-sim has them (and is
// GPL-2.0 as a whole); ptzd, which firmware images take, has none and
// hands --sim over to ptzd-sim.
#pragma once

#include "device.h"

namespace ptzd {

// True in the program that has the simulation.
bool sim_built();
// Boots the simulated driver; false after a line on standard error.
bool sim_start();
// Axis 0 (X) or 1 (Y) of the running simulation.
Device sim_device(int axis);
// After every device is closed.
void sim_stop();

} // namespace ptzd
