// An endpoint handler whose account library cannot be found: it logs the failed load
// once and stays passive. A process of its own, since a library once loaded stays
// loaded for the life of the process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/path_helpers.h"
#include "sync/service_endpoint_handler.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_test_key.h"
#include "tests/support/endpoint_test_support.h"
#include "tests/support/manual_clock_scheduler.h"

namespace {

using TestSupport::AppliedEndpoint;
using TestSupport::ServiceInfoRecorder;

TEST(EndpointHandlerPassive, MissingAccountLibraryLogsOnceAndSchedulesNothing) {
  const std::wstring ns = UniqueName(L"varn_sync_passive");
  ScopedTestKey root(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillon\\RB\\" + ns);
  ASSERT_FALSE(Qn::FileExists(Qn::JoinPath(Qn::GetSystemDirectory(), L"qn_orb_client_auth_32.dll")));
  TestSupport::LogCapture log(ns);
  log.Open(4);
  auto scheduler = std::make_shared<TestSupport::ManualClockScheduler>();
  int endpointChanged = 0;
  TestSupport::AvailabilityRecorder availability;
  {
    Qn::Varn::ServiceEndpointHandler handler(ns, scheduler, [&] { ++endpointChanged; },
                                             &ServiceInfoRecorder::RecordServiceInfo);
    handler.SetAvailabilityCallback(&TestSupport::AvailabilityRecorder::OnAvailability,
                                    &availability);
    EXPECT_EQ(log.Lines(), std::vector<std::string>{
                               "*E: ::DelayLoad: Failed to load 'qn_orb_client_auth_32.dll': 1"});
    EXPECT_TRUE(scheduler->Calls().empty());
    EXPECT_FALSE(handler.syncAvailable());
    // An open storage still receives the (empty) endpoint.
    handler.ApplyServiceInfo(7);
    EXPECT_EQ(ServiceInfoRecorder::Take(),
              (std::vector<AppliedEndpoint>{AppliedEndpoint{7, "", {}, {}}}));
  }
  // Teardown called nothing of the missing library (a call would have raised).
  EXPECT_EQ(GetModuleHandleW(L"qn_orb_client_auth_32.dll"), nullptr);
  EXPECT_EQ(endpointChanged, 0);
  EXPECT_TRUE(availability.calls.empty());
  EXPECT_EQ(log.Lines().size(), 1u);
}

}  // namespace
