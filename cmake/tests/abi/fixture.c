// SPDX-License-Identifier: MIT
#include "fixture.h"

// Defines the functions of fixture.h, exported even under hidden default visibility; macros swap a
// signature or add or drop a function, while fixture_read's values stay 0 and -1.
#define API __attribute__((visibility("default")))

#ifdef NAMED_RESULTS
API enum fixture_result fixture_read(struct fixture_record *record)
{
	return record->id ? FIXTURE_OK : FIXTURE_ERROR;
}
#else
API int fixture_read(struct fixture_record *record)
{
	return record->id ? 0 : -1;
}
#endif

#ifdef WIDER_PARAMETER
API int fixture_scale(long value)
{
	return (int)value * 2;
}
#elif !defined(REMOVED)
API int fixture_scale(int value)
{
	return value * 2;
}
#endif

#ifdef ADDED
API int fixture_added(void)
{
	return 1;
}
#endif
