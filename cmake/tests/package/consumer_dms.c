// SPDX-License-Identifier: MIT
/* A consumer that asks for libdms alone: the list calls that dms/dms.h
 * brings along must link through libdms's own package. */
#include <dms/dms.h>
#include <stdio.h>

int main(void)
{
	unsigned char msg[DMS_MSG_LEN(4)] = {0};
	struct list_head head;

	INIT_LIST_HEAD(&head);
	if (!list_empty(&head))
		return 1;
	msg[DMS_HDR_LEN] = 'p';
	if (dms_msg_build_header(msg, 7, 8, 40, 4) || dms_msg_set_crc(msg) ||
	    dms_msg_sanity_check(msg, sizeof(msg)))
		return 1;
	puts("consumer (libdms only): a framed message checks");
	return 0;
}
