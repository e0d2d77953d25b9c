// SPDX-License-Identifier: MIT
// Ends the emulated board: hands the status to QEMU through a semihosting
// exit call (the board has no power-off hardware). 0 passes, anything else fails.
#include <stdlib.h>

#define SYS_EXIT 0x18
#define ADP_STOPPED_APPLICATION_EXIT 0x20026
#define ADP_STOPPED_RUN_TIME_ERROR 0x20023

int main(int argc, char **argv)
{
	int status = argc > 1 ? atoi(argv[1]) : 1;
	register int op __asm__("r0") = SYS_EXIT;
	register int reason __asm__("r1") =
		status == 0 ? ADP_STOPPED_APPLICATION_EXIT : ADP_STOPPED_RUN_TIME_ERROR;

	__asm__ volatile("svc 0x123456" : : "r"(op), "r"(reason) : "memory");
	return 1; // only reached without semihosting
}
