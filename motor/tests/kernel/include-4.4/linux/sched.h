/* SPDX-License-Identifier: GPL-2.0 */
/* Stand-in of the 4.4 layout: signal helpers still here. */
#include "../../kstub_kernel.h"
