/* A daemon-shaped consumer of the installed headers and libraries. */
#include <stdio.h>
#include <utils/list.h>
#include <utils/time.h>
#if HAVE_DMS
#include <dms/dms.h>
#endif

struct item {
	struct list_head link;
	int value;
};

int main(void)
{
	struct list_head head;
	struct item a = { .value = 1 }, b = { .value = 2 };
	unsigned long long t0 = torv_get_us();

	INIT_LIST_HEAD(&head);
	list_add(&a.link, &head);
	list_add_tail(&b.link, &head);
	if (head.next != &a.link || head.prev != &b.link || torv_get_us() < t0)
		return 1;
	puts("consumer: lists and clock work");
	return 0;
}
