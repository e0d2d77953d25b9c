// SPDX-License-Identifier: MIT
// Allocation failures: the test binary interposes malloc and calloc and
// fails the Nth call made from libdms; every allocation of creation,
// attach, advertise and the discovery callbacks is swept.
#include "alloc_failure.h"
#include "bus_harness.h"
#include "test_transport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

using namespace bus_test;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

static const bool transport_installed = (dms_test_transport_install(), true);

namespace {

struct Outcome {
	int rc;
	std::string out;
};

// Runs op with the Nth libdms allocation failing, for N = 1, 2, ... until
// op completes without an injected failure; check judges each failing run.
void sweep(const std::function<int()> &op, const std::function<void(int n, const Outcome &)> &check)
{
	ASSERT_TRUE(alloc_failure::watch(reinterpret_cast<void *>(&dms_create_handler)));
	for (int n = 1;; n++) {
		alloc_failure::arm(n);
		CaptureStdout();
		int rc = op();
		alloc_failure::disarm();
		Outcome o{rc, GetCapturedStdout()};
		if (!alloc_failure::failed) {
			// A sweep that never failed anything has tested nothing.
			EXPECT_GT(n, 1) << "no allocation of the operation was failed";
			break;
		}
		check(n, o);
		ASSERT_LT(n, 50) << "no end to allocations";
	}
}

bool has(const std::string &out, const char *text)
{
	return out.find(text) != std::string::npos;
}

dms_callback reserved_callback(dms_handler *h, uint32_t mid)
{
	for (list_head *p = h->events.next; p != &h->events; p = p->next)
		if (list_entry(p, dms_event, link)->mid == mid)
			return list_entry(p, dms_event, link)->callback;
	return nullptr;
}

void expect_consistent(dms_handler *h)
{
	EXPECT_EQ(size_t(h->event_count), event_mids(h).size());
	EXPECT_EQ(size_t(h->neighbor_count), neighbours(h).size());
}

int noop(dms_handler *, void *, uint32_t, uint32_t)
{
	return 0;
}

TEST(OutOfMemory, CreationFailsCleanlyAtEveryAllocation)
{
	RawPeer watcher(3001, 7);
	dms_handler *h = nullptr;
	sweep(
		[&] {
			h = dms_create_handler(4001);
			return h ? 0 : -1;
		},
		[&](int n, const Outcome &o) {
			const char *texts[] = {
				"dms_handler malloc fail.\n", "malloc pthread_mutex_t",
				"malloc pthread_mutex_t",     "msg handlers is full.\n",
				"msg handlers is full.\n",    "msg handlers is full.\n"};
			if (n <= 6) {
				EXPECT_EQ(o.rc, -1) << n;
				if (n == 1) { // its own report
					EXPECT_EQ(o.out.rfind("[dms_create_handler()]:[", 0), 0u)
						<< o.out;
				}
				EXPECT_TRUE(has(o.out, texts[n - 1])) << n << o.out;
				return;
			}
			// The open advertise could not be built: the handler opens
			// anyway and says so; its probe still goes out.
			ASSERT_EQ(o.rc, 0);
			EXPECT_TRUE(has(o.out, "dms_advertise():Send failed, no memory.\n"))
				<< o.out;
			expect_consistent(h);
			dms_destroy_handler(h);
		});
	ASSERT_NE(h, nullptr);
	expect_consistent(h);
	dms_destroy_handler(h);
	// Each failed creation sent a delete only if its bus socket existed;
	// none of them left a socket bound to 4001.
	dms_handler *again = dms_create_handler(4001);
	EXPECT_NE(again, nullptr);
	dms_destroy_handler(again);
}

TEST(OutOfMemory, AttachAndDetachOnAnOpenHandler)
{
	dms_handler *h = dms_create_handler(4002);
	ASSERT_TRUE(h);
	sweep([&] { return dms_attach_event(h, 40, noop); },
	      [&](int n, const Outcome &o) {
		      if (n == 1) {
			      EXPECT_EQ(o.rc, -4);
			      EXPECT_TRUE(has(o.out, "msg handlers is full.\n"));
			      EXPECT_EQ(event_mids(h), (std::vector<uint32_t>{2, 1, 3}));
		      } else {
			      EXPECT_EQ(o.rc, 0); // attached; only its advertise failed
			      EXPECT_TRUE(has(o.out, "dms_advertise():Send failed, no memory.\n"));
			      EXPECT_EQ(dms_detach_event(h, 40, noop), 0);
		      }
		      expect_consistent(h);
	      });
	EXPECT_EQ(event_mids(h), (std::vector<uint32_t>{40, 2, 1, 3}));
	sweep([&] { return dms_detach_event(h, 40, noop); },
	      [&](int, const Outcome &o) {
		      EXPECT_EQ(o.rc, 0);
		      dms_attach_event(h, 40, noop);
	      });
	expect_consistent(h);
	dms_destroy_handler(h);
}

TEST(OutOfMemory, DiscoveryCallbacksLeaveTheTableAlone)
{
	dms_handler *h = dms_create_handler(4003);
	ASSERT_TRUE(h);
	ASSERT_EQ(dms_attach_event(h, 40, noop), 0);
	dms_callback advertise_cb = reserved_callback(h, DMS_MID_ADVERTISE);
	dms_callback probe_cb = reserved_callback(h, DMS_MID_PROBE);
	ASSERT_TRUE(advertise_cb && probe_cb);
	auto mids = mids_payload({40, 41});
	// A new neighbour: the array, then the record.
	sweep([&] { return advertise_cb(h, mids.data(), uint32_t(mids.size()), 3002); },
	      [&](int, const Outcome &o) {
		      EXPECT_EQ(o.rc, -4);
		      EXPECT_EQ(o.out, "");
		      EXPECT_TRUE(neighbours(h).empty());
		      expect_consistent(h);
	      });
	ASSERT_EQ(neighbours(h).size(), 1u);
	// A known neighbour keeps its old list when the new one cannot be stored.
	auto other = mids_payload({42});
	sweep([&] { return advertise_cb(h, other.data(), uint32_t(other.size()), 3002); },
	      [&](int, const Outcome &o) {
		      EXPECT_EQ(o.rc, -4);
		      EXPECT_EQ(neighbours(h)[0].second, (std::vector<uint32_t>{40, 41}));
	      });
	EXPECT_EQ(neighbours(h)[0].second, (std::vector<uint32_t>{42}));
	RawPeer prober(3003);
	sweep([&] { return probe_cb(h, nullptr, 0, 3003); },
	      [&](int, const Outcome &o) {
		      EXPECT_EQ(o.rc, -4);
		      EXPECT_TRUE(has(o.out, "dms_probe_cb():Send failed, no memory.\n"));
	      });
	EXPECT_EQ(parse(prober.receive(1000)).mids, (std::vector<uint32_t>{40}));
	expect_consistent(h);
	dms_destroy_handler(h);
}

} // namespace
