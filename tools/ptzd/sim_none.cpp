// SPDX-License-Identifier: MIT
// ptzd itself: no simulated axes (ptzd-sim has them).
#include "sim.h"

namespace ptzd {

bool sim_built()
{
	return false;
}

bool sim_start()
{
	return false;
}

Device sim_device(int)
{
	return Device{};
}

void sim_stop() {}

} // namespace ptzd
