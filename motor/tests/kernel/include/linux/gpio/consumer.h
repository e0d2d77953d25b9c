/* SPDX-License-Identifier: GPL-2.0 */
/* Stand-in: see kstub_kernel.h. */
#include "../../../kstub_kernel.h"
