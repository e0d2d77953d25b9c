// SPDX-License-Identifier: MIT
// Credits the seed the host passed on the kernel command line (board_seed,
// hex) to the kernel's entropy pool, so that getrandom() and the programs
// built on it do not block on a quiet board.  4.4 fills the pool that
// getrandom() waits for only from reads of /dev/urandom, and no more often
// than urandom_min_reseed_secs: that is set to 0, then urandom is read until
// getrandom() no longer blocks.
#include <fcntl.h>
#include <linux/random.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <unistd.h>

#define SEED_BYTES 64

static int hex_value(char c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	return -1;
}

int main(int argc, char **argv)
{
	const char *hex = argc > 1 ? argv[1] : "";
	struct {
		struct rand_pool_info info;
		unsigned char bytes[SEED_BYTES];
	} seed;
	if (strlen(hex) != 2 * SEED_BYTES) {
		fprintf(stderr, "entropy_seed: want %d hex digits\n", 2 * SEED_BYTES);
		return 2;
	}
	for (int i = 0; i < SEED_BYTES; i++) {
		int high = hex_value(hex[2 * i]), low = hex_value(hex[2 * i + 1]);
		if (high < 0 || low < 0) {
			fprintf(stderr, "entropy_seed: not hex: %s\n", hex);
			return 2;
		}
		seed.bytes[i] = (unsigned char)(high << 4 | low);
	}
	seed.info.entropy_count = 8 * SEED_BYTES;
	seed.info.buf_size = SEED_BYTES;

	int reseed = open("/proc/sys/kernel/random/urandom_min_reseed_secs", O_WRONLY);
	if (reseed >= 0) {
		if (write(reseed, "0\n", 2) != 2)
			perror("entropy_seed: urandom_min_reseed_secs");
		close(reseed);
	}
	int urandom = open("/dev/urandom", O_RDWR);
	if (urandom < 0 || ioctl(urandom, RNDADDENTROPY, &seed) != 0) {
		perror("entropy_seed: RNDADDENTROPY");
		return 1;
	}
	unsigned char sink[SEED_BYTES];
	for (int tries = 0; tries < 100; tries++) {
		if (getrandom(sink, sizeof(sink), GRND_NONBLOCK) == (ssize_t)sizeof(sink))
			return 0;
		if (read(urandom, sink, sizeof(sink)) < 0)
			break;
		usleep(10000);
	}
	fprintf(stderr, "entropy_seed: getrandom() still blocks\n");
	return 1;
}
