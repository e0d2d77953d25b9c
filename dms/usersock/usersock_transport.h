/* SPDX-License-Identifier: MIT */
// The name the tools, the demo, the benchmarks and the tests include for
// <dms/usersock.h>.
#pragma once

#include <dms/usersock.h>
