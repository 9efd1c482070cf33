// The request table held against the handlers, every row by what the row itself says:
// a body built from the row's argument kinds is never a bad request, a member of another
// kind (or a missing one) always is, and a served request answers in the row's response
// form. A row that disagrees with its handler (an argument kind, the answer form) fails
// here, whatever the handler's own tests check.
#include "tests/support/plugin_fixture.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "product/qn_varnlib_32.h"
#include "service/ipc_ids.h"
#include "service/request_table.h"
#include "service/vault_text.h"
#include "tests/support/request_body.h"

namespace {

using namespace Qn::Varn;
using nlohmann::json;
using TestSupport::KindAccepts;
using TestSupport::MemberKinds;
using TestSupport::MemberName;
using TestSupport::PositionalBody;
using TestSupport::ValueOf;

constexpr uint32_t kBadRequest = 3;
constexpr uint32_t kFastIterations = 1000;  // the vault stand-in's lowest work factor
constexpr char kPassword[] = "correct horse";

// One value of every kind of JSON value a member can hold. The string is valid Base64,
// so that where it is taken as a secret it decodes to bytes.
const json kSamples[] = {"c2VjcmV0", 7u, -2, 2.5, true, false, nullptr, json::object(),
                         json::array({1})};

const char* KindName(ArgKind kind) {
  switch (kind) {
    case ArgKind::kText: return "text";
    case ArgKind::kNumber: return "number";
    case ArgKind::kSignedNumber: return "signed number";
    case ArgKind::kEnumeration: return "enumeration";
    case ArgKind::kFlag: return "flag";
    case ArgKind::kSecret: return "secret";
  }
  return "?";
}

bool IsUtf8(const std::string& text) {
  return text.empty() ||
         MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(),
                             static_cast<int>(text.size()), nullptr, 0) > 0;
}

// A positional result object: {"1": ..., "2": ...}, numbers only, at least one.
bool IsPositionalObject(const std::string& text) {
  if (!json::accept(text)) return false;
  const json object = json::parse(text);
  if (!object.is_object() || object.empty()) return false;
  for (size_t i = 0; i < object.size(); ++i) {
    if (!object.contains(MemberName(i)) || !object.at(MemberName(i)).is_number()) return false;
  }
  return true;
}

class PluginRequestTable : public PluginFixture {
 protected:
  void SetUp() override {
    StartPlugin();
    plugin_->launchForReal = false;
    // The sender of every request: a client that serves its channel, so that a session
    // a request creates is confirmed at once, and whose own session keeps the table from
    // ever becoming empty (which would schedule the automatic stop).
    client_ = NewClient(L"TableClient");
    ASSERT_TRUE(client_->CreateSession(kSession));
  }

  uint32_t Dispatch(Ipc::Id id, const json& body, std::string* response = nullptr) {
    std::string local;
    return plugin_->Dispatch(QnVarnApiError_Success, id, client_->ownChannel(), body,
                             response != nullptr ? *response : local);
  }

  static constexpr char kSession[] = "table";
  std::unique_ptr<TestSupport::PluginClient> client_;
};

// Every member of every row, with a session nobody has (the arguments are read before
// the session is looked up, and a missing session is not a bad request): each value of
// each JSON kind is taken exactly when the row's kind takes it, and a missing member is
// a bad request. A session id given as text is a new one each time, so that the rows
// that create a session never create one that a later request finds.
TEST_F(PluginRequestTable, EveryMemberIsReadAsTheKindItsRowNames) {
  int fresh = 0;
  const auto absentSession = [&fresh] { return json("absent-" + std::to_string(++fresh)); };
  for (const RequestRow& row : RequestTable::Rows()) {
    SCOPED_TRACE(std::string(row.handler));
    if (row.badRequest == nullptr) {
      // Reads nothing: any body is served.
      for (const json& body : {json::object(), json::array(), json("x")}) {
        EXPECT_NE(Dispatch(row.id, body), kBadRequest) << body.dump();
      }
      continue;
    }
    const std::vector<ArgKind> kinds = MemberKinds(row);
    const auto valid = [&] {
      std::vector<json> values;
      for (ArgKind kind : kinds) values.push_back(ValueOf(kind));
      if (row.namesSession()) values[0] = absentSession();
      return values;
    };
    EXPECT_NE(Dispatch(row.id, PositionalBody(valid())), kBadRequest) << "the row's own kinds";
    for (size_t position = 0; position < kinds.size(); ++position) {
      const ArgKind kind = kinds[position];
      SCOPED_TRACE("member " + MemberName(position) + " (" + KindName(kind) + ")");
      json missing = PositionalBody(valid());
      missing.erase(MemberName(position));
      EXPECT_EQ(Dispatch(row.id, missing), kBadRequest) << "missing";
      for (const json& sample : kSamples) {
        std::vector<json> values = valid();
        const bool sessionText = row.namesSession() && position == 0 && sample.is_string();
        values[position] = sessionText ? absentSession() : sample;
        const uint32_t status = Dispatch(row.id, PositionalBody(values));
        EXPECT_EQ(status == kBadRequest, !KindAccepts(kind, sample))
            << sample.dump() << " answered " << status;
      }
    }
  }
}

// Every row once more, now with the session of a client and an open storage, each
// argument built from the row's kind with a value that lets the request succeed where
// one is given below (a secret is encoded with the session's token). No request is a
// bad request; every row that answers something is served, and its response has the
// row's form; a row that answers nothing leaves the response empty.
TEST_F(PluginRequestTable, EveryRowIsServedAndAnswersInItsRowsForm) {
  // The storage is created by its own row first (a create replaces an open storage), and
  // filled before the other rows; the rows that end the storage or the session go last.
  const auto phase = [](const RequestRow& row) {
    switch (row.id) {
      case Ipc::RequestId::kCreateStorage: return 0;
      case Ipc::RequestId::kCloseStorage: return 2;
      case Ipc::RequestId::kDestroySession: return 3;
      default: return 1;
    }
  };
  std::vector<const RequestRow*> rows;
  for (const RequestRow& row : RequestTable::Rows()) rows.push_back(&row);
  std::stable_sort(rows.begin(), rows.end(), [&](const RequestRow* a, const RequestRow* b) {
    return phase(*a) < phase(*b);
  });

  // Values that let a request succeed, in the plain: each replaces the value of its
  // member's kind only when that kind takes it (a secret is encoded first), so a row
  // that names another kind gets a value of its own kind and not these. Most name what
  // the storage holds, and are added once it is filled.
  std::map<Ipc::Id, std::vector<json>> plainValues = {
      {Ipc::RequestId::kCreateStorage, {kFastIterations, kPassword}}};
  const auto body = [&](const RequestRow& row) {
    std::vector<json> values;
    if (row.namesSession()) values.push_back(kSession);
    const auto found = plainValues.find(row.id);
    for (size_t i = 0; i < row.arguments.size(); ++i) {
      const ArgKind kind = row.arguments[i].kind;
      json value = ValueOf(kind);
      if (found != plainValues.end() && i < found->second.size() &&
          KindAccepts(kind, found->second[i])) {
        value = found->second[i];
      }
      if (kind == ArgKind::kSecret) value = client_->Encode(value.get<std::string>());
      values.push_back(value);
    }
    return PositionalBody(values);
  };
  const auto serve = [&](const RequestRow& row) {
    SCOPED_TRACE(std::string(row.handler));
    std::string response;
    const uint32_t status = Dispatch(row.id, body(row), &response);
    EXPECT_NE(status, kBadRequest);
    if (row.response == ResponseForm::kNone) {
      EXPECT_EQ(response, "") << "answered " << status;
      return;
    }
    ASSERT_EQ(status, 0u) << "a row that answers something is shown only when served";
    ASSERT_FALSE(response.empty());
    ASSERT_TRUE(IsUtf8(response)) << response;
    const bool base64 = !Qn::Base64Decode(response).empty();
    switch (row.response) {
      case ResponseForm::kText:
        // The library's text as it gave it (JSON or a QR-code string): neither Base64
        // nor a result object of the plug-in's own.
        EXPECT_FALSE(base64) << response;
        EXPECT_FALSE(IsPositionalObject(response)) << response;
        break;
      case ResponseForm::kEncoded: {
        // Base64 of the text mixed with this session's token: decoded with the token it
        // is text again.
        EXPECT_TRUE(base64) << response;
        const std::string decoded = client_->Decode(response);
        EXPECT_FALSE(decoded.empty());
        EXPECT_TRUE(IsUtf8(decoded));
        break;
      }
      case ResponseForm::kObject:
        EXPECT_TRUE(IsPositionalObject(response)) << response;
        break;
      case ResponseForm::kNone: break;
    }
  };

  ASSERT_EQ(rows.front()->id, Ipc::RequestId::kCreateStorage);
  serve(*rows.front());
  ASSERT_NE(plugin_->storageHandle(), 0u) << "the create row made no storage";
  const QnVarnStorageHandle handle = plugin_->storageHandle();
  const auto addEntry = [handle](const json& entry) {
    VaultText added;
    EXPECT_EQ(QnVarn_AddEntry(handle, entry.dump().c_str(), added.put()), 0u);
    return added.get() != nullptr ? json::parse(added.view()).value("id", "") : "";
  };
  const json mail = {{"title", "Mail"}, {"url", "https://mail.example.com"},
                     {"username", "ann"}, {"password", "password1"}};
  const std::string entry = addEntry(mail);
  const std::string throwaway = addEntry({{"title", "Throwaway"}});
  ASSERT_EQ(QnVarn_SetSecureSetting(handle, "Colour", "blue"), 0u);
  VaultText qr;
  ASSERT_EQ(QnVarn_GetQRCodeStringFromData(plugin_->storagePath().c_str(), "data to carry",
                                           qr.put()),
            0u);
  const std::string folder = plugin_->storagePath().substr(0, plugin_->storagePath().rfind('\\') + 1);
  const std::string importFile = folder + "import.json";
  std::ofstream(std::filesystem::path(Qn::Utf8ToUtf16(importFile)), std::ios::binary)
      << json::array({{{"title", "Imported"}}}).dump();

  plainValues.insert({
      {Ipc::RequestId::kJoinStorage, {"not the join token"}},
      {Ipc::RequestId::kIsStorageJoinable, {"not the join token"}},
      {Ipc::RequestId::kOpenStorage, {kPassword}},
      {Ipc::RequestId::kChangePassword, {kPassword, kPassword}},
      {Ipc::RequestId::kMigrateToZRV, {kPassword}},
      {Ipc::RequestId::kGetEntry, {entry}},
      {Ipc::RequestId::kAddEntry, {mail.dump()}},
      {Ipc::RequestId::kUpdateEntry, {json({{"id", entry}, {"title", "Changed"}}).dump()}},
      {Ipc::RequestId::kDeleteEntry, {throwaway}},
      {Ipc::RequestId::kSetVariable, {"Shade", "green"}},
      {Ipc::RequestId::kGetVariable, {"Colour"}},
      {Ipc::RequestId::kMergeWithPassword, {kPassword}},
      {Ipc::RequestId::kIsValidPassword, {kPassword}},
      {Ipc::RequestId::kGetSyncCode, {11u}},
      {Ipc::RequestId::kEnterSyncCode, {12u, "123456"}},
      {Ipc::RequestId::kTerminateTask, {13u}},
      {Ipc::RequestId::kMakeQRCodeString, {"data to carry"}},
      {Ipc::RequestId::kGetDataFromQRCodeString, {std::string(qr.view())}},
      {Ipc::RequestId::kGetEntriesByUrl, {"https://mail.example.com/login"}},
      {Ipc::RequestId::kExportEntries, {"export password", folder + "export.qnv", 0, 0u}},
      {Ipc::RequestId::kImportEntries, {importFile, 0, 0u}},
      {Ipc::RequestId::kGetPasswordStrength, {"password1"}},
      {Ipc::RequestId::kGenerateRandomPassword, {24, false, false, true, false}},
  });
  for (size_t i = 1; i < rows.size(); ++i) serve(*rows[i]);
}

}  // namespace
