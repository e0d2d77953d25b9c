// SPDX-License-Identifier: MIT
/* A daemon as an integrator writes it, built against the installed tree:
 * the libutils loop and the message box.
 *   peer listen ID MID N    prints "ready", then each of N messages on MID
 *   peer send ID DST MID TEXT
 * Built with PEER_SWITCH it links libdms_usersock and takes the transport
 * as its first word (peer usersock|netlink listen ...). */
#include <dms/msgbox.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <utils/inetd.h>
#ifdef PEER_SWITCH
#include <dms/usersock.h>
#endif

static unsigned long wanted;

static int on_message(struct dms_handler *h, void *payload, uint32_t len, uint32_t src)
{
	(void)h;
	printf("got %u bytes from %u: %.*s\n", len, src, (int)len, (const char *)payload);
	fflush(stdout);
	if (--wanted == 0)
		exit(0);
	return 0;
}

static void give_up(void *arg)
{
	(void)arg;
	fprintf(stderr, "peer: no message within 10 s\n");
	exit(1);
}

int main(int argc, char **argv)
{
#ifdef PEER_SWITCH
	if (argc > 1 && !strcmp(argv[1], "usersock"))
		dms_usersock_transport_install();
	argc--;
	argv++;
#endif
	if (argc == 5 && !strcmp(argv[1], "listen")) {
		wanted = strtoul(argv[4], NULL, 10);
		if (msg_box_init((uint32_t)strtoul(argv[2], NULL, 10)) ||
		    msg_attach_handler((uint32_t)strtoul(argv[3], NULL, 10), on_message) ||
		    inet_init() ||
		    inet_add_socket(msg_get_fd(), msg_recv_handler, NULL, NULL) < 0 ||
		    inet_add_timer(give_up, NULL, 10, INET_TIMER_ONCE) < 0)
			return 1;
		printf("ready\n");
		fflush(stdout);
		inet_start_loop();
	}
	if (argc == 6 && !strcmp(argv[1], "send")) {
		const char *text = argv[5];
		if (msg_box_init((uint32_t)strtoul(argv[2], NULL, 10)))
			return 1;
		return msg_sendto((uint32_t)strtoul(argv[4], NULL, 10), text,
				  (uint32_t)strlen(text), (uint32_t)strtoul(argv[3], NULL, 10))
			       ? 1
			       : 0;
	}
	fprintf(stderr, "usage: peer listen ID MID N | peer send ID DST MID TEXT\n");
	return 2;
}
