// SPDX-License-Identifier: MIT
// Prints its arguments as one line on the host, through a semihosting
// write: the line has left the guest when this returns, so a host that
// kills the emulator next has still seen it (console output may still sit
// in the guest's serial buffers).
#include <stdio.h>
#include <string.h>

#define SYS_WRITE0 0x04

int main(int argc, char **argv)
{
	char line[4096]; /* a whole preset file in hex */
	size_t len = 0;
	int i;

	for (i = 1; i < argc; i++) {
		size_t n = strlen(argv[i]);

		if (len + n + 2 > sizeof(line)) {
			fprintf(stderr, "host_note: line longer than %zu bytes\n", sizeof(line) - 2);
			return 1;
		}
		memcpy(line + len, argv[i], n);
		len += n;
		line[len++] = i + 1 < argc ? ' ' : '\n';
	}
	if (argc < 2)
		line[len++] = '\n';
	line[len] = '\0';
	register int op __asm__("r0") = SYS_WRITE0;
	register const char *text __asm__("r1") = line;

	__asm__ volatile("svc 0x123456" : : "r"(op), "r"(text) : "memory");
	return 0;
}
