// SPDX-License-Identifier: MIT
// The same consumer, compiled as C++: the headers must be usable from both.
#include <cstdio>
#include <dms/dms.h>
#include <pantilt/pantilt.h>
#include <utils/list.h>
#include <utils/time.h>

namespace {
struct Item {
	list_head link;
	int value;
};
} // namespace

int main()
{
	list_head head;
	Item a{}, b{};
	unsigned long long t0 = torv_get_us();

	INIT_LIST_HEAD(&head);
	list_add(&a.link, &head);
	list_add_tail(&b.link, &head);
	if (head.next != &a.link || head.prev != &b.link || torv_get_us() < t0)
		return 1;
	if (MOTOR_IOC_GET_INFO != 0x8010de00u || sizeof(motor_action) != 16)
		return 1;
	std::puts("consumer (C++): lists, clock and the motor header work");
	return 0;
}
