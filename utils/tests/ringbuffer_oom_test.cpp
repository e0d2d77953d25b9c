// Allocation failures: the test binary interposes malloc and calloc and
// fails the Nth call made from libutils.
#include <utils/ringbuffer.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

namespace {

void *libutils_base; // load address of libutils: only its allocations count
int fail_at;         // 1-based call to fail; 0: none
int calls;

// Not instrumented: the sanitizer's own start-up allocates through these
// before its shadow memory exists.
#define NO_ASAN __attribute__((no_sanitize("address")))

NO_ASAN bool inject(void *caller)
{
	Dl_info info;
	if (fail_at == 0 || !libutils_base || !dladdr(caller, &info) ||
	    info.dli_fbase != libutils_base)
		return false;
	return ++calls == fail_at;
}

} // namespace

extern "C" NO_ASAN void *malloc(size_t n)
{
	using fn = void *(*)(size_t);
	static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "malloc"));
	if (inject(__builtin_return_address(0)))
		return nullptr;
	return real(n);
}

extern "C" NO_ASAN void *calloc(size_t n, size_t size)
{
	using fn = void *(*)(size_t, size_t);
	static fn real = reinterpret_cast<fn>(dlsym(RTLD_NEXT, "calloc"));
	if (inject(__builtin_return_address(0)))
		return nullptr;
	return real(n, size);
}

namespace {

constexpr int32_t kKey = 77;

class RingOom : public ::testing::Test {
protected:
	void SetUp() override
	{
		Dl_info info;
		ASSERT_TRUE(dladdr(reinterpret_cast<void *>(&ringbuffer_create), &info));
		libutils_base = info.dli_fbase;
	}
	void TearDown() override { fail_at = 0; }
	static void fail_call(int n)
	{
		calls = 0;
		fail_at = n;
	}
};

// The record and the byte area are two allocations: either failing leaves
// nothing allocated (LeakSanitizer) and nothing registered.
TEST_F(RingOom, FailedCreateLeavesNothing)
{
	for (int n = 1; n <= 2; n++) {
		SCOPED_TRACE(n);
		fail_call(n);
		EXPECT_EQ(ringbuffer_create(kKey, 4096, 8), nullptr);
		EXPECT_EQ(calls, 2);
		fail_at = 0;
		ringbuffer_reader reader{};
		EXPECT_EQ(ringbuffer_attach(kKey, &reader), -1);
	}
	ringbuffer *rb = ringbuffer_create(kKey, 4096, 8);
	EXPECT_NE(rb, nullptr);
	ringbuffer_destroy(rb);
}

void on_event(void *) {}

TEST_F(RingOom, FailedRegistrationAddsNoEntry)
{
	ringbuffer *rb = ringbuffer_create(kKey, 4096, 8);
	ASSERT_NE(rb, nullptr);
	using Register = int (*)(ringbuffer *, ringbuffer_cb_fn, void *);
	for (Register reg : {ringbuffer_register_push_cb, ringbuffer_register_latest_cb}) {
		fail_call(1);
		EXPECT_EQ(reg(rb, on_event, nullptr), -1);
		fail_at = 0;
		EXPECT_EQ(reg(rb, on_event, nullptr), 0); // not a duplicate: none was added
	}
	EXPECT_EQ(ringbuffer_unregister_push_cb(rb, on_event), 0);
	ringbuffer_destroy(rb); // frees the latest entry with the record
}

} // namespace
