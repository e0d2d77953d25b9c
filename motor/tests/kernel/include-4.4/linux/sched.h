/* Stand-in of the 4.4 layout: signal helpers still here. */
#include "../../kstub_kernel.h"
