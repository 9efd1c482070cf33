// The vault operations (entries, passwords, secure settings, storage tools) through the
// real IPC path against the vault stand-in, one table row per handler: a mistyped body,
// an unknown session and a missing storage, each logged (or not) where the handler's
// access pattern says; a library failure (the stand-in's failure switch, on a key of
// this test's own) giving the translated status and no response; and success with the
// handler's response form, every library text given back. The behaviours a row cannot
// show follow the table.
#include "tests/support/plugin_fixture.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include "platform/path_helpers.h"
#include "service/ipc_ids.h"
#include "service/request_table.h"
#include "service/vault_text.h"
#include "tests/support/scoped_vault_failure_key.h"
#include "tests/support/test_seams_from_environment.h"

namespace {

using namespace Qn::Varn;
using nlohmann::json;

constexpr char kPassword[] = "correct horse";
constexpr uint32_t kFastIterations = 1000;  // the stand-in's lowest work factor
constexpr DWORD kNotFound = 7;              // a vault code of the stand-in ...
constexpr uint32_t kNotFoundStatus = 13;    // ... and its translation

// Texts the stand-in handed out and no one gave back yet (its test export).
int32_t OutstandingStrings() {
  using Counter = int32_t (*)();
  // GetModuleHandleW finds a module that is already loaded and takes no reference to it, so there
  // is nothing to free here.
  auto counter = reinterpret_cast<Counter>(
      GetProcAddress(GetModuleHandleW(L"qn_varnlib_32.dll"), "QnVarnStandin_OutstandingStrings"));
  return counter != nullptr ? counter() : -1;
}

// The callbacks of OperationCase take the fixture by reference, for which an incomplete type is
// enough. The class itself can then follow the struct.
class VaultOperations;

// A vault operation's test data; its name, access pattern and bad-request line are its
// row of the request table.
struct OperationCase {
  // Must have a row in the request table, because RowOf dereferences the result of Find without a
  // check.
  Ipc::Id id;
  // SetFailure writes a registry value of exactly this name, so a misspelt name would let the call
  // succeed and the failure step of the table test would not get its 13.
  const wchar_t* vaultCall;   // the library function, named for the failure switch
  // Arguments after the session id for a successful call; may prepare the storage.
  std::function<json(VaultOperations&)> arguments;
  // Checks the response of the successful call and its effect.
  std::function<void(VaultOperations&, const std::string& response)> check;
};

const RequestRow& RowOf(const OperationCase& c) { return *RequestTable::Find(c.id); }

// GoogleTest finds this by argument-dependent lookup and prints the handler's name for a parameter
// instead of a dump of the struct's bytes.
void PrintTo(const OperationCase& c, std::ostream* os) { *os << RowOf(c).handler; }

class VaultOperations : public PluginFixture {
 public:
  VaultOperations() : failureKey_(L"PluginVaultOps") {}

  void SetUp() override {
    StartPlugin();
    client_ = NewClient(L"VaultOpsA");
    // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests can rely on
    // session "a".
    ASSERT_TRUE(client_->CreateSession("a"));
  }

  TestSupport::PluginClient& client() { return *client_; }
  // Read from the plug-in on each call, because requests that open or close the storage change it.
  // It is 0 while no storage is open.
  QnVarnStorageHandle handle() const { return plugin_->storageHandle(); }
  const std::string& StoragePathUtf8() const { return plugin_->storagePath(); }

  // Builds the numbered body that the handlers expect: the sender's session id under "1", then the
  // arguments from "2" on. For example {"Colour", x} is sent as {"1": id, "2": "Colour", "3": x}.
  // Without a sender in the last parameter the fixture's own client asks. Tests that need a wrong
  // session id or extra members call the client's Request directly.
  uint32_t Request(Ipc::Id id, const json& arguments, std::string* response = nullptr,
                   TestSupport::PluginClient* from = nullptr) {
    TestSupport::PluginClient& sender = from != nullptr ? *from : *client_;
    json body = {{"1", sender.sessionId()}};
    int position = 2;
    for (const json& argument : arguments) body[std::to_string(position++)] = argument;
    return sender.Request(id, body, response);
  }

  uint32_t CreateStorage() {
    return Request(Ipc::RequestId::kCreateStorage, {kFastIterations, client_->Encode(kPassword)});
  }

  void SetFailure(const wchar_t* function, DWORD code) { failureKey_.Set(function, code); }
  void SetForcedText(const wchar_t* function, const std::wstring& text) {
    failureKey_.SetText(function, text);
  }

  // A path beside the storage file (removed with the namespace's folders), UTF-8.
  std::string FileBeside(const std::string& name) const {
    const std::string& storage = plugin_->storagePath();
    // Keeps the part up to and including the last backslash: C:\d\store and "a.qnv" give
    // C:\d\a.qnv. Without a backslash npos + 1 wraps to 0, and the name alone is left.
    return storage.substr(0, storage.rfind('\\') + 1) + name;
  }

  // The library's own answers, read directly for comparison.
  std::string AddEntry(const json& entry) {
    // Goes straight to the library, so a row can prepare an entry without depending on the handler
    // for adding one. Needs an open storage. The id of the new entry is returned, or an empty
    // string if the library gave no text.
    VaultText added;
    EXPECT_EQ(QnVarn_AddEntry(handle(), entry.dump().c_str(), added.put()), 0u);
    return added.get() != nullptr ? json::parse(added.view()).value("id", "") : "";
  }
  // The call gets the place for the library's text and must return status 0. The result is a copy,
  // so it stays valid after the local holder is gone.
  template <typename Call>
  std::string LibraryText(Call&& call) {
    VaultText text;
    EXPECT_EQ(call(text.put()), 0u);
    return std::string(text.view());
  }
  std::string LibraryEntry(const std::string& id) {
    return LibraryText([&](char** out) { return QnVarn_GetEntry(handle(), id.c_str(), out); });
  }

  // Message lines logged by `action`.
  std::vector<std::string> LinesDuring(const std::function<void()>& action) {
    // The number of lines before the action is the index of the first new one: with 3 lines before
    // and 5 after, the last 2 are returned. Comparing the whole result therefore also shows that
    // nothing else was logged.
    const size_t before = log_.Lines().size();
    action();
    const std::vector<std::string> now = log_.Lines();
    return std::vector<std::string>(now.begin() + static_cast<ptrdiff_t>(before), now.end());
  }

 protected:
  TestSupport::ScopedVaultFailureKey failureKey_;
  std::unique_ptr<TestSupport::PluginClient> client_;
};

// Several rows rely on these values: the analysis must count the password as weak, the lookup by
// address must match the host, and OnGetEntry must give back "password1".
const json kWeakEntry = {{"title", "Mail"}, {"url", "https://mail.example.com"},
                         {"username", "ann"}, {"password", "password1"}};

const OperationCase kCases[] = {
    {Ipc::RequestId::kGetEntryList, L"QnVarn_GetEntryList",
     [](VaultOperations& t) {
       t.AddEntry(kWeakEntry);
       return json::array();
     },
     [](VaultOperations& t, const std::string& response) {
       // The answer is the library's text as it stands. It is not encoded for the session, unlike
       // that of OnGetEntriesByUrl.
       EXPECT_EQ(response, t.LibraryText([&](char** out) {
         return QnVarn_GetEntryList(t.handle(), out);
       }));
     }},
    {Ipc::RequestId::kGetEntry, L"QnVarn_GetEntry",
     [](VaultOperations& t) { return json{t.AddEntry(kWeakEntry)}; },
     [](VaultOperations& t, const std::string& response) {
       EXPECT_EQ(response, t.LibraryEntry(json::parse(response).at("id").get<std::string>()));
       EXPECT_EQ(json::parse(response).at("password"), "password1");
     }},
    {Ipc::RequestId::kAddEntry, L"QnVarn_AddEntry",
     [](VaultOperations&) { return json{kWeakEntry.dump()}; },
     [](VaultOperations& t, const std::string& response) {
       // The stored entry, exactly as the library reads it back.
       EXPECT_EQ(response, t.LibraryEntry(json::parse(response).at("id").get<std::string>()));
     }},
    {Ipc::RequestId::kUpdateEntry, L"QnVarn_UpdateEntry",
     [](VaultOperations& t) {
       // The entry travels as a JSON text in a single argument, not as a nested object. The inner
       // json is the entry, and the outer braces make the argument list.
       return json{json({{"id", t.AddEntry(kWeakEntry)}, {"title", "Changed"}}).dump()};
     },
     [](VaultOperations& t, const std::string& response) {
       EXPECT_EQ(response, "");
       const json list = json::parse(
           t.LibraryText([&](char** out) { return QnVarn_GetEntryList(t.handle(), out); }));
       // Still one entry, so the update changed the stored one and did not add a second.
       ASSERT_EQ(list.size(), 1u);
       EXPECT_EQ(list[0].at("title"), "Changed");
     }},
    {Ipc::RequestId::kDeleteEntry, L"QnVarn_DeleteEntry",
     [](VaultOperations& t) { return json{t.AddEntry(kWeakEntry)}; },
     [](VaultOperations& t, const std::string& response) {
       EXPECT_EQ(response, "");
       EXPECT_EQ(t.LibraryText([&](char** out) { return QnVarn_GetEntryList(t.handle(), out); }),
                 "[]");
     }},
    {Ipc::RequestId::kGetEntriesByUrl, L"QnVarn_GetEntriesByUrl",
     [](VaultOperations& t) {
       t.AddEntry(kWeakEntry);
       // The stored address has no path, so this also shows that a page below the same host finds
       // the entry.
       return json{"https://mail.example.com/login"};
     },
     [](VaultOperations& t, const std::string& response) {
       const std::string library = t.LibraryText([&](char** out) {
         return QnVarn_GetEntriesByUrl(t.handle(), "https://mail.example.com/login", out);
       });
       // The list holds passwords and is encoded for the session. The raw response must differ
       // from the library's text, and decoding it must give that text back.
       EXPECT_NE(response, library);
       EXPECT_EQ(t.client().Decode(response), library);
       EXPECT_EQ(json::parse(library).size(), 1u);
     }},
    {Ipc::RequestId::kExportEntries, L"QnVarn_ExportEntries",
     [](VaultOperations& t) {
       t.AddEntry(kWeakEntry);
       t.AddEntry({{"title", "Bank"}});
       // Arguments "2" to "5": the encoded password, the path as plain text, the format and the
       // options. The second entry added above makes the expected count 2.
       return json{t.client().Encode("export password"), t.FileBeside("export.qnv"), 0, 0};
     },
     [](VaultOperations& t, const std::string& response) {
       EXPECT_EQ(response, R"({"1":2})");
       EXPECT_TRUE(Qn::FileExists(Qn::Utf8ToUtf16(t.FileBeside("export.qnv"))));
     }},
    {Ipc::RequestId::kImportEntries, L"QnVarn_ImportEntries",
     [](VaultOperations& t) {
       // Twelve entries in the library's plain JSON form: the count answered is 12.
       json entries = json::array();
       for (int i = 0; i < 12; ++i) entries.push_back({{"title", "Entry " + std::to_string(i)}});
       // The unnamed stream is destroyed at the end of this statement, which flushes and closes
       // the file before a request reads it. Building the path from UTF-16 keeps characters
       // outside the ANSI code page intact.
       std::ofstream(std::filesystem::path(Qn::Utf8ToUtf16(t.FileBeside("import.json"))),
                     std::ios::binary)
           << entries.dump();
       return json{t.FileBeside("import.json"), 0, 0};
     },
     [](VaultOperations& t, const std::string& response) {
       EXPECT_EQ(response, R"({"1":12})");
       // Twelve and not more: the earlier requests of the test, with an unknown session, a closed
       // storage or a forced failure, imported nothing.
       EXPECT_EQ(json::parse(t.LibraryText([&](char** out) {
                   return QnVarn_GetEntryList(t.handle(), out);
                 })).size(),
                 12u);
     }},
    {Ipc::RequestId::kChangePassword, L"QnVarn_ChangeMasterPassword",
     [](VaultOperations& t) {
       return json{t.client().Encode(kPassword), t.client().Encode("new password")};
     },
     [](VaultOperations& t, const std::string& response) {
       EXPECT_EQ(response, "");
       // Asks the library itself, so the result does not depend on the handlers. The old password
       // must be refused as well, which shows a replacement and not an addition.
       EXPECT_EQ(QnVarn_IsValidMasterPassword(t.handle(), "new password"), 0u);
       EXPECT_NE(QnVarn_IsValidMasterPassword(t.handle(), kPassword), 0u);
     }},
    {Ipc::RequestId::kIsValidPassword, L"QnVarn_IsValidMasterPassword",
     [](VaultOperations& t) { return json{t.client().Encode(kPassword)}; },
     [](VaultOperations& t, const std::string& response) {
       EXPECT_EQ(response, "");
       // The password decoded with the session's token reached the library.
       EXPECT_EQ(t.Request(Ipc::RequestId::kIsValidPassword, {t.client().Encode("wrong")}), 10u);
     }},
    {Ipc::RequestId::kMergeWithPassword, L"QnVarn_MergeWithPassword",
     [](VaultOperations& t) { return json{t.client().Encode(kPassword)}; },
     [](VaultOperations& t, const std::string& response) {
       EXPECT_EQ(response, "");
       EXPECT_EQ(t.Request(Ipc::RequestId::kMergeWithPassword, {t.client().Encode("wrong")}), 10u);
     }},
    {Ipc::RequestId::kGetPasswordStrength, L"QnVarn_GetPasswordStrength",
     [](VaultOperations& t) { return json{t.client().Encode("password1")}; },
     [](VaultOperations&, const std::string& response) {
       int32_t strength = -1;
       ASSERT_EQ(QnVarn_GetPasswordStrength("password1", &strength), 0u);
       EXPECT_EQ(response, json({{"1", strength}}).dump());
     }},
    {Ipc::RequestId::kGenerateRandomPassword, L"QnVarn_GenerateRandomPassword",
     [](VaultOperations&) {
       return json{24, false, false, true, false};
     },
     [](VaultOperations& t, const std::string& response) {
       const std::string password = t.client().Decode(response);
       EXPECT_EQ(password.size(), 24u);
       // Of the four flags in the arguments just the third is true, and it stands for digits. npos
       // means that no other character was found.
       EXPECT_EQ(password.find_first_not_of("0123456789"), std::string::npos) << "digits only";
       EXPECT_NE(response, password);
     }},
    {Ipc::RequestId::kMakeQRCodeString, L"QnVarn_GetQRCodeStringFromData",
     [](VaultOperations& t) { return json{t.client().Encode("data to carry")}; },
     [](VaultOperations& t, const std::string& response) {
       // The library's text: another holder of the file reads the data back from it.
       EXPECT_EQ(response.rfind("QNVQR1:", 0), 0u) << response;
       // Reads the text back through the library with the storage's path, not its handle, so this
       // works with the storage closed.
       EXPECT_EQ(t.LibraryText([&](char** out) {
         return QnVarn_GetDataFromQRCodeString(t.StoragePathUtf8().c_str(),
                                               response.c_str(), out);
       }),
                 "data to carry");
     }},
    {Ipc::RequestId::kGetDataFromQRCodeString, L"QnVarn_GetDataFromQRCodeString",
     [](VaultOperations& t) {
       // The library makes the text, so this row tests the reading handler apart from the one that
       // makes QR code strings.
       return json{t.LibraryText([&](char** out) {
         return QnVarn_GetQRCodeStringFromData(t.StoragePathUtf8().c_str(), "data to carry",
                                               out);
       })};
     },
     [](VaultOperations& t, const std::string& response) {
       // The data read back is encoded for the session, whereas OnMakeQRCodeString answers with
       // the library's plain text.
       EXPECT_EQ(t.client().Decode(response), "data to carry");
       EXPECT_NE(response, "data to carry");
     }},
    {Ipc::RequestId::kSetVariable, L"QnVarn_SetSecureSetting",
     [](VaultOperations& t) {
       return json{"Colour", t.client().Encode("blue")};
     },
     [](VaultOperations& t, const std::string& response) {
       EXPECT_EQ(response, "");
       VaultText value;
       // Reads the setting past the plug-in: the library must hold the decoded "blue", not the
       // form that was sent.
       ASSERT_EQ(QnVarn_GetSecureSetting(t.handle(), "Colour", value.put()), 0u);
       EXPECT_EQ(value.view(), "blue");
     }},
    {Ipc::RequestId::kGetVariable, L"QnVarn_GetSecureSetting",
     [](VaultOperations& t) {
       EXPECT_EQ(QnVarn_SetSecureSetting(t.handle(), "Colour", "blue"), 0u);
       return json{"Colour"};
     },
     [](VaultOperations& t, const std::string& response) {
       EXPECT_EQ(t.client().Decode(response), "blue");
       EXPECT_NE(response, "blue");
       // A name the library does not know: its status, and no response.
       std::string unknown = "untouched";
       EXPECT_EQ(t.Request(Ipc::RequestId::kGetVariable, {"Shade"}, &unknown), kNotFoundStatus);
       EXPECT_EQ(unknown, "");
     }},
    {Ipc::RequestId::kGetInfo, L"QnVarn_GetInfo", [](VaultOperations&) { return json::array(); },
     [](VaultOperations& t, const std::string& response) {
       EXPECT_EQ(response,
                 t.LibraryText([&](char** out) { return QnVarn_GetInfo(t.handle(), out); }));
       EXPECT_EQ(json::parse(response).at("iterations"), kFastIterations);
     }},
    {Ipc::RequestId::kStorageAnalyze, L"QnVarn_StorageAnalyze",
     [](VaultOperations& t) {
       t.AddEntry(kWeakEntry);
       return json::array();
     },
     [](VaultOperations& t, const std::string& response) {
       EXPECT_EQ(response,
                 t.LibraryText([&](char** out) { return QnVarn_StorageAnalyze(t.handle(), out); }));
       EXPECT_EQ(json::parse(response).at("weak").size(), 1u);
     }},
    {Ipc::RequestId::kGetRecoveryCreatedTimestamp, L"QnVarn_GetRecoveryCreatedTimestamp",
     [](VaultOperations& t) {
       EXPECT_EQ(QnVarn_UpdateRecoveryCreatedTimestamp(t.handle()), 0u);
       return json::array();
     },
     [](VaultOperations& t, const std::string& response) {
       int64_t timestamp = 0;
       ASSERT_EQ(QnVarn_GetRecoveryCreatedTimestamp(t.handle(), &timestamp), 0u);
       EXPECT_GT(timestamp, 0);
       EXPECT_EQ(response, json({{"1", timestamp}}).dump());
     }},
    {Ipc::RequestId::kUpdateRecoveryCreatedTimestamp, L"QnVarn_UpdateRecoveryCreatedTimestamp",
     [](VaultOperations&) { return json::array(); },
     [](VaultOperations& t, const std::string& response) {
       EXPECT_EQ(response, "");
       int64_t timestamp = 0;
       ASSERT_EQ(QnVarn_GetRecoveryCreatedTimestamp(t.handle(), &timestamp), 0u);
       EXPECT_GT(timestamp, 0);
     }},
};

class VaultOperationTable : public VaultOperations,
                            public testing::WithParamInterface<OperationCase> {};

TEST_P(VaultOperationTable, ChecksFailuresAndResponse) {
  const OperationCase& c = GetParam();
  const RequestRow& row = RowOf(c);
  const std::string handler = "VarnApiPlugin::" + std::string(row.handler) + ": ";
  const std::string storageCheck = "VarnApiPlugin::GetStorageHandle: ";
  std::string response = "untouched";

  // A mistyped session id: the handler's own message, nothing else.
  std::vector<std::string> lines = LinesDuring([&] {
    EXPECT_EQ(client().Request(c.id, {{"1", 7}}, &response), 3u);
  });
  EXPECT_EQ(lines, std::vector<std::string>{".W: " + handler + row.badRequest});
  EXPECT_EQ(response, "");

  // The arguments are prepared on an open storage, which is then closed again.
  ASSERT_EQ(CreateStorage(), 0u);
  const json arguments = c.arguments(*this);
  ASSERT_EQ(Request(Ipc::RequestId::kCloseStorage, json::array()), 0u);

  json unknownBody = {{"1", "nobody"}};
  for (size_t i = 0; i < arguments.size(); ++i) unknownBody[std::to_string(i + 2)] = arguments[i];
  lines = LinesDuring([&] { EXPECT_EQ(client().Request(c.id, unknownBody, &response), 5u); });
  const std::string sessionLogger =
      row.sessionLog == SessionLog::kGetStorageHandle ? storageCheck : handler;
  EXPECT_EQ(lines, std::vector<std::string>{".W: " + sessionLogger + "Session doesn't exist."});

  // Without an open storage: 8, logged only where GetStorageHandle checks. The calls
  // that need no open storage go on without one, and so are shown to work without one.
  if (row.access != RequestAccess::kSession) {
    lines = LinesDuring([&] { EXPECT_EQ(Request(c.id, arguments, &response), 8u); });
    if (row.access == RequestAccess::kStorage) {
      EXPECT_EQ(lines, std::vector<std::string>{".W: " + storageCheck + "Storage not opened."});
    } else {
      EXPECT_TRUE(lines.empty()) << lines.front();
    }
    EXPECT_EQ(response, "");
    ASSERT_EQ(Request(Ipc::RequestId::kOpenStorage, {client().Encode(kPassword)}), 0u);
  }

  SetFailure(c.vaultCall, kNotFound);
  response = "untouched";
  EXPECT_EQ(Request(c.id, arguments, &response), kNotFoundStatus);
  EXPECT_EQ(response, "");
  SetFailure(c.vaultCall, 0);

  const int32_t outstanding = OutstandingStrings();
  ASSERT_EQ(Request(c.id, arguments, &response), 0u);
  EXPECT_EQ(OutstandingStrings(), outstanding) << "every library text was given back";
  c.check(*this, response);
}

// The handler's name becomes part of the test's name. GoogleTest needs these names to be unique,
// so a handler can have one row in kCases; further cases for it belong in tests of their own.
INSTANTIATE_TEST_SUITE_P(Handlers, VaultOperationTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OperationCase>& row) {
                           return std::string(RowOf(row.param).handler);
                         });

TEST_F(VaultOperations, GetEntryPassesOnATextThatIsNotJson) {
  ASSERT_EQ(CreateStorage(), 0u);
  // The stand-in's failure switch makes the library answer this text as the entry.
  SetForcedText(L"QnVarn_GetEntry", L"not an entry: {\u00e9");
  std::string response;
  // Extra members are ignored.
  ASSERT_EQ(client().Request(Ipc::RequestId::kGetEntry, {{"1", "a"}, {"2", "any"}, {"9", true}},
                             &response),
            0u);
  EXPECT_EQ(response, "not an entry: {\xc3\xa9");
}

TEST_F(VaultOperations, EntriesByUrlAreEncodedForEachSession) {
  auto other = NewClient(L"VaultOpsB");
  ASSERT_TRUE(other->CreateSession("b"));
  ASSERT_EQ(CreateStorage(), 0u);
  AddEntry(kWeakEntry);
  std::string forA;
  std::string forB;
  ASSERT_EQ(Request(Ipc::RequestId::kGetEntriesByUrl, {"https://mail.example.com"}, &forA), 0u);
  ASSERT_EQ(
      Request(Ipc::RequestId::kGetEntriesByUrl, {"https://mail.example.com"}, &forB, other.get()),
      0u);
  EXPECT_NE(forA, forB);
  EXPECT_EQ(client().Decode(forA), other->Decode(forB));
  EXPECT_NE(other->Decode(forA), client().Decode(forA));
  EXPECT_EQ(json::parse(client().Decode(forA)).at(0).at("password"), "password1");
  // The address is text: a number is a bad request.
  EXPECT_EQ(Request(Ipc::RequestId::kGetEntriesByUrl, {42}), 3u);
}

TEST_F(VaultOperations, ExportTakesOptionsAsANumberButFormatOnlyAsAnEnumeration) {
  ASSERT_EQ(CreateStorage(), 0u);
  AddEntry(kWeakEntry);
  const std::string password = client().Encode("export password");
  std::string response;
  EXPECT_EQ(
      Request(Ipc::RequestId::kExportEntries, {password, FileBeside("a.qnv"), 1, true}, &response),
      0u);
  EXPECT_EQ(response, R"({"1":1})");
  const std::vector<std::string> lines = LinesDuring([&] {
    EXPECT_EQ(Request(Ipc::RequestId::kExportEntries, {password, FileBeside("b.qnv"), true, 0}),
              3u);
  });
  EXPECT_EQ(lines, std::vector<std::string>{".W: VarnApiPlugin::OnExportEntries: Bad request."});
  EXPECT_FALSE(Qn::FileExists(Qn::Utf8ToUtf16(FileBeside("b.qnv"))));
}

TEST_F(VaultOperations, EmptyPasswordReachesNoPasswordCheck) {
  ASSERT_EQ(CreateStorage(), 0u);
  constexpr DWORD kCryptoRefused = 16;  // translated: 20
  for (const auto& [id, vaultCall] :
       {std::pair{Ipc::RequestId::kIsValidPassword, L"QnVarn_IsValidMasterPassword"},
        std::pair{Ipc::RequestId::kMergeWithPassword, L"QnVarn_MergeWithPassword"}}) {
    SCOPED_TRACE(id);
    // Any call that reached the library would now answer 20.
    SetFailure(vaultCall, kCryptoRefused);
    const std::vector<std::string> lines = LinesDuring([&] {
      EXPECT_EQ(Request(id, {""}), 3u);
      EXPECT_EQ(Request(id, {"%%% not Base64"}), 3u);
    });
    EXPECT_TRUE(lines.empty()) << lines.front();
    EXPECT_EQ(Request(id, {client().Encode("x")}), 20u) << "one byte is a password";
    SetFailure(vaultCall, 0);
  }
}

// The vault library takes secrets as C strings: one holding a zero byte would arrive cut
// short ("ab\0cd" as "ab", "\0abc" as an empty password). Every handler that takes a
// secret refuses it with 3 before any vault call (each call's failure switch is set, so
// a call that was made would answer 13 instead).
TEST_F(VaultOperations, SecretHoldingAZeroByteReachesNoVaultCall) {
  using Arguments = std::function<json(const std::string& secret)>;
  struct Case {
    const char* name;
    Ipc::Id id;
    const wchar_t* vaultCall;
    bool storageOpen;  // the state the request is made in
    Arguments arguments;
  };
  const std::string plain = client().Encode("plain");
  const auto one = [](const std::string& secret) { return json{secret}; };
  const Case cases[] = {
      {"OnOpenStorage", Ipc::RequestId::kOpenStorage, L"QnVarn_OpenStorage", false, one},
      {"OnCreateStorage", Ipc::RequestId::kCreateStorage, L"QnVarn_CreateStorage", true,
       [](const std::string& secret) {
         return json{kFastIterations, secret};
       }},
      {"OnMigrateToZRV", Ipc::RequestId::kMigrateToZRV, L"QnVarn_OpenStorage", false, one},
      {"OnChangePassword, current", Ipc::RequestId::kChangePassword, L"QnVarn_ChangeMasterPassword",
       true,
       [&](const std::string& secret) {
         return json{secret, plain};
       }},
      {"OnChangePassword, new", Ipc::RequestId::kChangePassword, L"QnVarn_ChangeMasterPassword",
       true,
       [&](const std::string& secret) {
         return json{plain, secret};
       }},
      {"OnIsValidPassword", Ipc::RequestId::kIsValidPassword, L"QnVarn_IsValidMasterPassword", true,
       one},
      {"OnMergeWithPassword", Ipc::RequestId::kMergeWithPassword, L"QnVarn_MergeWithPassword", true,
       one},
      {"OnSetVariable", Ipc::RequestId::kSetVariable, L"QnVarn_SetSecureSetting", true,
       [](const std::string& secret) {
         return json{"Note", secret};
       }},
      {"OnEnterSyncCode", Ipc::RequestId::kEnterSyncCode, L"QnVarn_EnterSyncCode", true,
       [](const std::string& secret) {
         return json{5, secret};
       }},
      {"OnExportEntries", Ipc::RequestId::kExportEntries, L"QnVarn_ExportEntries", true,
       [&](const std::string& secret) {
         return json{secret, FileBeside("nul.qnv"), 0, 0};
       }},
      {"OnMakeQRCodeString", Ipc::RequestId::kMakeQRCodeString, L"QnVarn_GetQRCodeStringFromData",
       true, one},
      {"OnGetPasswordStrength", Ipc::RequestId::kGetPasswordStrength, L"QnVarn_GetPasswordStrength",
       true, one},
  };
  using namespace std::string_literals;
  ASSERT_EQ(CreateStorage(), 0u);
  for (const Case& c : cases) {
    for (const std::string& secret : {"\0abc"s, "ab\0cd"s, "abc\0"s}) {
      SCOPED_TRACE(testing::Message() << c.name << " " << json(secret).dump());
      if (c.storageOpen && handle() == 0) {
        ASSERT_EQ(Request(Ipc::RequestId::kOpenStorage, {client().Encode(kPassword)}), 0u);
      } else if (!c.storageOpen && handle() != 0) {
        ASSERT_EQ(Request(Ipc::RequestId::kCloseStorage, json::array()), 0u);
      }
      SetFailure(c.vaultCall, kNotFound);
      EXPECT_EQ(Request(c.id, c.arguments(client().Encode(secret))), 3u);
      SetFailure(c.vaultCall, 0);
      EXPECT_EQ(handle() != 0, c.storageOpen) << "the storage is as it was";
      EXPECT_TRUE(plugin_->FindSession("a")->Tasks().empty());
    }
  }
}

// Paths reach the vault library as C strings too: a target "...p2_a", NUL, "b.qnv" would
// arrive as "...p2_a", and the export would write, or the import read, another file than
// the one named.
// Both handlers refuse such a path with 3 before any vault call (the call's failure switch
// is set, so a call that was made would answer 13 instead), and no file appears.
TEST_F(VaultOperations, PathHoldingAZeroByteReachesNoVaultCall) {
  using namespace std::string_literals;
  ASSERT_EQ(CreateStorage(), 0u);
  AddEntry(kWeakEntry);
  // The import's source exists under its cut-short name, so a call that was made would
  // find a file to read.
  std::ofstream(std::filesystem::path(Qn::Utf8ToUtf16(FileBeside("cut"))), std::ios::binary)
      << R"([{"title":"Imported"}])";
  const std::string password = client().Encode("export password");
  struct Case {
    Ipc::Id id;
    const wchar_t* vaultCall;
    json arguments;
  };
  const Case cases[] = {
      {Ipc::RequestId::kExportEntries, L"QnVarn_ExportEntries",
       json{password, FileBeside("p2_a") + "\0b.qnv"s, 0, 0}},
      {Ipc::RequestId::kExportEntries, L"QnVarn_ExportEntries",
       json{password, FileBeside("p2_b\0"s), 1, 0}},
      {Ipc::RequestId::kImportEntries, L"QnVarn_ImportEntries",
       json{FileBeside("cut") + "\0.json"s, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << RequestTable::Find(c.id)->handler << " "
                                    << c.arguments.dump());
    SetFailure(c.vaultCall, kNotFound);
    const std::vector<std::string> lines =
        LinesDuring([&] { EXPECT_EQ(Request(c.id, c.arguments), 3u); });
    SetFailure(c.vaultCall, 0);
    EXPECT_TRUE(lines.empty()) << lines.front();
    // Without the switch, the same request still reaches no file.
    EXPECT_EQ(Request(c.id, c.arguments), 3u);
    EXPECT_NE(handle(), 0u) << "the storage stays open";
  }
  EXPECT_FALSE(Qn::FileExists(Qn::Utf8ToUtf16(FileBeside("p2_a"))));
  EXPECT_FALSE(Qn::FileExists(Qn::Utf8ToUtf16(FileBeside("p2_b"))));
  EXPECT_EQ(json::parse(LibraryText([&](char** out) { return QnVarn_GetEntryList(handle(), out); }))
                .size(),
            1u)
      << "nothing was imported";
}

TEST_F(VaultOperations, RandomPasswordFlagsAreBooleansOnly) {
  std::string response;
  const std::vector<std::string> lines = LinesDuring([&] {
    EXPECT_EQ(
        Request(Ipc::RequestId::kGenerateRandomPassword, {16, 1, true, true, true}, &response), 3u);
  });
  EXPECT_EQ(lines,
            std::vector<std::string>{".W: VarnApiPlugin::OnGenerateRandomPassword: Bad request"});
  // The length is a signed number: true is 1.
  ASSERT_EQ(Request(Ipc::RequestId::kGenerateRandomPassword, {true, false, false, true, false},
                    &response),
            0u);
  const std::string password = client().Decode(response);
  ASSERT_EQ(password.size(), 1u);
  EXPECT_TRUE(password[0] >= '0' && password[0] <= '9') << password;
  // A length the library refuses: its status and no response.
  response = "untouched";
  EXPECT_EQ(
      Request(Ipc::RequestId::kGenerateRandomPassword, {0, true, true, true, true}, &response),
      12u);
  EXPECT_EQ(response, "");
}

TEST_F(VaultOperations, RecoveryTimestampKeepsAllSixtyFourBits) {
  ASSERT_EQ(CreateStorage(), 0u);
  using Setter = QnVarnResult (*)(QnVarnStorageHandle, int64_t);
  auto setTimestamp = reinterpret_cast<Setter>(GetProcAddress(
      GetModuleHandleW(L"qn_varnlib_32.dll"), "QnVarnStandin_SetRecoveryCreatedTimestamp"));
  ASSERT_NE(setTimestamp, nullptr);
  constexpr int64_t kBeyond32Bits = 5000000000;  // also beyond any signed 32-bit value
  ASSERT_EQ(setTimestamp(handle(), kBeyond32Bits), 0u);
  std::string response;
  ASSERT_EQ(Request(Ipc::RequestId::kGetRecoveryCreatedTimestamp, {}, &response), 0u);
  EXPECT_EQ(response, R"({"1":5000000000})");
}

// A host's test build of the plug-in hands the failure key of its environment to the vault
// stand-in once initialize has loaded the library (test_seams_from_environment.h); here
// the plug-in runs in this process, with the key in this process's environment.
class VaultKeyFromEnvironment : public PluginFixture {};

TEST_F(VaultKeyFromEnvironment, ReachesTheLibraryWhenInitializeHasLoadedIt) {
  constexpr DWORD kMarked = 99;  // a code no export answers by itself
  const TestSupport::ScopedVaultFailureKey failures(
      L"FromEnvironment", TestSupport::ScopedVaultFailureKey::Reach::kStartedHosts);
  failures.Set(L"QnVarn_IsValidStorage", kMarked);
  const std::string missing = "Z:\\no such folder\\storage.json";
  EXPECT_NE(QnVarn_IsValidStorage(missing.c_str()), kMarked) << "the library reads no variable";
  TestSupport::ApplyTestSeamsFromEnvironment();  // as the test build does when it loads
  EXPECT_NE(QnVarn_IsValidStorage(missing.c_str()), kMarked) << "not before initialize";
  StartPlugin();
  EXPECT_EQ(QnVarn_IsValidStorage(missing.c_str()), kMarked);
  failures.Clear(L"QnVarn_IsValidStorage");
  EXPECT_NE(QnVarn_IsValidStorage(missing.c_str()), kMarked);
}

}  // namespace
