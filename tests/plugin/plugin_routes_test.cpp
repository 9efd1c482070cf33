// What every request handler shares, over the whole request table: a body that is not an
// object is a bad request logged under the handler's own name; a well-formed request
// for an unknown session answers 5; with a session but no open storage, the storage
// handlers answer 8 (or what the handler answers for "locked"). A request that reads no
// argument is served whatever its body.
#include "tests/support/plugin_fixture.h"

#include <map>

#include "service/ipc_ids.h"
#include "service/request_table.h"

namespace {

using namespace Qn::Varn;
using nlohmann::json;

// What the handler answers beyond its row of the request table.
struct RouteCase {
  json arguments;  // well-formed arguments after the session id (or all, without one)
  // Status for an unknown session (0 when the handler does not check the session).
  uint32_t unknownSession;
  // Status with a known session and no open storage.
  uint32_t noStorage;
};

const std::map<Ipc::Id, RouteCase>& Cases() {
  static const std::map<Ipc::Id, RouteCase> cases = {
      {Ipc::kCreateSession, {json::array(), 0, 0}},
      {Ipc::kJoinStorage, {{"token"}, 8, 8}},
      {Ipc::kIsStorageJoinable, {{"token"}, 8, 8}},
      {Ipc::kDestroySession, {json::array(), 0, 0}},
      {Ipc::kIsValidStorage, {json::array(), 5, 0}},
      {Ipc::kOpenStorage, {{"cGFzcw=="}, 5, 0}},
      {Ipc::kCreateStorage, {{1000, "cGFzcw=="}, 5, 0}},
      {Ipc::kCloseStorage, {json::array(), 5, 0}},
      {Ipc::kMigrateToZRV, {{"cGFzcw=="}, 5, 0}},
      {Ipc::kSetNotifyCallback, {json::array(), 5, 8}},
      {Ipc::kIsLocked, {json::array(), 5, 8}},
      {Ipc::kPopupApplication, {json::array(), 5, 0}},
      {Ipc::kSynchronize, {json::array(), 5, 8}},
      {Ipc::kIsSyncEnabled, {json::array(), 5, 4}},
      {Ipc::kGetSyncCode, {{7}, 5, 8}},
      {Ipc::kEnterSyncCode, {{7, "cGFzcw=="}, 5, 8}},
      {Ipc::kTerminateTask, {{7}, 5, 0}},
      {Ipc::kRegisterProduct, {json::array(), 0, 0}},
      {Ipc::kGetEntryList, {json::array(), 5, 8}},
      {Ipc::kGetEntry, {{"ref"}, 5, 8}},
      {Ipc::kAddEntry, {{"{}"}, 5, 8}},
      {Ipc::kUpdateEntry, {{"{}"}, 5, 8}},
      {Ipc::kDeleteEntry, {{"ref"}, 5, 8}},
      {Ipc::kGetEntriesByUrl, {{"https://example.com"}, 5, 8}},
      {Ipc::kExportEntries, {{"cGFzcw==", "export.json", 0, 0}, 5, 8}},
      {Ipc::kImportEntries, {{"import.json", 0, 0}, 5, 8}},
      {Ipc::kChangePassword, {{"cGFzcw==", "bmV3"}, 5, 8}},
      {Ipc::kIsValidPassword, {{"cGFzcw=="}, 5, 8}},
      {Ipc::kMergeWithPassword, {{"cGFzcw=="}, 5, 8}},
      {Ipc::kGetPasswordStrength, {{"cGFzcw=="}, 5, 0}},
      {Ipc::kGenerateRandomPassword, {{16, true, true, true, true}, 5, 0}},
      {Ipc::kMakeQRCodeString, {{"cGFzcw=="}, 5, 0}},
      {Ipc::kGetDataFromQRCodeString, {{"QNVQR1:"}, 5, 0}},
      {Ipc::kSetVariable, {{"name", "dmFsdWU="}, 5, 8}},
      {Ipc::kGetVariable, {{"name"}, 5, 8}},
      {Ipc::kGetInfo, {json::array(), 5, 8}},
      {Ipc::kStorageAnalyze, {json::array(), 5, 8}},
      {Ipc::kGetRecoveryCreatedTimestamp, {json::array(), 5, 8}},
      {Ipc::kUpdateRecoveryCreatedTimestamp, {json::array(), 5, 8}},
  };
  return cases;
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

json Body(const RequestRow& row, const RouteCase& c, const std::string& sessionId) {
  json body = json::object();
  int position = 1;
  if (row.namesSession) body[std::to_string(position++)] = sessionId;
  for (const json& argument : c.arguments) body[std::to_string(position++)] = argument;
  return body;
}

class PluginRoutes : public PluginFixture {
 protected:
  uint32_t Dispatch(Ipc::Id id, const json& body) {
    std::string response;
    return plugin_->Dispatch(QnVarnApiError_Success, id, L"RoutesClient", body, response);
  }
};

// The route binding and the request table name the same requests, each once, and every
// request has its case here.
TEST_F(PluginRoutes, RoutesRowsAndCasesAgree) {
  std::map<Ipc::Id, int> routes;
  for (const VarnApiPlugin::Route& route : VarnApiPlugin::Routes()) ++routes[route.id];
  std::map<Ipc::Id, int> rows;
  for (const RequestRow& row : RequestTable::Rows()) {
    ++rows[row.id];
    EXPECT_EQ(Cases().count(row.id), 1u) << "request " << row.id << " has no case here";
    EXPECT_EQ(RequestTable::Find(row.id), &row);
    // The well-formed arguments are as many as the row names.
    const auto found = Cases().find(row.id);
    if (found != Cases().end()) {
      EXPECT_EQ(found->second.arguments.size(), row.arguments.size()) << row.handler;
    }
  }
  EXPECT_EQ(routes, rows);
  for (const auto& [id, count] : rows) EXPECT_EQ(count, 1) << id;
}

TEST_F(PluginRoutes, SharedChecksOfEveryHandler) {
  StartPlugin();
  plugin_->launchForReal = false;
  for (const RequestRow& row : RequestTable::Rows()) {
    auto found = Cases().find(row.id);
    if (found == Cases().end()) continue;
    const RouteCase& c = found->second;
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

    if (c.unknownSession != 0) {
      lines = log_.LinesWith(".W: ").size();
      EXPECT_EQ(Dispatch(row.id, Body(row, c, "nobody")), c.unknownSession);
      now = log_.LinesWith(".W: ");
      const std::string logger = SessionLogFunction(row);
      if (!logger.empty()) {
        ASSERT_EQ(now.size(), lines + 1);
        EXPECT_EQ(now.back(), ".W: VarnApiPlugin::" + logger + ": Session doesn't exist.");
      }
    }
    if (row.namesSession && c.noStorage != 0) {
      plugin_->AddSessionForTest("known", L"RoutesClient");
      EXPECT_EQ(Dispatch(row.id, Body(row, c, "known")), c.noStorage);
    }
  }
}

}  // namespace
