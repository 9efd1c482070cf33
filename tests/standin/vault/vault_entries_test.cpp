// Entries through the exports: add, list, get, update and delete; look-up by URL as a
// table; export and import in JSON and CSV; two threads adding at once.
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "base/unique_resource.h"
#include "standin/vault/json_nesting.h"
#include "tests/standin/vault/vault_test_support.h"

namespace VaultTest {
namespace {

using Json = nlohmann::json;

// Exercises a password vault through its exported C functions, checking result codes and the JSON
// text they hand back. Each test gets a fresh storage from the fixture, reaches it through one
// handle, and reads stored state back through the list and get helpers rather than trusting a
// success code. Returned strings are owned by the caller, and the teardown count catches one that
// was not released. Several tests close and reopen the storage midway, so what they compare
// afterwards comes from the file on disk.
constexpr int32_t kJson = 0;
constexpr int32_t kCsv = 1;

class VaultEntriesTest : public VaultFixture {
 protected:
  void SetUp() override { handle_ = CreateStorage(); }
  // Runs after each test, so a string that a call handed out and nobody took or freed fails the
  // test that caused it. Strings are counted only after the storage is closed.
  void TearDown() override {
    QnVarn_CloseStorage(handle_);
    EXPECT_EQ(OutstandingStrings(), 0);
  }
  Json List() {
    char* entries = nullptr;
    EXPECT_EQ(QnVarn_GetEntryList(handle_, &entries), kSuccess);
    return TakeJson(entries);
  }
  // A failed look-up leaves the pointer null, and the check then returns a null Json instead of
  // parsing nothing. The failure is still reported by the expectation above it.
  Json Get(const std::string& id) {
    char* entry = nullptr;
    EXPECT_EQ(QnVarn_GetEntry(handle_, id.c_str(), &entry), kSuccess);
    return entry != nullptr ? TakeJson(entry) : Json();
  }

  // Tests that close the storage themselves must put a newly opened handle back here, because
  // teardown closes whatever this holds.
  QnVarnStorageHandle handle_ = 0;
};

TEST_F(VaultEntriesTest, AddGetListUpdateDelete) {
  char* added = nullptr;
  ASSERT_EQ(QnVarn_AddEntry(handle_,
                            R"({"id":"mine","title":"Mail","url":"https://mail.example.com",)"
                            R"("username":"ann","password":"s3cret","notes":"n","color":"blue"})",
                            &added),
            kSuccess);
  const Json stored = TakeJson(added);
  const std::string id = stored.at("id").get<std::string>();
  EXPECT_NE(id, "mine") << "the library assigns the id";
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(stored.at("color"), "blue") << "extra members are kept";
  EXPECT_EQ(Get(id), stored);
  // The single title is enough to add an entry; the members left out, such as the password, must
  // come back as empty strings and not be absent.
  const std::string other = AddEntry(handle_, {{"title", "Bank"}});
  EXPECT_NE(other, id);
  EXPECT_EQ(Get(other).at("password"), "") << "standard members default to empty";

  const Json list = List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].at("id"), id);
  EXPECT_EQ(list[0].at("title"), "Mail");
  // The list carries no passwords, so a test that needs one has to fetch the entry by its id.
  for (const auto& entry : list) EXPECT_FALSE(entry.contains("password"));

  // An update replaces the whole entry instead of merging into it: the copy still carries the id
  // that selects the entry, and a member erased from the copy must be gone from the storage as
  // well.
  Json changed = stored;
  changed["password"] = "n3w";
  changed.erase("color");
  ASSERT_EQ(QnVarn_UpdateEntry(handle_, changed.dump().c_str()), kSuccess);
  const Json updated = Get(id);
  EXPECT_EQ(updated.at("password"), "n3w");
  EXPECT_FALSE(updated.contains("color"));
  EXPECT_EQ(updated.at("created"), stored.at("created"));

  ASSERT_EQ(QnVarn_DeleteEntry(handle_, id.c_str()), kSuccess);
  char* missing = nullptr;
  EXPECT_EQ(QnVarn_GetEntry(handle_, id.c_str(), &missing), kNotFound);
  EXPECT_EQ(QnVarn_DeleteEntry(handle_, id.c_str()), kNotFound);
  // The text is the same one that was accepted above. Updating an id that no longer exists must
  // report not found and must not add the entry again, which the count of one below confirms.
  EXPECT_EQ(QnVarn_UpdateEntry(handle_, changed.dump().c_str()), kNotFound);
  EXPECT_EQ(List().size(), 1u);
}

TEST_F(VaultEntriesTest, MalformedEntriesAreRefused) {
  // Covers text that is empty, is not JSON, is JSON but not an object, or gives a standard member
  // a value that is not a string. The output pointer must stay null, since a caller would
  // otherwise have something to free after a failure.
  for (const char* entry : {"", "not json", "[1,2]", "\"text\"", R"({"title":5})",
                            R"({"password":null})"}) {
    SCOPED_TRACE(entry);
    char* added = nullptr;
    EXPECT_EQ(QnVarn_AddEntry(handle_, entry, &added), kBadArgument);
    EXPECT_EQ(added, nullptr);
  }
  // An update needs an id that is a string: one is missing here, one is a number, and one text
  // does not parse.
  for (const char* entry : {"{}", R"({"id":5})", "nope"}) {
    EXPECT_EQ(QnVarn_UpdateEntry(handle_, entry), kBadArgument) << entry;
  }
  EXPECT_EQ(List().size(), 0u);
}

TEST_F(VaultEntriesTest, UrlLookUpMatchesTheHostAndItsParentDomainsOnly) {
  struct Row {
    const char* entryUrl;
    const char* query;
    bool found;
  };
  const Row rows[] = {
      {"https://example.com", "https://mail.example.com/inbox", true},
      {"example.com", "http://MAIL.Example.COM:8080", true},
      {"https://mail.example.com/login", "https://mail.example.com", true},
      {"https://user@deep.mail.example.com", "deep.mail.example.com.", true},
      {"https://example.org", "https://mail.example.com", false},
      {"https://badexample.com", "https://mail.example.com", false},
      {"https://com", "https://mail.example.com", false},
      {"https://other.example.com", "https://mail.example.com", false},
      {"https://mail.example.com", "https://example.com", false},
      {"https://co.uk", "https://shop.example.co.uk", false},
      {"https://example.co.uk", "https://shop.example.co.uk", true},
      {"http://192.168.1.10", "http://192.168.1.10:8080/admin", true},
      {"http://168.1.10", "http://192.168.1.10", false},
      {"http://localhost", "http://localhost:3000", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.entryUrl) + " for " + row.query);
    // The entry is added and deleted within its row, so the storage holds just one candidate and
    // the expected result is one or zero entries.
    const std::string id = AddEntry(handle_, {{"url", row.entryUrl}, {"password", "pw"}});
    char* found = nullptr;
    ASSERT_EQ(QnVarn_GetEntriesByUrl(handle_, row.query, &found), kSuccess);
    const Json entries = TakeJson(found);
    EXPECT_EQ(entries.size(), row.found ? 1u : 0u);
    // The size check above does not stop the test, so indexing needs its own guard against an
    // empty array.
    if (row.found && !entries.empty()) {
      EXPECT_EQ(entries[0].at("id"), id);
      EXPECT_EQ(entries[0].at("password"), "pw");
    }
    ASSERT_EQ(QnVarn_DeleteEntry(handle_, id.c_str()), kSuccess);
  }
  char* found = nullptr;
  // A query without a host is refused as a bad argument, which differs from a valid query that
  // finds nothing.
  EXPECT_EQ(QnVarn_GetEntriesByUrl(handle_, "https://", &found), kBadArgument);
}

TEST_F(VaultEntriesTest, ExportImportRoundTripsInBothForms) {
  // The second entry holds what a CSV writer must quote or double: commas, quotes and line breaks
  // inside fields. It also holds UTF-8 text outside ASCII.
  const Json originals = {
      {{"title", "Plain"}, {"url", "https://a.example"}, {"username", "u"}, {"password", "p"},
       {"notes", ""}},
      {{"title", "Comma, \"quote\""},
       {"url", "https://b.example/?q=1,2"},
       {"username", "line\r\nbreak"},
       {"password", "pa,ss\"wd\n"},
       {"notes", "\xc3\xa9t\xc3\xa9"}},
  };
  for (const auto& entry : originals) AddEntry(handle_, entry);
  for (int32_t format : {kJson, kCsv}) {
    SCOPED_TRACE(format);
    const std::string target = PathOf(format == kJson ? L"export.json" : L"export.csv");
    uint32_t count = 0;
    ASSERT_EQ(QnVarn_ExportEntries(handle_, kPassword, target.c_str(), format, 0, &count),
              kSuccess);
    EXPECT_EQ(count, 2u);
    const std::string bytes = LoggingTest::ReadFileBytes(Qn::Utf8ToUtf16(target));
    // The search stops before the quote in the password, because JSON would escape it and CSV
    // would double it. The part "pa,ss" would look the same in either form if the export were
    // readable.
    EXPECT_EQ(bytes.find("pa,ss"), std::string::npos) << "the export is protected";
    EXPECT_EQ(bytes.find("Plain"), std::string::npos);

    // The import takes no password and uses that of the receiving storage, so this one must share
    // the export's password. The second round uses the same file name again, and the count of two
    // below holds only if the storage starts empty.
    const QnVarnStorageHandle target2 = CreateStorage(L"target.json");
    uint32_t imported = 0;
    ASSERT_EQ(QnVarn_ImportEntries(target2, target.c_str(), format, 0, &imported), kSuccess);
    EXPECT_EQ(imported, 2u);
    char* entries = nullptr;
    ASSERT_EQ(QnVarn_GetEntryList(target2, &entries), kSuccess);
    const Json list = TakeJson(entries);
    ASSERT_EQ(list.size(), 2u);
    // Entries are compared by position, so export, import and listing must all keep the order in
    // which entries were added. The id is left out of the comparison.
    for (size_t i = 0; i < list.size(); ++i) {
      char* entry = nullptr;
      ASSERT_EQ(QnVarn_GetEntry(target2, list[i].at("id").get<std::string>().c_str(), &entry),
                kSuccess);
      const Json got = TakeJson(entry);
      for (const char* member : {"title", "url", "username", "password", "notes"}) {
        EXPECT_EQ(got.at(member), originals[i].at(member)) << member;
      }
    }
    QnVarn_CloseStorage(target2);
  }
}

TEST_F(VaultEntriesTest, ExportAndImportRefusals) {
  AddEntry(handle_, {{"title", "One"}});
  uint32_t count = 0;
  const std::string target = PathOf(L"export.json");
  EXPECT_EQ(QnVarn_ExportEntries(handle_, "", target.c_str(), kJson, 0, &count), kBadArgument);
  EXPECT_EQ(QnVarn_ExportEntries(handle_, kPassword, target.c_str(), 7, 0, &count), kBadArgument);
  EXPECT_EQ(QnVarn_ExportEntries(handle_, kPassword, "", kJson, 0, &count), kBadArgument);
  // The export password may differ from the storage's own. That makes a file which is sound but
  // which this storage cannot read back.
  ASSERT_EQ(QnVarn_ExportEntries(handle_, "another password", target.c_str(), kJson, 0, &count),
            kSuccess);
  // Importing reads a protected export with the storage's master password only.
  EXPECT_EQ(QnVarn_ImportEntries(handle_, target.c_str(), kJson, 0, &count), kWrongPassword);
  EXPECT_EQ(QnVarn_ImportEntries(handle_, PathOf(L"missing.csv").c_str(), kCsv, 0, &count),
            kNotFound);
  const std::wstring broken = folder_.path() + L"\\broken.csv";
  // The quote opened in the second line is never closed, so the field runs to the end of the file
  // and the record is incomplete.
  LoggingTest::WriteFileBytes(broken, "title,url\r\n\"unterminated,x\r\n");
  EXPECT_EQ(QnVarn_ImportEntries(handle_, Qn::Utf16ToUtf8(broken).c_str(), kCsv, 0, &count),
            kDamagedFile);
  // The header names two columns and the record has one field; a short record is refused, not
  // padded with empty values.
  LoggingTest::WriteFileBytes(broken, "title,url\r\nonly one field\r\n");
  EXPECT_EQ(QnVarn_ImportEntries(handle_, Qn::Utf16ToUtf8(broken).c_str(), kCsv, 0, &count),
            kDamagedFile);
  char* entries = nullptr;
  ASSERT_EQ(QnVarn_GetEntryList(handle_, &entries), kSuccess);
  EXPECT_EQ(TakeJson(entries).size(), 1u) << "a refused import adds nothing";
}

// An export target must be a full path and must not be a storage file under any spelling. The
// cases run while the storage is open, and both storages are then reopened to show that their
// contents survived.
TEST_F(VaultEntriesTest, ExportNeverWritesOverAStorageFile) {
  AddEntry(handle_, {{"title", "One"}});
  const std::wstring own = folder_.path() + L"\\storage.json";
  const QnVarnStorageHandle other = CreateStorage(L"other.json");
  QnVarn_CloseStorage(other);
  // A hard link is a second name for the same file, so comparing path texts cannot reveal that it
  // leads to the storage.
  ASSERT_TRUE(CreateHardLinkW((folder_.path() + L"\\linked.json").c_str(), own.c_str(), nullptr));
  std::wstring slashed = own;
  for (wchar_t& c : slashed) c = c == L'\\' ? L'/' : c;
  std::wstring upper = own;
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  const std::wstring dotted = folder_.path() + L"\\.\\storage.json";
  struct Case {
    const char* name;
    std::wstring target;
  };
  // The first three targets depend on the current folder or drive. The next four spell the open
  // storage's own path differently, and the last one has no open handle, so checking open storages
  // alone would not refuse it.
  const Case cases[] = {
      {"relative", L"export.json"},
      {"relative to a drive's folder", L"C:export.json"},
      {"relative to the drive's root", L"\\export.json"},
      {"the storage itself", own},
      {"the storage with forward slashes", slashed},
      {"the storage in capitals", upper},
      {"the storage through a dot folder", dotted},
      {"a hard link to the storage", folder_.path() + L"\\linked.json"},
      {"another storage, closed", folder_.path() + L"\\other.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t count = 99;
    EXPECT_EQ(QnVarn_ExportEntries(handle_, kPassword, Qn::Utf16ToUtf8(c.target).c_str(), kJson, 0,
                                   &count),
              kBadArgument);
  }
  // Both storages still open with their password and hold what they held.
  QnVarn_CloseStorage(handle_);
  // Names are compared as strings below, not as pointers. The main storage's new handle goes into
  // the fixture for teardown, while the other is closed at once.
  for (const wchar_t* name : {L"storage.json", L"other.json"}) {
    SCOPED_TRACE(std::wstring(name));
    QnVarnStorageHandle handle = 0;
    ASSERT_EQ(QnVarn_OpenStorage(PathOf(name).c_str(), kPassword, 0, &handle), kSuccess);
    char* entries = nullptr;
    ASSERT_EQ(QnVarn_GetEntryList(handle, &entries), kSuccess);
    EXPECT_EQ(TakeJson(entries).size(), name == std::wstring(L"storage.json") ? 1u : 0u);
    if (name == std::wstring(L"storage.json")) {
      handle_ = handle;
    } else {
      QnVarn_CloseStorage(handle);
    }
  }
  // An earlier export is a file of another kind: writing over it is what an export does.
  const std::string target = PathOf(L"export.json");
  uint32_t count = 0;
  ASSERT_EQ(QnVarn_ExportEntries(handle_, kPassword, target.c_str(), kJson, 0, &count), kSuccess);
  // The CSV export replaces the JSON one under a name that still ends in .json. The import below
  // succeeds with the CSV format, so the format argument decides how the file is read, not the
  // extension.
  EXPECT_EQ(QnVarn_ExportEntries(handle_, kPassword, target.c_str(), kCsv, 0, &count), kSuccess);
  EXPECT_EQ(QnVarn_ImportEntries(handle_, "export.json", kJson, 0, &count), kBadArgument);
  EXPECT_EQ(QnVarn_ImportEntries(handle_, target.c_str(), kCsv, 0, &count), kSuccess);
  EXPECT_EQ(count, 1u);
}

// The identity (volume and file index) of the file or folder at `path`; false when none.
bool Identify(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  Qn::UniqueHandle file(CreateFileW(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file && GetFileInformationByHandle(file.get(), &info);
}

bool SameFolder(const std::wstring& first, const std::wstring& second) {
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  return Identify(first, a) && Identify(second, b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber && a.nFileIndexHigh == b.nFileIndexHigh &&
         a.nFileIndexLow == b.nFileIndexLow;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A folder link of the host file system, removed again when the scope ends (whatever it
// points at then, so that the removal of the test's folder never follows it).
class HostLink {
 public:
  HostLink(const std::wstring& link, const std::wstring& target) : link_(link) {
    made_ = !HostPath(link).empty() &&
            RunHostProgram({"/bin/ln", "-s", HostPath(target), HostPath(link)},
                           [&] { return SameFolder(link, target); });
  }
  ~HostLink() {
    if (made_) RunHostProgram({"/bin/rm", "-f", HostPath(link_)}, [&] { return !Exists(link_); });
  }
  bool made() const { return made_; }
  // Points the link at `target` instead.
  bool Repoint(const std::wstring& target) const {
    return RunHostProgram({"/bin/ln", "-sfn", HostPath(target), HostPath(link_)},
                          [&] { return SameFolder(link_, target); });
  }

 private:
  std::wstring link_;
  bool made_ = false;
};

// An export resolves its target's path once. A folder link repointed at the storage's own
// folder after the target was checked (here by the library's test hook, between the check
// and the export's key derivation) changes nothing: the export lands in the folder that
// was checked and the storage stays whole, where a write through the path would replace
// the storage with the export and leave it to open as damaged.
TEST_F(VaultEntriesTest, ExportWritesIntoTheFolderItChecked) {
  AddEntry(handle_, {{"title", "Kept"}});
  const std::wstring exports = folder_.path() + L"\\exports";
  ASSERT_TRUE(CreateDirectoryW(exports.c_str(), nullptr));
  const std::wstring linkPath = folder_.path() + L"\\link";
  if (HostPath(linkPath).empty()) GTEST_SKIP() << "needs the host's file system through Wine";
  const HostLink link(linkPath, exports);
  ASSERT_TRUE(link.made());
  using SetHook = void (*)(void (*)(void*), void*);
  const auto setHook = reinterpret_cast<SetHook>(GetProcAddress(
      GetModuleHandleW(L"qn_varnlib_32.dll"), "QnVarnStandin_SetExportCheckedHook"));
  ASSERT_NE(setHook, nullptr);
  struct Swap {
    const HostLink& link;
    std::wstring to;
    int calls = 0;
    bool repointed = false;
  } swap{link, folder_.path()};
  setHook(
      [](void* context) {
        auto* s = static_cast<Swap*>(context);
        ++s->calls;
        s->repointed = s->link.Repoint(s->to);
      },
      &swap);
  uint32_t count = 0;
  const QnVarnResult exported = QnVarn_ExportEntries(
      handle_, kPassword, Qn::Utf16ToUtf8(linkPath + L"\\storage.json").c_str(), kJson, 0, &count);
  setHook(nullptr, nullptr);
  ASSERT_EQ(swap.calls, 1);
  ASSERT_TRUE(swap.repointed);
  EXPECT_EQ(exported, kSuccess);
  EXPECT_EQ(count, 1u);
  // The storage opens with its password and holds its entry; the export, in the folder
  // checked, imports.
  QnVarn_CloseStorage(handle_);
  handle_ = 0;
  ASSERT_EQ(QnVarn_OpenStorage(PathOf(L"storage.json").c_str(), kPassword, 0, &handle_), kSuccess);
  EXPECT_EQ(List().size(), 1u);
  EXPECT_EQ(QnVarn_ImportEntries(handle_, Qn::Utf16ToUtf8(exports + L"\\storage.json").c_str(),
                                 kJson, 0, &count),
            kSuccess);
  EXPECT_EQ(List().size(), 2u);
}

// A pipe, a FIFO, a device or a file on another machine is no export target or import
// source: its first read or write can wait for as long as whoever serves it likes, under
// the storage's lock (a pipe that never wrote held every storage request of every client).
// Such a path's form is refused before anything is opened, and what is not a disk file
// once opened (a FIFO behind an ordinary name) before anything is read or written: 8 at
// once. The pipe served here never sees a client; the FIFO stays a FIFO.
TEST_F(VaultEntriesTest, PipesDevicesAndFilesElsewhereAreNoTransferFiles) {
  AddEntry(handle_, {{"title", "One"}});
  const std::wstring pipeName = UniqueName(L"VaultTransferPipe");
  Qn::UniqueHandle pipe(CreateNamedPipeW((L"\\\\.\\pipe\\" + pipeName).c_str(),
                                         PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                                         PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr));
  ASSERT_TRUE(pipe);
  Qn::UniqueHandle connected(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Qn::UniqueHandle finished(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  OVERLAPPED connect{};
  connect.hEvent = connected.get();
  ASSERT_FALSE(ConnectNamedPipe(pipe.get(), &connect));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  // A client let in would wait for bytes that never come: it is cut off at once, so that a
  // failing test fails instead of waiting.
  bool clientCame = false;
  std::thread server([&] {
    const HANDLE events[] = {connected.get(), finished.get()};
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) {
      clientCame = true;
      DisconnectNamedPipe(pipe.get());
    }
  });
  const std::wstring& folder = folder_.path();
  const std::wstring fifo = folder + L"\\fifo.json";
  const std::string hostFifo = HostPath(fifo);
  // Wine gives a FIFO no attributes; it opens, though (without waiting for a writer).
  const auto opensAsFifo = [&] {
    Qn::UniqueHandle file(CreateFileW(fifo.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, 0, nullptr));
    return file && GetFileType(file.get()) != FILE_TYPE_DISK;
  };
  const bool haveFifo =
      !hostFifo.empty() && RunHostProgram({"/usr/bin/mkfifo", hostFifo}, opensAsFifo);
  struct Case {
    const char* name;
    std::wstring path;
    QnVarnResult result;
  };
  std::vector<Case> cases = {
      {"a pipe", L"\\\\.\\pipe\\" + pipeName, kBadArgument},
      {"a pipe behind \\\\?\\", L"\\\\?\\pipe\\" + pipeName, kBadArgument},
      {"a pipe with forward slashes", L"//./pipe/" + pipeName, kBadArgument},
      {"a serial port", folder + L"\\COM1", kBadArgument},
      {"a serial port with a superscript digit", folder + L"\\com\u00B9.json", kBadArgument},
      {"a printer port with a space and an extension", folder + L"\\LPT1 .json", kBadArgument},
      {"the null device", folder + L"\\nul", kBadArgument},
      {"the console with an extension", folder + L"\\con.json", kBadArgument},
      {"the console's output", folder + L"\\CONOUT$", kBadArgument},
      {"a device name as a folder", folder + L"\\aux\\export.json", kBadArgument},
      {"a device", L"\\\\.\\COM1", kBadArgument},
      {"a disk file in the device namespace", L"\\\\.\\" + folder + L"\\export.json", kBadArgument},
      {"a file on another machine", L"\\\\server\\share\\export.json", kBadArgument},
      {"the same behind \\\\?\\", L"\\\\?\\UNC\\server\\share\\export.json", kBadArgument},
      {"a stream of a file", folder + L"\\export.json:stream", kBadArgument},
      {"a file behind \\\\?\\", L"\\\\?\\" + folder + L"\\export.json", kSuccess},
      {"names that only begin as devices", folder + L"\\console.json", kSuccess},
      {"...", folder + L"\\COM10.json", kSuccess},
      {"...", folder + L"\\nul-list.json", kSuccess},
  };
  if (haveFifo) cases.push_back({"a FIFO", fifo, kBadArgument});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Qn::Utf16ToUtf8(c.path);
    const size_t before = List().size();
    uint32_t count = 0;
    EXPECT_EQ(QnVarn_ExportEntries(handle_, kPassword, path.c_str(), kJson, 0, &count), c.result);
    EXPECT_EQ(QnVarn_ImportEntries(handle_, path.c_str(), kJson, 0, &count), c.result);
    // An import of the export brings every entry in again.
    EXPECT_EQ(List().size(), c.result == kSuccess ? 2 * before : before);
  }
  SetEvent(finished.get());
  server.join();
  EXPECT_FALSE(clientCame) << "the pipe was opened";
  if (haveFifo) {
    EXPECT_TRUE(opensAsFifo()) << "the FIFO was replaced";
    // The folder's removal cannot see it: it goes the way it came.
    EXPECT_TRUE(RunHostProgram({"/bin/rm", "-f", hostFifo}, [&] { return !opensAsFifo(); }));
  } else {
    ADD_FAILURE() << "no FIFO could be made here: that case was not run";
  }
}

TEST_F(VaultEntriesTest, PlainCsvFromElsewhereImports) {
  const std::wstring source = folder_.path() + L"\\plain.csv";
  // An unprotected file is accepted too. Columns are matched by header name in any order, an
  // unknown column such as folder becomes an extra member, and a standard one that is missing,
  // here username, becomes empty. Records may end in CRLF or a bare LF, and the doubled quote in
  // the password field reads as a single one.
  LoggingTest::WriteFileBytes(source,
                              "url,title,password,folder\r\n"
                              "https://x.example,\"X, Inc.\",\"p\"\"w\",Work\n"
                              "https://y.example,Y,,\r\n");
  uint32_t count = 0;
  ASSERT_EQ(QnVarn_ImportEntries(handle_, Qn::Utf16ToUtf8(source).c_str(), kCsv, 0, &count),
            kSuccess);
  EXPECT_EQ(count, 2u);
  const Json list = List();
  ASSERT_EQ(list.size(), 2u);
  const Json first = Get(list[0].at("id").get<std::string>());
  EXPECT_EQ(first.at("title"), "X, Inc.");
  EXPECT_EQ(first.at("password"), "p\"w");
  EXPECT_EQ(first.at("folder"), "Work");
  EXPECT_EQ(first.at("username"), "");
}

// The list is written straight from the stored entries: it reads as the entries would
// serialise, member names that need escapes and texts of any plane included, with every
// password left out.
TEST_F(VaultEntriesTest, ListIsTheEntriesWithoutTheirPasswords) {
  const Json given[] = {
      {{"title", "Mail"}, {"password", "pw1"}, {"notes", "caf\u00e9 \u20ac \U0001F511"}},
      {{"title", "Odd"}, {"password", "pw2"}, {"we\"ird\\name\n", "x"}, {"tags", {"a", 1, true}}},
      {{"title", "No password"}},
  };
  Json expected = Json::array();
  for (const Json& entry : given) {
    Json stored = Get(AddEntry(handle_, entry));
    stored.erase("password");
    expected.push_back(stored);
  }
  char* entries = nullptr;
  ASSERT_EQ(QnVarn_GetEntryList(handle_, &entries), kSuccess);
  EXPECT_EQ(Take(entries), expected.dump());
}

// A plain import is text: bytes that are not well-formed UTF-8 are damage (4), never
// replaced (U+FFFD in place of them would be a silent change of the user's data), and
// nothing of such a file is added. Well-formed text of any plane arrives byte for byte.
TEST_F(VaultEntriesTest, PlainImportThatIsNotUtf8IsRefusedWhole) {
  struct Case {
    const char* name;
    std::string bytes;  // inside the first entry's title
    QnVarnResult result;
  };
  const Case cases[] = {
      {"two bytes that begin nothing", "bad\xFF\xFEtitle", kDamagedFile},
      {"a stray continuation byte", "a\x80" "b", kDamagedFile},
      {"an overlong slash", "a\xC0\xAF", kDamagedFile},
      {"an overlong three-byte form", "\xE0\x80\xAF", kDamagedFile},
      {"a surrogate", "\xED\xA0\x80", kDamagedFile},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", kDamagedFile},
      {"a sequence cut short at the end", "euro \xE2\x82", kDamagedFile},
      {"every plane, well formed", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x94\x91 \xEF\xBF\xBF", kSuccess},
  };
  const std::wstring source = folder_.path() + L"\\plain.txt";
  for (const Case& c : cases) {
    for (const int32_t format : {kCsv, kJson}) {
      SCOPED_TRACE(testing::Message() << c.name << (format == kCsv ? ", CSV" : ", JSON"));
      // In CSV the bytes end the file, so that a sequence cut short is cut by its end.
      LoggingTest::WriteFileBytes(
          source, format == kCsv ? "notes,title\r\nsecond," + c.bytes
                                 : R"([{"notes":"second","title":")" + c.bytes + R"("}])");
      const size_t before = List().size();
      uint32_t count = 0;
      EXPECT_EQ(QnVarn_ImportEntries(handle_, Qn::Utf16ToUtf8(source).c_str(), format, 0, &count),
                c.result);
      const Json list = List();
      ASSERT_EQ(list.size(), before + (c.result == kSuccess ? 1 : 0));
      if (c.result == kSuccess) {
        EXPECT_EQ(list.back().at("title").get<std::string>(), c.bytes);
      }
    }
  }
}

// An entry text whose member "deep" nests `levels` arrays (the entry itself is one more).
std::string NestedEntry(size_t levels) {
  // For example, two levels give {"title":"deep","deep":[[]]}, which is three deep counting the
  // object.
  return R"({"title":"deep","deep":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
}

TEST_F(VaultEntriesTest, TextsNestedBeyondTheBoundAreRefused) {
  constexpr size_t kBound = JsonNesting::kMaxDepth;
  // Deep enough to overflow any thread's stack in a recursive copy or write.
  constexpr size_t kHostile = 200000;
  // Each update below is aimed at this entry, so updates never change the number of entries.
  const std::string stored = AddEntry(handle_, {{"title", "kept"}});
  struct Case {
    const char* name;
    std::string entry;         // added, updated and set as a secure setting's value
    QnVarnResult asEntry;
    QnVarnResult asImport;     // the entry inside an import's array: one level more
  };
  // With kBound - 1 arrays the object brings the depth to exactly kBound, which is accepted, but
  // the import's array makes it kBound + 1, which is refused. With kBound - 2 arrays the import
  // lands exactly on the bound. The last case has unbalanced brackets and an escaped quote inside
  // strings, so a depth count must follow string boundaries and escapes.
  const Case cases[] = {
      {"at the bound", NestedEntry(kBound - 1), kSuccess, kBadArgument},
      {"at the bound inside an import", NestedEntry(kBound - 2), kSuccess, kSuccess},
      {"one beyond", NestedEntry(kBound), kBadArgument, kBadArgument},
      {"hostile", NestedEntry(kHostile), kBadArgument, kBadArgument},
      {"brackets inside a text do not count",
       R"({"title":"[{\"[","notes":")" + std::string(kHostile, '[') + "\"}", kSuccess,
       kSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const size_t before = List().size();
    char* added = nullptr;
    EXPECT_EQ(QnVarn_AddEntry(handle_, c.entry.c_str(), &added), c.asEntry);
    QnVarn_FreeString(added);
    std::string update = c.entry;
    // Position 1 is just after the opening brace. The trailing comma is valid because each case's
    // entry has at least one member following.
    update.insert(1, R"("id":")" + stored + R"(",)");
    EXPECT_EQ(QnVarn_UpdateEntry(handle_, update.c_str()), c.asEntry);
    EXPECT_EQ(QnVarn_SetSecureSetting(handle_, "Nested", c.entry.c_str()), c.asEntry);

    const std::wstring source = folder_.path() + L"\\nested.json";
    LoggingTest::WriteFileBytes(source, "[" + c.entry + "]");
    uint32_t count = 0;
    EXPECT_EQ(QnVarn_ImportEntries(handle_, Qn::Utf16ToUtf8(source).c_str(), kJson, 0, &count),
              c.asImport);
    // An accepted add and an accepted import contribute one entry each; a refusal contributes
    // none.
    EXPECT_EQ(List().size(),
              before + (c.asEntry == kSuccess ? 1 : 0) + (c.asImport == kSuccess ? 1 : 0));
  }
  // What was taken is written out and read back whole.
  QnVarn_CloseStorage(handle_);
  ASSERT_EQ(QnVarn_OpenStorage(PathOf(L"storage.json").c_str(), kPassword, 0, &handle_), kSuccess);
  // One entry kept from the start, one from the case at the bound, and two each from the
  // import-bound case and the brackets-in-text case make six.
  EXPECT_EQ(List().size(), 6u);
}

TEST_F(VaultEntriesTest, TwoThreadsAddingAtOnceKeepEveryEntry) {
  constexpr int kPerThread = 40;
  std::vector<std::string> ids[2];
  std::vector<std::thread> threads;
  for (int t = 0; t < 2; ++t) {
    // The thread number is captured by value because the loop changes it while the thread runs.
    // Each thread appends only to its own id list, so the test needs no lock, and the shared
    // handle is the only thing under contention.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        char* added = nullptr;
        const Json entry = {{"title", "t" + std::to_string(t) + "-" + std::to_string(i)}};
        if (QnVarn_AddEntry(handle_, entry.dump().c_str(), &added) == kSuccess) {
          ids[t].push_back(TakeJson(added).at("id").get<std::string>());
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  // A failed add records no id, so it shows here as a total below 80.
  ASSERT_EQ(ids[0].size() + ids[1].size(), 2u * kPerThread);
  QnVarn_CloseStorage(handle_);
  ASSERT_EQ(QnVarn_OpenStorage(PathOf(L"storage.json").c_str(), kPassword, 0, &handle_), kSuccess);
  // A set folds repeated ids together, so reaching 80 at the end also proves that the two threads
  // never received the same id. The list is read after reopening, so an add lost from the file
  // would show too.
  std::set<std::string> listed;
  for (const auto& entry : List()) listed.insert(entry.at("id").get<std::string>());
  for (const auto& perThread : ids) {
    for (const auto& id : perThread) EXPECT_TRUE(listed.contains(id)) << id;
  }
  EXPECT_EQ(listed.size(), 2u * kPerThread);
}

}  // namespace
}  // namespace VaultTest
