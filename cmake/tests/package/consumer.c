// SPDX-License-Identifier: MIT
/* A daemon-shaped consumer of the installed headers and libraries. */
#include <dms/dms.h>
#include <pantilt/pantilt.h>
#include <stdio.h>
#include <utils/list.h>
#include <utils/time.h>

// Links two stack items into a list, reads the clock twice and checks motor header values, exiting
// with 1 at the first mismatch.
struct item {
	struct list_head link;
	int value;
};

int main(void)
{
	struct list_head head;
	struct item a = {.value = 1}, b = {.value = 2};
	unsigned long long t0 = torv_get_us();

	INIT_LIST_HEAD(&head);
	list_add(&a.link, &head);
	list_add_tail(&b.link, &head);
	// The ring must run head, a, b; equal clock readings pass, only a step backwards fails.
	if (head.next != &a.link || head.prev != &b.link || torv_get_us() < t0)
		return 1;
	if (MOTOR_IOC_GET_INFO != 0x8010de00u || sizeof(struct motor_action) != 16)
		return 1;
	puts("consumer: lists, clock and the motor header work");
	return 0;
}
