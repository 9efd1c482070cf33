// The storage's own document read by kind, and the analysis of extreme times. The
// document classes are compiled into this test; a document is also sealed into a real
// storage file with them and opened through the library's exports, to see the code a
// caller gets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "product/qn_varnlib_32.h"
#include "standin/vault/atomic_file.h"
#include "standin/vault/host_matcher.h"
#include "standin/vault/json_nesting.h"
#include "standin/vault/storage_container.h"
#include "standin/vault/vault_codes.h"
#include "standin/vault/vault_document.h"
#include "tests/support/logging_test_support.h"
#include "platform/encoding.h"

namespace VaultStandin {
namespace {

using Json = nlohmann::json;

constexpr char kPassword[] = "correct horse battery staple";
constexpr int64_t kNow = 1767225600;  // 2026-01-01
// The highest time an import accepts; one more, 253402300800, is the first second of the year
// 10000.
constexpr int64_t kLastSecondOf9999 = 253402300799;

// A well-formed document with one entry, as the library writes it.
Json GoodDocument() {
  return Json::parse(R"({"version":1,"created":1,"changed":2,"recoveryCreated":0,
    "syncKey":"00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff",
    "settings":{"EncryptionToken":"ab"},
    "entries":[{"id":"e1","title":"t","url":"","username":"","password":"Tr0ub4dor&3xyzQ!",
                "notes":"","created":1,"modified":1,"passwordChanged":1}]})");
}

// Passes the tree through text, so a number's kind survives only by its notation: 1.0 is written
// as 1.0 and read back as a float, not as the integer 1.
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
  // The depth bound counts from the entry, not from the root: the entry's object is one level, so
  // kMaxDepth - 1 arrays inside it just reach the bound and kMaxDepth arrays pass it. A missing
  // modified time is accepted, while a time of the wrong kind is not.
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
    // An empty pointer names the root and has no last part, so back() would throw on it; the
    // unchanged case skips the edit.
    if (*c.pointer != '\0') {
      const Json::json_pointer pointer(c.pointer);
      if (c.value.is_null()) {
        // For example, /entries/0/id splits into the parent /entries/0 and the key id, which is
        // erased from that object.
        root[pointer.parent_pointer()].erase(pointer.back());
      } else {
        root[pointer] = c.value;
      }
    }
    VaultDocument document;
    // No case expects kFailure, so a parse that throws before the assignment cannot pass for a
    // match.
    QnVarnResult result = kFailure;
    EXPECT_NO_THROW(result = ParseJson(root, document));
    EXPECT_EQ(result, c.expected);
    // Being accepted is a promise to the later readers: no member may be left whose kind makes
    // Info or Analyze throw.
    if (result == kSuccess) {
      EXPECT_NO_THROW(document.Info().dump());
      EXPECT_NO_THROW(document.Analyze(kNow));
    }
  }
}

// The times go in through Parse, which takes the whole int64 range here; AddImported would refuse
// both extremes.
TEST(VaultDocumentTest, OldPasswordsAtTheExtremesOfTime) {
  struct Case {
    const char* name;
    Json changed;
    bool old;
  };
  // A password is old only when more than kOldAfterSeconds have passed, so exactly that age is not
  // old yet. For the lowest int64 the difference from kNow does not fit in an int64, so a plain
  // subtraction would overflow. A time ahead of kNow counts as not old.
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
  // Numbers have to lie from 0 to kLastSecondOf9999, both included. The highest uint64 would turn
  // into -1 if it were narrowed to int64, so it has to be refused as the large number it is.
  const Case cases[] = {
      {"lowest int64", std::numeric_limits<int64_t>::min(), kBadArgument},
      {"before 1970", -1, kBadArgument},
      {"1970", 0, kSuccess},
      {"the last second of 9999", kLastSecondOf9999, kSuccess},
      {"year 10000", kLastSecondOf9999 + 1, kBadArgument},
      {"highest uint64", std::numeric_limits<uint64_t>::max(), kBadArgument},
      {"a text (taken as now)", "yesterday", kSuccess},
  };
  // Each time member is tried alone, so a range check that covers only some of them fails under
  // the name of the one left out.
  for (const char* member : {"created", "modified", "passwordChanged"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(member) + ": " + c.name);
      VaultDocument document;
      // A new document for each case starts without entries, so EntryCount below is exactly what
      // this import added: 1, or 0 when it was refused.
      ASSERT_EQ(VaultDocument::CreateNew(kNow, document), kSuccess);
      // Json::array keeps the outer list an array, while the inner list of name and value pairs
      // becomes the object of its one entry.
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
  // A failed ASSERT leaves only this function, so the calling test would go on with whatever file
  // is at the path. The key is made from kPassword because the test opens the storage with that
  // password.
  ASSERT_EQ(StorageContainer::NewKey(kPassword, 1000, key), kSuccess);
  std::vector<uint8_t> transferKey(StorageContainer::kTransferKeySize, 0x5a);
  std::vector<uint8_t> bytes;
  ASSERT_EQ(StorageContainer::Build(ContainerKind::kStorage, key, transferKey,
                                    SecretText(root.dump()), bytes),
            kSuccess);
  ASSERT_EQ(AtomicFile::Write(path, bytes), kSuccess);
}

// The container is sealed correctly in every case, as the first one shows by opening, so
// kDamagedFile in the others comes from the contents and not from the seal.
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
    // Tests the handle rather than the result, so a storage that opened against expectation is
    // still closed before the next case writes to the same path.
    if (handle != 0) {
      char* info = nullptr;
      EXPECT_EQ(QnVarn_GetInfo(handle, &info), kSuccess);
      QnVarn_FreeString(info);
      EXPECT_EQ(QnVarn_CloseStorage(handle), kSuccess);
    }
  }
}

// What the indexes must give, found by a scan of the document's own text: the first
// entry of each id, and the entries (in order) whose host serves each query's host.
void ExpectLookUpsMatchAScan(const VaultDocument& document, const std::vector<std::string>& queries) {
  // The scan reads the serialized text, so it does not depend on the indexes it checks. Hosts are
  // compared with HostMatcher, which makes this a check of the look-up against that rule, not of
  // the rule itself.
  const Json all = Json::parse(document.Serialize().get());
  const Json& entries = all.at("entries");
  for (const Json& entry : entries) {
    const std::string& id = entry.at("id").get_ref<const std::string&>();
    // The inner loop meets at least the entry itself, so this is set when the loop ends. For a
    // repeated id it points at the earliest entry, whichever of them the outer loop is at.
    const Json* first = nullptr;
    for (const Json& other : entries) {
      if (other.at("id") == id) {
        first = &other;
        break;
      }
    }
    SecretText text;
    ASSERT_EQ(document.GetEntry(id, text), kSuccess) << id;
    EXPECT_EQ(Json::parse(text.get()), *first) << id;
  }
  SecretText none;
  EXPECT_EQ(document.GetEntry("no such id", none), kNotFound);
  for (const std::string& query : queries) {
    const std::string host = HostMatcher::HostOf(query);
    Json expected = Json::array();
    for (const Json& entry : entries) {
      const auto url = entry.find("url");
      // An entry with no url, or with one that is not text, is expected for no query.
      if (url != entry.end() && url->is_string() &&
          HostMatcher::Serves(HostMatcher::HostOf(url->get_ref<const std::string&>()), host)) {
        expected.push_back(entry);
      }
    }
    SecretText text;
    ASSERT_EQ(document.EntriesByUrl(query, text), kSuccess) << query;
    EXPECT_EQ(Json::parse(text.get()), expected) << query;
  }
}

// The id and domain indexes follow a long mixed sequence of adds, updates that move an
// entry to another domain, deletes anywhere, imports and a merge, and are whole again
// after a rollback of several changes: after every step each id and each URL finds what
// a scan finds.
TEST(VaultDocumentIndexTest, LookUpsFindWhatAScanFindsAfterEveryChange) {
  const std::vector<std::string> urls = {
      "https://a.example.com",  "https://mail.a.example.com/x", "https://example.com",
      "http://b.co.uk",         "https://shop.b.co.uk",         "http://10.0.0.1:8080",
      "localhost",              "",                             "https://c.example.org",
      "https://A.EXAMPLE.COM.", "not a host!"};
  std::vector<std::string> queries = urls;
  // The look-up check asserts success for each query, so the empty text and the one that is no
  // host serve only as entry URLs.
  queries.erase(std::remove(queries.begin(), queries.end(), std::string()), queries.end());
  queries.erase(std::remove(queries.begin(), queries.end(), std::string("not a host!")),
                queries.end());
  // No entry has these two hosts themselves, so they can be found only through a parent domain,
  // such as mail.a.example.com for the first.
  queries.push_back("https://deep.mail.a.example.com");
  queries.push_back("https://x.shop.b.co.uk");

  VaultDocument document;
  ASSERT_EQ(VaultDocument::CreateNew(kNow, document), kSuccess);
  uint32_t state = 7;
  // A fixed seed and wrapping 32-bit arithmetic give the same sequence on every run, so a failing
  // step can be repeated by its number. The low 8 bits are dropped because they repeat after short
  // periods in such a generator, and a choice of 4 would cycle. From state 7 the first call makes
  // 1025555898 and, shifted, 4006077. The bound must not be 0.
  const auto next = [&](uint32_t below) {
    state = state * 1664525u + 1013904223u;
    return (state >> 8) % below;
  };
  const auto ids = [&] {
    std::vector<std::string> list;
    for (const Json& entry : Json::parse(document.ListEntries())) list.push_back(entry.at("id").get<std::string>());
    return list;
  };
  const auto randomEntry = [&](int number) {
    return Json{{"title", "T" + std::to_string(number)},
                {"url", urls[next(static_cast<uint32_t>(urls.size()))]},
                {"password", "p" + std::to_string(number % 5)}};
  };
  const auto step = [&](int number) {
    const std::vector<std::string> present = ids();
    // With no entries the only choice is 0, an add, so the update and delete branches never pick
    // from an empty list.
    switch (next(present.empty() ? 1 : 4)) {
      case 0: {
        SecretText added;
        ASSERT_EQ(document.AddEntry(randomEntry(number).dump(), kNow, added), kSuccess);
        break;
      }
      case 1: {
        Json changed = randomEntry(number);
        changed["id"] = present[next(static_cast<uint32_t>(present.size()))];
        ASSERT_EQ(document.UpdateEntry(changed.dump(), kNow + number), kSuccess);
        break;
      }
      case 2:
        ASSERT_EQ(document.DeleteEntry(present[next(static_cast<uint32_t>(present.size()))]),
                  kSuccess);
        break;
      // Adds two entries at once. With the four choices equally likely, a step gains (1 + 0 - 1 +
      // 2) / 4, or half an entry on average, so the document tends to grow and deletes hit varied
      // positions.
      default: {
        uint32_t count = 0;
        ASSERT_EQ(document.AddImported(Json::array({randomEntry(number), randomEntry(number + 1)}),
                                       kNow, count),
                  kSuccess);
        break;
      }
    }
  };
  for (int number = 0; number < 150; ++number) {
    SCOPED_TRACE(number);
    step(number);
    ExpectLookUpsMatchAScan(document, queries);
    // True at 29, 59, 89, 119 and 149, so rollbacks run on documents of several sizes, and the
    // steps after each of the first four build on indexes that went through one.
    if (number % 30 == 29) {
      const SecretText before = document.Serialize();
      document.BeginChange();
      for (int undone = 0; undone < 6; ++undone) step(1000 + undone);
      document.SetSetting("Autolock", "3");
      document.Touch(kNow + 99);
      document.RollBack();
      // Compares the whole text, so the setting and the touched time have to be undone along with
      // the entries.
      EXPECT_EQ(document.Serialize().get(), before.get()) << "rolled back";
      ExpectLookUpsMatchAScan(document, queries);
    }
  }
  // A merge appends what this document lacks and replaces what the other changed later.
  VaultDocument other = document;
  SecretText added;
  ASSERT_EQ(other.AddEntry(randomEntry(5000).dump(), kNow, added), kSuccess);
  // The ids come from this document and not from the copy, so the first of them is an entry both
  // have.
  const std::vector<std::string> present = ids();
  ASSERT_FALSE(present.empty());
  Json moved = randomEntry(5001);
  moved["id"] = present.front();
  // Later than any update in the loop above, where the times reach at most kNow + 1005, so the
  // merge has to take the other document's version.
  ASSERT_EQ(other.UpdateEntry(moved.dump(), kNow + 10000), kSuccess);
  document.BeginChange();
  // One entry appended and one replaced; those equal on both sides are not counted.
  EXPECT_EQ(document.MergeFrom(other), 2u);
  document.CommitChange();
  ExpectLookUpsMatchAScan(document, queries);
}

// A foreign document may repeat an id: the first entry with it is the one found, and
// once that is deleted, the next.
TEST(VaultDocumentIndexTest, ARepeatedIdFindsItsFirstEntry) {
  Json root = GoodDocument();
  // Copied before the array is emptied on the next line, as it is the template for the four
  // entries.
  Json entry = root["entries"][0];
  root["entries"] = Json::array();
  // The title takes the array's size before the push, so the entries are d "title 0", e "title 1",
  // d "title 2" and e "title 3".
  for (const char* id : {"d", "e", "d", "e"}) {
    entry["id"] = id;
    entry["title"] = std::string("title ") + std::to_string(root["entries"].size());
    entry["url"] = "https://x.example";
    root["entries"].push_back(entry);
  }
  VaultDocument document;
  ASSERT_EQ(ParseJson(root, document), kSuccess);
  SecretText text;
  ASSERT_EQ(document.GetEntry("d", text), kSuccess);
  EXPECT_EQ(Json::parse(text.get()).at("title"), "title 0");
  // Removes only the entry at position 0 and moves the rest down by one. The second d goes from 2
  // to 1 and the first e from 1 to 0, so an index that kept the old positions would return the
  // wrong entry below.
  ASSERT_EQ(document.DeleteEntry("d"), kSuccess);
  ASSERT_EQ(document.GetEntry("d", text), kSuccess);
  EXPECT_EQ(Json::parse(text.get()).at("title"), "title 2");
  ASSERT_EQ(document.GetEntry("e", text), kSuccess);
  EXPECT_EQ(Json::parse(text.get()).at("title"), "title 1");
  ASSERT_EQ(document.DeleteEntry("e"), kSuccess);
  ASSERT_EQ(document.GetEntry("e", text), kSuccess);
  EXPECT_EQ(Json::parse(text.get()).at("title"), "title 3");
  // The two entries left, "title 2" and "title 3", share one URL, so this also checks that the
  // domain look-up gives both in order after the deletes.
  ExpectLookUpsMatchAScan(document, {"https://x.example"});
}

}  // namespace
}  // namespace VaultStandin
