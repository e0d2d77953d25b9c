// SPDX-License-Identifier: MIT
// Schedule parser over arbitrary text records: exactly one record on the
// heap, so any read past a slot's bound or the record shows up.
#include <utils/arming.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Parse messages would flood the fuzzer's output.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	return freopen("/dev/null", "w", stdout) ? 0 : 1;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	auto *text = static_cast<arming_schedule_text *>(malloc(sizeof(arming_schedule_text)));
	memset(text, 0, sizeof(*text));
	memcpy(text, data, size < sizeof(*text) ? size : sizeof(*text));
	arming_schedule schedule;
	if (transform_arming_schedule(text, &schedule) == 0)
		check_arming_schedule(&schedule);
	free(text);
	return 0;
}
