/* Stand-in: see kstub_kernel.h. */
#include "../../kstub_kernel.h"
