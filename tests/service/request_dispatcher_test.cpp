// The dispatch table: routing by id, and statuses passed through without a call.
#include <windows.h>

#include <gtest/gtest.h>

#include "service/request_arguments.h"
#include "service/request_dispatcher.h"
#include "tests/support/log_capture.h"

namespace {

using nlohmann::json;
using namespace Qn::Varn;

TEST(RequestDispatcher, RoutesByIdAndPassesRejectionsThrough) {
  // The process id gives test processes running at the same time different names.
  TestSupport::LogCapture log(L"DispatchTest_" + std::to_wstring(GetCurrentProcessId()));
  log.Open();
  RequestDispatcher dispatcher;
  int calls = 0;
  std::wstring seenSender;
  dispatcher.Add(1245, [&](const std::wstring& sender, const json& body, std::string& response) {
    ++calls;
    seenSender = sender;
    // The body ["s"] is an array, so the second row reaches the handler, counts as a call and
    // comes back as 3.
    if (!ReadArguments<Arg::Text>(body)) return QnVarnApiError_BadRequest;
    response = "{\"1\":1}";
    // 7 differs from the 3 and 6 of the other rows, so seeing it proves that the handler's own
    // return value reached the caller.
    return QnVarnApiError_enum{7};
  });
  struct Case {
    QnVarnApiError_enum status;
    uint32_t id;
    const char* body;
    uint32_t expected;
    int calls;
    const char* response;
  };
  // An incoming status other than success wins over the lookup: id 999 gives 3 after success but 6
  // after AccessDenied, and the registered 1245 is not called either.
  const Case cases[] = {
      {QnVarnApiError_Success, 1245, R"({"1":"s"})", 7, 1, "{\"1\":1}"},
      {QnVarnApiError_Success, 1245, R"(["s"])", 3, 1, ""},
      {QnVarnApiError_Success, 999, R"({"1":"s"})", 3, 0, ""},
      {QnVarnApiError_Success, 980, R"({"1":"s"})", 3, 0, ""},  // a known id, not registered here
      {QnVarnApiError_AccessDenied, 1245, "null", 6, 0, ""},
      {QnVarnApiError_BadRequest, 1245, "null", 3, 0, ""},
      {QnVarnApiError_AccessDenied, 999, "null", 6, 0, ""},
  };
  for (const Case& c : cases) {
    // The counter starts again for each row, so the expected count is per dispatch, not a running
    // total.
    calls = 0;
    std::string response;
    EXPECT_EQ(dispatcher.Dispatch(c.status, c.id, L"S", json::parse(c.body), response), c.expected)
        << c.id << " " << c.body;
    EXPECT_EQ(calls, c.calls) << c.id << " " << c.body;
    EXPECT_EQ(response, c.response) << c.id << " " << c.body;
  }
  // Only the first two rows run the handler, so this is the sender that it stored then.
  EXPECT_EQ(seenSender, L"S");
  // Unknown ids and passed-through statuses are answered without a log line.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{});
}

}  // namespace
