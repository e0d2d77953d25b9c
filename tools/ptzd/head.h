// SPDX-License-Identifier: MIT
// The whole head, for version 2 requests, on the loop thread: each request
// checked against the axes' models and turned into a task whose parts go
// to the axis workers; the preset list and the daemon's own capabilities
// answered at once; the patrol, whose legs are preset go-tos of its own.
#pragma once

#include "axis.h"
#include "store.h"

#include <cstdint>

namespace ptzd {

// Before the first request: the axes (PTZD_AXES of them; those without a
// device are not present) and the presets.
void head_init(Axis *axes, PresetStore *store);
// A version 2 request from port src. Answers refusals at once.
void head_request(uint16_t mid, const unsigned char *payload, uint32_t len, uint32_t src);
// A motion request of version 1 was taken: it ends the patrol.
void head_interrupt_patrol();

} // namespace ptzd
