// SPDX-License-Identifier: MIT
// Loads a kernel module with one finit_module call: busybox insmod retries a
// failed finit_module with init_module, which runs a failing init a second
// time.  Usage as insmod: kmod_insert FILE [PARAM=VALUE...].
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

int main(int argc, char **argv)
{
	if (argc < 2) {
		fprintf(stderr, "usage: kmod_insert FILE [PARAM=VALUE...]\n");
		return 2;
	}
	size_t length = 1;
	for (int i = 2; i < argc; i++)
		length += strlen(argv[i]) + 1;
	char *params = calloc(1, length);
	if (!params)
		return 1;
	for (int i = 2; i < argc; i++) {
		if (i > 2)
			strcat(params, " ");
		strcat(params, argv[i]);
	}
	int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
	if (fd < 0 || syscall(SYS_finit_module, fd, params, 0) != 0) {
		// The text busybox insmod prints, which tests may match.
		fprintf(stderr, "insmod: can't insert '%s': %s\n", argv[1], strerror(errno));
		return 1;
	}
	close(fd);
	free(params);
	return 0;
}
