/* SPDX-License-Identifier: MIT */
// Markers around a measured region, for the counting plugin (plugin.c): a
// write(-1, NULL, ISA_MARKER | id << 2 | end << 1 | all) made straight with
// svc, so that no C library wrapper adds to the counts. In the guest it
// fails with EBADF and changes nothing.
#pragma once

#include <cstdint>

namespace isa {

constexpr uint32_t kMarker = 0x15a00000u;

inline void marker(uint32_t arg)
{
	register int32_t r0 asm("r0") = -1;
	register int32_t r1 asm("r1") = 0;
	register uint32_t r2 asm("r2") = arg;
	register int32_t r7 asm("r7") = 4; // write
	asm volatile("svc 0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r7) : "memory");
}

// Regions of the calling thread (all = false) or of every thread.
inline void begin(unsigned id, bool all = false)
{
	marker(kMarker | id << 2 | (all ? 1u : 0u));
}

inline void end(unsigned id, bool all = false)
{
	marker(kMarker | id << 2 | 2u | (all ? 1u : 0u));
}

} // namespace isa
