// What every request handler shares, over the whole route table: a body that is not an
// object is a bad request logged under the handler's own name; a well-formed request
// for an unknown session answers 5; with a session but no open storage, the storage
// handlers answer 8 (or what the handler answers for "locked"). A request that reads no
// argument is served whatever its body.
#include "tests/plugin/plugin_fixture.h"

#include <map>

#include "service/ipc_ids.h"

namespace {

using namespace Qn::Varn;
using nlohmann::json;

struct RouteCase {
  const char* name;  // the handler's name, as it logs
  json arguments;    // well-formed arguments after the session id (or all, without one)
  bool namesSession;
  // Status for an unknown session (0 when the handler does not check the session).
  uint32_t unknownSession;
  // Where "Session doesn't exist." is logged: the handler, GetStorageHandle, or nowhere.
  const char* sessionLogFunction;
  // Status with a known session and no open storage.
  uint32_t noStorage;
  // The bad-request line; null for a handler that reads no argument (no body is bad).
  const char* badRequest = "Bad request.";
};

const std::map<Ipc::Id, RouteCase>& Cases() {
  static const std::map<Ipc::Id, RouteCase> cases = {
      {Ipc::kCreateSession, {"OnCreateSession", json::array(), true, 0, nullptr, 0}},
      {Ipc::kJoinStorage, {"OnJoinStorage", {"token"}, true, 8, nullptr, 8}},
      {Ipc::kIsStorageJoinable, {"OnIsStorageJoinable", {"token"}, false, 8, nullptr, 8}},
      {Ipc::kDestroySession, {"OnDestroySession", json::array(), true, 0, nullptr, 0}},
      {Ipc::kIsValidStorage, {"OnIsValidStorage", json::array(), true, 5, "OnIsValidStorage", 0}},
      {Ipc::kOpenStorage, {"OnOpenStorage", {"cGFzcw=="}, true, 5, "OnOpenStorage", 0}},
      {Ipc::kCreateStorage, {"OnCreateStorage", {0, "cGFzcw=="}, true, 5, "OnCreateStorage", 0}},
      {Ipc::kCloseStorage, {"OnCloseStorage", json::array(), true, 5, "OnCloseStorage", 0}},
      {Ipc::kMigrateToZRV, {"OnMigrateToZRV", {"cGFzcw=="}, true, 5, "OnMigrateToZRV", 0}},
      {Ipc::kSetNotifyCallback,
       {"OnSetNotifyCallback", json::array(), true, 5, "OnSetNotifyCallback", 8}},
      {Ipc::kIsLocked, {"OnIsLocked", json::array(), true, 5, "OnIsLocked", 8}},
      {Ipc::kPopupApplication,
       {"OnPopupApplication", json::array(), true, 5, "OnPopupApplication", 0}},
      // Synchronisation; 1246 answers 4 here because no sync endpoint is known.
      {Ipc::kSynchronize, {"OnSynchronize", json::array(), true, 5, "GetStorageHandle", 8}},
      {Ipc::kIsSyncEnabled, {"OnIsSyncEnabled", json::array(), true, 5, "OnIsSyncEnabled", 4}},
      {Ipc::kGetSyncCode, {"OnGetSyncCode", {7}, true, 5, "OnGetSyncCode", 8}},
      {Ipc::kEnterSyncCode, {"OnEnterSyncCode", {7, "cGFzcw=="}, true, 5, "OnEnterSyncCode", 8}},
      {Ipc::kTerminateTask, {"OnTerminateTask", {7}, true, 5, "OnTerminateTask", 0}},
      {Ipc::kRegisterProduct, {"RegisterProduct", json::array(), false, 0, nullptr, 0, nullptr}},
      // Vault operations: entries, passwords, secure settings and storage tools.
      {Ipc::kGetEntryList, {"OnGetEntryList", json::array(), true, 5, "GetStorageHandle", 8}},
      {Ipc::kGetEntry, {"OnGetEntry", {"ref"}, true, 5, "GetStorageHandle", 8}},
      {Ipc::kAddEntry, {"OnAddEntry", {"{}"}, true, 5, "GetStorageHandle", 8, "Bad request"}},
      {Ipc::kUpdateEntry,
       {"OnUpdateEntry", {"{}"}, true, 5, "GetStorageHandle", 8, "Bad request"}},
      {Ipc::kDeleteEntry, {"OnDeleteEntry", {"ref"}, true, 5, "GetStorageHandle", 8}},
      {Ipc::kGetEntriesByUrl,
       {"OnGetEntriesByUrl", {"https://example.com"}, true, 5, "OnGetEntriesByUrl", 8}},
      {Ipc::kExportEntries,
       {"OnExportEntries", {"cGFzcw==", "export.json", 0, 0}, true, 5, "OnExportEntries", 8}},
      {Ipc::kImportEntries,
       {"OnImportEntries", {"import.json", 0, 0}, true, 5, "OnImportEntries", 8}},
      {Ipc::kChangePassword,
       {"OnChangePassword", {"cGFzcw==", "bmV3"}, true, 5, "OnChangePassword", 8}},
      {Ipc::kIsValidPassword,
       {"OnIsValidPassword", {"cGFzcw=="}, true, 5, "OnIsValidPassword", 8}},
      {Ipc::kMergeWithPassword,
       {"OnMergeWithPassword", {"cGFzcw=="}, true, 5, "OnMergeWithPassword", 8}},
      {Ipc::kGetPasswordStrength,
       {"OnGetPasswordStrength", {"cGFzcw=="}, true, 5, "OnGetPasswordStrength", 0,
        "Bad request"}},
      {Ipc::kGenerateRandomPassword,
       {"OnGenerateRandomPassword", {16, true, true, true, true}, true, 5,
        "OnGenerateRandomPassword", 0, "Bad request"}},
      {Ipc::kMakeQRCodeString,
       {"OnMakeQRCodeString", {"cGFzcw=="}, true, 5, "OnMakeQRCodeString", 0}},
      {Ipc::kGetDataFromQRCodeString,
       {"OnGetDataFromQRCodeString", {"QNVQR1:"}, true, 5, "OnGetDataFromQRCodeString", 0}},
      {Ipc::kSetVariable, {"OnSetVariable", {"name", "dmFsdWU="}, true, 5, "OnSetVariable", 8}},
      {Ipc::kGetVariable, {"OnGetVariable", {"name"}, true, 5, "OnGetVariable", 8}},
      {Ipc::kGetInfo, {"OnGetInfo", json::array(), true, 5, "GetStorageHandle", 8}},
      {Ipc::kStorageAnalyze,
       {"OnStorageAnalyze", json::array(), true, 5, "GetStorageHandle", 8, "Bad request"}},
      {Ipc::kGetRecoveryCreatedTimestamp,
       {"OnGetRecoveryCreatedTimestamp", json::array(), true, 5, "GetStorageHandle", 8,
        "Bad request"}},
      {Ipc::kUpdateRecoveryCreatedTimestamp,
       {"OnUpdateRecoveryCreatedTimestamp", json::array(), true, 5, "GetStorageHandle", 8,
        "Bad request"}},
      // End of the vault operations.
  };
  return cases;
}

json Body(const RouteCase& c, const std::string& sessionId) {
  json body = json::object();
  int position = 1;
  if (c.namesSession) body[std::to_string(position++)] = sessionId;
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

TEST_F(PluginRoutes, EveryRouteHasACase) {
  for (const VarnApiPlugin::Route& route : VarnApiPlugin::Routes()) {
    EXPECT_EQ(Cases().count(route.id), 1u) << "route " << route.id << " has no case here";
  }
}

TEST_F(PluginRoutes, SharedChecksOfEveryHandler) {
  StartPlugin();
  plugin_->launchForReal = false;
  for (const VarnApiPlugin::Route& route : VarnApiPlugin::Routes()) {
    auto found = Cases().find(route.id);
    if (found == Cases().end()) continue;
    const RouteCase& c = found->second;
    const std::string prefix = std::string("VarnApiPlugin::") + c.name + ": ";
    SCOPED_TRACE(c.name);

    // Warnings only: scheduled work (a pop-up) may add debug lines meanwhile.
    size_t lines = log_.LinesWith(".W: ").size();
    if (c.badRequest == nullptr) {
      // Served whatever the body, without a session and without a warning of its own.
      EXPECT_EQ(Dispatch(route.id, json::array({"x"})), 0u);
      EXPECT_EQ(log_.LinesWith(".W: ").size(), lines);
      continue;
    }
    EXPECT_EQ(Dispatch(route.id, json::array({"x"})), 3u);
    std::vector<std::string> now = log_.LinesWith(".W: ");
    ASSERT_EQ(now.size(), lines + 1);
    EXPECT_EQ(now.back(), ".W: " + prefix + c.badRequest);

    if (c.unknownSession != 0) {
      lines = log_.LinesWith(".W: ").size();
      EXPECT_EQ(Dispatch(route.id, Body(c, "nobody")), c.unknownSession);
      now = log_.LinesWith(".W: ");
      if (c.sessionLogFunction != nullptr) {
        ASSERT_EQ(now.size(), lines + 1);
        EXPECT_EQ(now.back(), std::string(".W: VarnApiPlugin::") + c.sessionLogFunction +
                                  ": Session doesn't exist.");
      }
    }
    if (c.namesSession && c.noStorage != 0) {
      plugin_->AddSessionForTest("known", L"RoutesClient");
      EXPECT_EQ(Dispatch(route.id, Body(c, "known")), c.noStorage);
    }
  }
}

}  // namespace
