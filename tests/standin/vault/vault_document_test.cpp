// The storage's own document read by kind, and the analysis of extreme times. The
// document classes are compiled into this test; a document is also sealed into a real
// storage file with them and opened through the library's exports, to see the code a
// caller gets.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "product/qn_varnlib_32.h"
#include "standin/vault/atomic_file.h"
#include "standin/vault/json_nesting.h"
#include "standin/vault/storage_container.h"
#include "standin/vault/vault_codes.h"
#include "standin/vault/vault_document.h"
#include "tests/logging/logging_test_support.h"
#include "platform/encoding.h"

namespace VaultStandin {
namespace {

using Json = nlohmann::json;

constexpr char kPassword[] = "correct horse battery staple";
constexpr int64_t kNow = 1767225600;  // 2026-01-01
constexpr int64_t kLastSecondOf9999 = 253402300799;

// A well-formed document with one entry, as the library writes it.
Json GoodDocument() {
  return Json::parse(R"({"version":1,"created":1,"changed":2,"recoveryCreated":0,
    "syncKey":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
    "settings":{"EncryptionToken":"ab"},
    "entries":[{"id":"e1","title":"t","url":"","username":"","password":"Tr0ub4dor&3xyzQ!",
                "notes":"","created":1,"modified":1,"passwordChanged":1}]})");
}

QnVarnResult ParseJson(const Json& root, VaultDocument& document) {
  return VaultDocument::Parse(SecretText(root.dump()), document);
}

TEST(VaultDocumentTest, EveryMemberIsReadByItsKind) {
  struct Case {
    const char* name;
    const char* pointer;  // JSON pointer of the member to change
    Json value;           // null: remove the member
    QnVarnResult expected;
  };
  const Case cases[] = {
      {"as written", "", Json(), kSuccess},
      {"version as text", "/version", "1", kDamagedFile},
      {"version 1.9", "/version", 1.9, kDamagedFile},
      {"version 1.0", "/version", 1.0, kDamagedFile},
      {"version 2", "/version", 2, kDamagedFile},
      {"version missing", "/version", Json(), kDamagedFile},
      {"created as text", "/created", "x", kDamagedFile},
      {"changed as float", "/changed", 2.5, kDamagedFile},
      {"recoveryCreated as text", "/recoveryCreated", "0", kDamagedFile},
      {"recoveryCreated above int64", "/recoveryCreated",
       std::numeric_limits<uint64_t>::max(), kDamagedFile},
      {"syncKey as number", "/syncKey", 7, kDamagedFile},
      {"settings as array", "/settings", Json::array(), kDamagedFile},
      {"a setting as number", "/settings/EncryptionToken", 5, kDamagedFile},
      {"entries as object", "/entries", Json::object(), kDamagedFile},
      {"entry without id", "/entries/0/id", Json(), kDamagedFile},
      {"entry password as number", "/entries/0/password", 5, kDamagedFile},
      {"entry time as text", "/entries/0/passwordChanged", "x", kDamagedFile},
      {"entry without times", "/entries/0/modified", Json(), kSuccess},
      {"an entry as deep as an entry may be", "/entries/0/deep",
       Json::parse(std::string(JsonNesting::kMaxDepth - 1, '[') +
                   std::string(JsonNesting::kMaxDepth - 1, ']')),
       kSuccess},
      {"an entry deeper than an entry may be", "/entries/0/deep",
       Json::parse(std::string(JsonNesting::kMaxDepth, '[') +
                   std::string(JsonNesting::kMaxDepth, ']')),
       kDamagedFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json root = GoodDocument();
    if (*c.pointer != '\0') {
      const Json::json_pointer pointer(c.pointer);
      if (c.value.is_null()) {
        root[pointer.parent_pointer()].erase(pointer.back());
      } else {
        root[pointer] = c.value;
      }
    }
    VaultDocument document;
    QnVarnResult result = kFailure;
    EXPECT_NO_THROW(result = ParseJson(root, document));
    EXPECT_EQ(result, c.expected);
    if (result == kSuccess) {
      EXPECT_NO_THROW(document.Info().dump());
      EXPECT_NO_THROW(document.Analyze(kNow));
    }
  }
}

TEST(VaultDocumentTest, OldPasswordsAtTheExtremesOfTime) {
  struct Case {
    const char* name;
    Json changed;
    bool old;
  };
  const Case cases[] = {
      {"lowest int64", std::numeric_limits<int64_t>::min(), true},
      {"1970", 0, true},
      {"a year and a day ago", kNow - VaultDocument::kOldAfterSeconds - 86400, true},
      {"a year ago to the second", kNow - VaultDocument::kOldAfterSeconds, false},
      {"yesterday", kNow - 86400, false},
      {"highest int64", std::numeric_limits<int64_t>::max(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json root = GoodDocument();
    root["entries"][0]["passwordChanged"] = c.changed;
    VaultDocument document;
    ASSERT_EQ(ParseJson(root, document), kSuccess);
    const Json analysis = Json::parse(document.Analyze(kNow));
    EXPECT_EQ(analysis.at("old").size(), c.old ? 1u : 0u) << analysis.dump();
  }
}

TEST(VaultDocumentTest, ImportRefusesTimesOutsideTheCalendar) {
  struct Case {
    const char* name;
    Json time;
    QnVarnResult expected;
  };
  const Case cases[] = {
      {"lowest int64", std::numeric_limits<int64_t>::min(), kBadArgument},
      {"before 1970", -1, kBadArgument},
      {"1970", 0, kSuccess},
      {"the last second of 9999", kLastSecondOf9999, kSuccess},
      {"year 10000", kLastSecondOf9999 + 1, kBadArgument},
      {"highest uint64", std::numeric_limits<uint64_t>::max(), kBadArgument},
      {"a text (taken as now)", "yesterday", kSuccess},
  };
  for (const char* member : {"created", "modified", "passwordChanged"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(member) + ": " + c.name);
      VaultDocument document;
      ASSERT_EQ(VaultDocument::CreateNew(kNow, document), kSuccess);
      const Json imported = Json::array({{{"title", "t"}, {member, c.time}}});
      uint32_t count = 99;
      EXPECT_EQ(document.AddImported(imported, kNow, count), c.expected);
      EXPECT_EQ(document.EntryCount(), c.expected == kSuccess ? 1u : 0u);
    }
  }
}

// A storage file holding `root` as its contents, sealed as the library seals one.
void WriteStorage(const std::wstring& path, const Json& root) {
  StorageContainer::Key key;
  ASSERT_EQ(StorageContainer::NewKey(kPassword, 1000, key), kSuccess);
  std::vector<uint8_t> transferKey(StorageContainer::kTransferKeySize, 0x5a);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(StorageContainer::Build(ContainerKind::kStorage, key, transferKey,
                                    SecretText(root.dump()), bytes),
            kSuccess);
  ASSERT_EQ(AtomicFile::Write(path, bytes), kSuccess);
}

TEST(VaultDocumentTest, StorageOfTheWrongShapeOpensAsDamaged) {
  LoggingTest::TempFolder folder;
  const std::wstring path = folder.path() + L"\\shaped.json";
  struct Case {
    const char* name;
    const char* member;
    Json value;
    QnVarnResult expected;
  };
  const Case cases[] = {
      {"as written", "changed", 2, kSuccess},
      {"version as text", "version", "1", kDamagedFile},
      {"version 1.9", "version", 1.9, kDamagedFile},
      {"created as text", "created", "x", kDamagedFile},
      {"recoveryCreated as text", "recoveryCreated", "x", kDamagedFile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json root = GoodDocument();
    root[c.member] = c.value;
    WriteStorage(path, root);
    QnVarnStorageHandle handle = 0;
    EXPECT_EQ(QnVarn_OpenStorage(Qn::Utf16ToUtf8(path).c_str(), kPassword, 0, &handle),
              c.expected);
    if (handle != 0) {
      char* info = nullptr;
      EXPECT_EQ(QnVarn_GetInfo(handle, &info), kSuccess);
      QnVarn_FreeString(info);
      EXPECT_EQ(QnVarn_CloseStorage(handle), kSuccess);
    }
  }
}

}  // namespace
}  // namespace VaultStandin
