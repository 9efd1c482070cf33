// What every request handler shares, over the whole request table: a body that is not an
// object is a bad request logged under the handler's own name; a well-formed request
// for an unknown session answers 5; with a session but no open storage, the storage
// handlers answer 8 (or what the handler answers for "locked"). A request that reads no
// argument is served whatever its body.
#include "tests/support/plugin_fixture.h"

#include <map>
#include <optional>
#include <vector>

#include "service/ipc_ids.h"
#include "service/request_table.h"
#include "tests/support/request_body.h"

namespace {

using namespace Qn::Varn;
using nlohmann::json;
using TestSupport::PositionalBody;
using TestSupport::ValueOf;

// What a handler answers for a well-formed request of an unknown session, and of a known
// session without an open storage (0: not checked here).
struct RouteAnswers {
  uint32_t unknownSession;
  uint32_t noStorage;
};

// The answers that follow from how a row's handler reaches the session and the storage.
// A lifecycle request takes steps of its own: its answers are in LifecycleAnswers.
std::optional<RouteAnswers> AccessAnswers(const RequestRow& row) {
  switch (row.access) {
    case RequestAccess::kNone: return RouteAnswers{0, 0};
    case RequestAccess::kSession: return RouteAnswers{5, 0};
    case RequestAccess::kStorage:
    case RequestAccess::kSessionThenStorage: return RouteAnswers{5, 8};
    case RequestAccess::kLifecycle: break;
  }
  return std::nullopt;
}

// The answers of the requests that their access pattern does not give: every lifecycle
// request, and a session request that also answers without a storage.
const std::map<Ipc::Id, RouteAnswers>& OwnAnswers() {
  namespace Request = Ipc::RequestId;
  static const std::map<Ipc::Id, RouteAnswers> answers = {
      {Request::kCreateSession, {0, 0}},      {Request::kJoinStorage, {8, 8}},
      {Request::kIsStorageJoinable, {8, 8}},  {Request::kDestroySession, {0, 0}},
      {Request::kOpenStorage, {5, 0}},        {Request::kCreateStorage, {5, 0}},
      {Request::kCloseStorage, {5, 0}},       {Request::kMigrateToZRV, {5, 0}},
      {Request::kSetNotifyCallback, {5, 8}},  {Request::kIsLocked, {5, 8}},
      {Request::kIsSyncEnabled, {5, 4}},
  };
  return answers;
}

RouteAnswers AnswersOf(const RequestRow& row) {
  const auto own = OwnAnswers().find(row.id);
  if (own != OwnAnswers().end()) return own->second;
  return AccessAnswers(row).value_or(RouteAnswers{0, 0});
}

// The function that logs "Session doesn't exist.", or empty when none does.
std::string SessionLogFunction(const RequestRow& row) {
  switch (row.sessionLog) {
    case SessionLog::kHandler: return std::string(row.handler);
    case SessionLog::kGetStorageHandle: return "GetStorageHandle";
    case SessionLog::kNowhere: break;
  }
  return {};
}

// A well-formed body of `row` for session `sessionId`: each argument a value of its kind.
json Body(const RequestRow& row, const std::string& sessionId) {
  std::vector<json> values;
  if (row.namesSession()) values.push_back(sessionId);
  for (const RequestArgument& argument : row.arguments) values.push_back(ValueOf(argument.kind));
  return PositionalBody(values);
}

class PluginRoutes : public PluginFixture {
 protected:
  uint32_t Dispatch(Ipc::Id id, const json& body) {
    std::string response;
    return plugin_->Dispatch(QnVarnApiError_Success, id, L"RoutesClient", body, response);
  }
};

// The route binding and the request table name the same requests, each once, and the
// answers of every request are known here: from its access pattern, or its own.
TEST_F(PluginRoutes, RoutesRowsAndAnswersAgree) {
  std::map<Ipc::Id, int> routes;
  for (const VarnApiPlugin::Route& route : VarnApiPlugin::Routes()) ++routes[route.id];
  std::map<Ipc::Id, int> rows;
  for (const RequestRow& row : RequestTable::Rows()) {
    ++rows[row.id];
    EXPECT_EQ(RequestTable::Find(row.id), &row);
    EXPECT_TRUE(OwnAnswers().count(row.id) == 1 || AccessAnswers(row).has_value())
        << row.handler << ": a lifecycle request needs its own answers here";
  }
  EXPECT_EQ(routes, rows);
  for (const auto& [id, count] : rows) EXPECT_EQ(count, 1) << id;
  for (const auto& [id, answers] : OwnAnswers()) {
    EXPECT_NE(RequestTable::Find(id), nullptr) << id << " has answers here but no row";
  }
}

TEST_F(PluginRoutes, SharedChecksOfEveryHandler) {
  StartPlugin();
  plugin_->launchForReal = false;
  for (const RequestRow& row : RequestTable::Rows()) {
    const RouteAnswers answers = AnswersOf(row);
    const std::string name(row.handler);
    const std::string prefix = "VarnApiPlugin::" + name + ": ";
    SCOPED_TRACE(name);

    // Warnings only: scheduled work (a pop-up) may add debug lines meanwhile.
    size_t lines = log_.LinesWith(".W: ").size();
    if (row.badRequest == nullptr) {
      // Served whatever the body, without a session and without a warning of its own.
      EXPECT_EQ(Dispatch(row.id, json::array({"x"})), 0u);
      EXPECT_EQ(log_.LinesWith(".W: ").size(), lines);
      continue;
    }
    EXPECT_EQ(Dispatch(row.id, json::array({"x"})), 3u);
    std::vector<std::string> now = log_.LinesWith(".W: ");
    ASSERT_EQ(now.size(), lines + 1);
    EXPECT_EQ(now.back(), ".W: " + prefix + row.badRequest);

    if (answers.unknownSession != 0) {
      lines = log_.LinesWith(".W: ").size();
      EXPECT_EQ(Dispatch(row.id, Body(row, "nobody")), answers.unknownSession);
      now = log_.LinesWith(".W: ");
      const std::string logger = SessionLogFunction(row);
      if (!logger.empty()) {
        ASSERT_EQ(now.size(), lines + 1);
        EXPECT_EQ(now.back(), ".W: VarnApiPlugin::" + logger + ": Session doesn't exist.");
      }
    }
    if (row.namesSession() && answers.noStorage != 0) {
      plugin_->AddSessionForTest("known", L"RoutesClient");
      EXPECT_EQ(Dispatch(row.id, Body(row, "known")), answers.noStorage);
    }
  }
}

}  // namespace
