// The storage file through the exports: create, open and close with right and wrong
// passwords, damaged and foreign files, what the file must not hold in the clear, a
// write interrupted before the replace, handles, master password change and check,
// merge, secure settings, information, analysis and the recovery timestamp.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <windows.h>

#include <bcrypt.h>

#include "tests/standin/vault/vault_test_support.h"

namespace VaultTest {
namespace {

using Json = nlohmann::json;

// Offset of the first byte behind the header. Damage below it must show without the password;
// damage from here on is only required to show on opening.
constexpr size_t kHeaderSize = 148;

// Adds access to the raw bytes of the file beside the library calls, so a test can compare, damage
// or swap the file behind the library's back.
class VaultStorageTest : public VaultFixture {
 protected:
  std::string ReadStorageFile(const std::wstring& name = L"storage.json") {
    return LoggingTest::ReadFileBytes(folder_.path() + L"\\" + name);
  }
  void WriteStorageFile(const std::string& bytes, const std::wstring& name = L"storage.json") {
    LoggingTest::WriteFileBytes(folder_.path() + L"\\" + name, bytes);
  }
  QnVarnResult Open(const char* password, QnVarnStorageHandle& handle,
                    const std::wstring& name = L"storage.json") {
    // Cleared first, so a handle left over from an earlier call can't pass for the result of a
    // failed one. The code is returned unchecked because many callers expect a refusal.
    handle = 0;
    return QnVarn_OpenStorage(PathOf(name).c_str(), password, 0, &handle);
  }
  size_t EntryCount(QnVarnStorageHandle handle) {
    char* entries = nullptr;
    EXPECT_EQ(QnVarn_GetEntryList(handle, &entries), kSuccess);
    return TakeJson(entries).size();
  }
};

TEST_F(VaultStorageTest, CreatedStorageOpensWithItsPasswordOnly) {
  const QnVarnStorageHandle created = CreateStorage();
  const std::string id = AddEntry(created, {{"title", "Mail"}, {"password", "pw"}});
  EXPECT_EQ(QnVarn_CloseStorage(created), kSuccess);
  EXPECT_EQ(QnVarn_IsValidStorage(PathOf(L"storage.json").c_str()), kSuccess);

  QnVarnStorageHandle handle = 0;
  EXPECT_EQ(Open("wrong password", handle), kWrongPassword);
  EXPECT_EQ(handle, 0u);
  EXPECT_EQ(Open("", handle), kBadArgument);
  ASSERT_EQ(Open(kPassword, handle), kSuccess);
  EXPECT_NE(handle, 0u);
  EXPECT_NE(handle, created);
  char* entry = nullptr;
  ASSERT_EQ(QnVarn_GetEntry(handle, id.c_str(), &entry), kSuccess);
  EXPECT_EQ(TakeJson(entry).at("password"), "pw");
  EXPECT_EQ(QnVarn_CloseStorage(handle), kSuccess);
  EXPECT_EQ(OutstandingStrings(), 0);
}

TEST_F(VaultStorageTest, DamagedOrForeignFileIsTellableFromWrongPassword) {
  QnVarn_CloseStorage(CreateStorage());
  const std::string original = ReadStorageFile();
  // Header fields (magic, iteration count, salt, verifier, transfer key, nonce, length,
  // digest), the sealed contents and the tag: any flipped byte is damage.
  for (size_t offset : {size_t{0}, size_t{17}, size_t{25}, size_t{40}, size_t{70}, size_t{105},
                        size_t{113}, size_t{120}, size_t{150}, original.size() - 1}) {
    SCOPED_TRACE(offset);
    // Each round damages a new copy of the good bytes, so exactly one byte is wrong at a time.
    std::string damaged = original;
    // Flipping the lowest bit changes the byte whatever its value, which writing a fixed value
    // wouldn't guarantee.
    damaged[offset] = static_cast<char>(damaged[offset] ^ 0x01);
    WriteStorageFile(damaged);
    QnVarnStorageHandle handle = 0;
    // The password is the right one here, so any answer other than damage would mislead the user,
    // above all one that blames the password.
    EXPECT_EQ(Open(kPassword, handle), kDamagedFile);
    EXPECT_EQ(handle, 0u);
    // Without the password only the header can be checked.
    if (offset < kHeaderSize) {
      EXPECT_EQ(QnVarn_IsValidStorage(PathOf(L"storage.json").c_str()), kDamagedFile);
    }
  }
  // Plain JSON, an empty file and a real file cut in half. Unlike a flipped byte in the sealed
  // contents, all three must be refused even by the check that has no password.
  for (const std::string& foreign : {std::string("{\"entries\":[]}"), std::string(),
                                     original.substr(0, original.size() / 2)}) {
    WriteStorageFile(foreign);
    QnVarnStorageHandle handle = 0;
    EXPECT_EQ(Open(kPassword, handle), kDamagedFile);
    EXPECT_EQ(QnVarn_IsValidStorage(PathOf(L"storage.json").c_str()), kDamagedFile);
  }
  QnVarnStorageHandle handle = 0;
  EXPECT_EQ(Open(kPassword, handle, L"missing.json"), kNotFound);
  EXPECT_EQ(QnVarn_IsValidStorage(PathOf(L"missing.json").c_str()), kNotFound);
}

TEST_F(VaultStorageTest, FileHoldsNoSecretInTheClear) {
  const QnVarnStorageHandle handle = CreateStorage();
  AddEntry(handle, {{"title", "UniqueTitleMarker"},
                    {"username", "UniqueUserMarker"},
                    {"password", "UniquePasswordMarker"}});
  ASSERT_EQ(QnVarn_SetSecureSetting(handle, "Autolock", "UniqueSettingMarker"), kSuccess);
  const std::string bytes = ReadStorageFile();
  // Setting names are searched for as well as values, and EncryptionToken is a setting the storage
  // has without anyone setting it.
  for (const char* secret : {kPassword, "UniqueTitleMarker", "UniqueUserMarker",
                             "UniquePasswordMarker", "UniqueSettingMarker", "Autolock",
                             "EncryptionToken"}) {
    EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
  }
  QnVarn_CloseStorage(handle);
}

TEST_F(VaultStorageTest, WriteStoppedBeforeTheReplaceLeavesTheOldFile) {
  const QnVarnStorageHandle handle = CreateStorage();
  const std::string kept = AddEntry(handle, {{"title", "Kept"}});
  const std::string before = ReadStorageFile();

  // The failure switch takes a DWORD while the exports return a result code. One constant serves
  // both, as the injected number is expected back unchanged from the add.
  constexpr DWORD kStopped = kFileError;
  SetFailure(L"ReplaceStorageFile", kStopped);
  char* added = nullptr;
  EXPECT_EQ(QnVarn_AddEntry(handle, R"({"title":"Lost"})", &added), kStopped);
  EXPECT_EQ(added, nullptr);
  EXPECT_EQ(ReadStorageFile(), before);
  EXPECT_EQ(EntryCount(handle), 1u) << "a failed write changes nothing in memory either";
  // Writing 0 turns the switch off again; without it the later add through the reopened handle
  // would fail too.
  SetFailure(L"ReplaceStorageFile", 0);
  QnVarn_CloseStorage(handle);

  // Reopening reads the file afresh, so the count proves what is on disk and not just what the
  // first handle still had in memory.
  QnVarnStorageHandle reopened = 0;
  ASSERT_EQ(Open(kPassword, reopened), kSuccess);
  EXPECT_EQ(EntryCount(reopened), 1u);
  char* entry = nullptr;
  EXPECT_EQ(QnVarn_GetEntry(reopened, kept.c_str(), &entry), kSuccess);
  Take(entry);
  // The next write replaces the stale new file and goes through.
  AddEntry(reopened, {{"title", "Second"}});
  EXPECT_EQ(EntryCount(reopened), 2u);
  QnVarn_CloseStorage(reopened);
}

// Every kind of change is made on the open contents in place and undone when the write
// fails: the entries (in their order), what each id and each URL finds, the settings,
// the information with its change time, the recovery time and the master password are
// all as before, and so is the file. A change that is undone only in part, or an index
// left pointing at an undone position, shows in one of them.
TEST_F(VaultStorageTest, EveryChangeWhoseWriteFailsLeavesTheContentsAsBefore) {
  const QnVarnStorageHandle handle = CreateStorage();
  // The three URLs share or differ in host on purpose: the second and third are related through
  // b.example, so changes to one can disturb what a lookup for the other returns.
  const std::string first = AddEntry(handle, {{"title", "A"}, {"url", "https://a.example.com"},
                                              {"password", "pa"}});
  const std::string middle = AddEntry(handle, {{"title", "B"}, {"url", "https://mail.b.example"},
                                               {"password", "pb"}});
  const std::string last = AddEntry(handle, {{"title", "C"}, {"url", "https://b.example/x"},
                                             {"password", "pc"}});
  ASSERT_EQ(QnVarn_SetSecureSetting(handle, "Autolock", "5"), kSuccess);
  const std::string csv = Qn::Utf16ToUtf8(folder_.path() + L"\\import.csv");
  // Both rows use hosts the snapshot looks up, so an import undone only in part would show as
  // extra entries in the results by URL.
  LoggingTest::WriteFileBytes(folder_.path() + L"\\import.csv",
                              "title,url,username,password,notes\r\n"
                              "I1,https://b.example,u,p1,\r\nI2,https://mail.b.example,u,p2,\r\n");

  // Gathers everything readable through the handle into one JSON value, so a single comparison
  // covers it all. Entries are also fetched one by one, because the list alone wouldn't show that
  // an id leads to the wrong entry.
  const auto snapshot = [&] {
    Json state;
    char* text = nullptr;
    EXPECT_EQ(QnVarn_GetEntryList(handle, &text), kSuccess);
    state["list"] = Take(text);
    for (const std::string& id : {first, middle, last}) {
      text = nullptr;
      EXPECT_EQ(QnVarn_GetEntry(handle, id.c_str(), &text), kSuccess);
      state["entries"].push_back(Take(text));
    }
    for (const char* url : {"https://a.example.com", "https://mail.b.example", "https://b.example",
                            "https://other.example"}) {
      text = nullptr;
      EXPECT_EQ(QnVarn_GetEntriesByUrl(handle, url, &text), kSuccess);
      state["byUrl"].push_back(Take(text));
    }
    // Fresh is never set successfully. Its result code is stored with the text, so a setting left
    // behind by the failed addition changes the code as well.
    for (const char* name : {"Autolock", "EncryptionToken", "Fresh"}) {
      text = nullptr;
      const QnVarnResult code = QnVarn_GetSecureSetting(handle, name, &text);
      state["settings"].push_back({code, Take(text)});
    }
    text = nullptr;
    EXPECT_EQ(QnVarn_GetInfo(handle, &text), kSuccess);
    state["info"] = Take(text);
    int64_t recovery = -1;
    EXPECT_EQ(QnVarn_GetRecoveryCreatedTimestamp(handle, &recovery), kSuccess);
    state["recovery"] = recovery;
    // Kept as a result code: if a failed password change stuck, this would turn from success into
    // wrong password.
    state["password"] = QnVarn_IsValidMasterPassword(handle, kPassword);
    return state;
  };
  // The functions capture local variables by reference and run later in the loop, so those
  // variables must outlive the array, as they do here.
  struct Change {
    const char* name;
    std::function<QnVarnResult()> make;
  };
  // Changes title, URL and password together. The new URL moves the entry from mail.b.example to
  // other.example, and the snapshot queries both, so an index undone on one side only is noticed.
  const std::string update =
      Json{{"id", middle}, {"title", "B2"}, {"url", "https://other.example"}, {"password", "x"}}
          .dump();
  uint32_t count = 0;
  // Because each change is undone, later ones can still name entries that earlier ones tried to
  // delete. The merge uses the storage's own password and finds nothing new in the file, yet it
  // must still reach the write and report its failure. Import format 1 reads CSV; the JSON import
  // in the analysis test passes 0.
  const Change changes[] = {
      {"add", [&] {
         char* added = nullptr;
         const QnVarnResult code =
             QnVarn_AddEntry(handle, R"({"title":"N","url":"https://b.example"})", &added);
         EXPECT_EQ(added, nullptr);
         return code;
       }},
      {"update", [&] { return QnVarn_UpdateEntry(handle, update.c_str()); }},
      {"delete the first", [&] { return QnVarn_DeleteEntry(handle, first.c_str()); }},
      {"delete the middle", [&] { return QnVarn_DeleteEntry(handle, middle.c_str()); }},
      {"delete the last", [&] { return QnVarn_DeleteEntry(handle, last.c_str()); }},
      {"set a setting", [&] { return QnVarn_SetSecureSetting(handle, "Autolock", "9"); }},
      {"add a setting", [&] { return QnVarn_SetSecureSetting(handle, "Fresh", "1"); }},
      {"import", [&] { return QnVarn_ImportEntries(handle, csv.c_str(), 1, 0, &count); }},
      {"change the master password",
       [&] { return QnVarn_ChangeMasterPassword(handle, kPassword, "another password"); }},
      {"merge", [&] { return QnVarn_MergeWithPassword(handle, kPassword); }},
      {"recovery time", [&] { return QnVarn_UpdateRecoveryCreatedTimestamp(handle); }},
  };
  // Taken once for all rounds and never refreshed, so small leftovers can't build up unnoticed
  // from change to change.
  const Json before = snapshot();
  const std::string file = ReadStorageFile();
  for (const Change& change : changes) {
    SCOPED_TRACE(change.name);
    // The switch is on only while the change runs. It is off again before the snapshot, so the
    // comparison is made under normal conditions.
    SetFailure(L"ReplaceStorageFile", kFileError);
    EXPECT_EQ(change.make(), kFileError);
    SetFailure(L"ReplaceStorageFile", 0);
    EXPECT_EQ(snapshot(), before);
    EXPECT_EQ(ReadStorageFile(), file);
  }
  // The indexes still follow the contents: a change that goes through finds its entries.
  ASSERT_EQ(QnVarn_DeleteEntry(handle, first.c_str()), kSuccess);
  char* found = nullptr;
  ASSERT_EQ(QnVarn_GetEntriesByUrl(handle, "https://mail.b.example", &found), kSuccess);
  const Json byUrl = TakeJson(found);
  // The entry stored under b.example/x also answers for its subdomain mail.b.example, hence two
  // results. With the first entry gone both have moved up one place, so an index that kept old
  // positions would return the wrong ids or miss one.
  ASSERT_EQ(byUrl.size(), 2u);
  EXPECT_EQ(byUrl[0].at("id"), middle);
  EXPECT_EQ(byUrl[1].at("id"), last);
  QnVarn_CloseStorage(handle);
}

TEST_F(VaultStorageTest, UnknownClosedAndZeroHandlesAnswerTheirOwnCode) {
  const QnVarnStorageHandle handle = CreateStorage();
  ASSERT_EQ(QnVarn_CloseStorage(handle), kSuccess);
  // A handle that was valid once, the value that stands for no handle, and a high number that this
  // test never received.
  for (QnVarnStorageHandle unknown : {handle, QnVarnStorageHandle{0}, QnVarnStorageHandle{0xFFFFFFF0}}) {
    SCOPED_TRACE(unknown);
    char* text = nullptr;
    int64_t timestamp = 0;
    uint32_t count = 0;
    EXPECT_EQ(QnVarn_CloseStorage(unknown), kUnknownHandle);
    EXPECT_EQ(QnVarn_GetEntryList(unknown, &text), kUnknownHandle);
    // The output must stay null on failure, so a caller can't mistake it for a string it has to
    // free.
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(QnVarn_GetSecureSetting(unknown, "EncryptionToken", &text), kUnknownHandle);
    EXPECT_EQ(QnVarn_AddEntry(unknown, "{}", &text), kUnknownHandle);
    EXPECT_EQ(QnVarn_GetRecoveryCreatedTimestamp(unknown, &timestamp), kUnknownHandle);
    EXPECT_EQ(QnVarn_ExportEntries(unknown, "pw", PathOf(L"x").c_str(), 0, 0, &count),
              kUnknownHandle);
    EXPECT_EQ(QnVarn_SetNotifyCallback(unknown, nullptr, nullptr), kUnknownHandle);
    EXPECT_EQ(QnVarn_Synchronize(unknown), kUnknownHandle);
  }
}

TEST_F(VaultStorageTest, OneFileIsOpenOnceAtATime) {
  const QnVarnStorageHandle handle = CreateStorage();
  QnVarnStorageHandle second = 0;
  EXPECT_EQ(Open(kPassword, second), kAlreadyOpen);
  // The same file named in other letter case is the same file.
  EXPECT_EQ(QnVarn_OpenStorage(PathOf(L"STORAGE.Json").c_str(), kPassword, 0, &second),
            kAlreadyOpen);
  // Creating over a path is refused while that file is open, though the same call replaces the
  // file once it is closed. Otherwise the open handle would lose its file.
  EXPECT_EQ(QnVarn_CreateStorage(PathOf(L"storage.json").c_str(), kPassword, kFastIterations,
                                 &second),
            kAlreadyOpen);
  QnVarn_CloseStorage(handle);
  // Closing must release the claim on the path, or the file would stay locked out for the rest of
  // the process.
  ASSERT_EQ(Open(kPassword, second), kSuccess);
  QnVarn_CloseStorage(second);
}

TEST_F(VaultStorageTest, CreateValueIsTheWorkFactor) {
  for (uint32_t refused : {1u, 999u, 10000001u}) {
    QnVarnStorageHandle handle = 0;
    EXPECT_EQ(QnVarn_CreateStorage(PathOf(L"storage.json").c_str(), kPassword, refused, &handle),
              kBadArgument);
  }
  for (uint32_t accepted : {0u, 1500u}) {
    const QnVarnStorageHandle handle = CreateStorage(L"storage.json", accepted);
    char* info = nullptr;
    ASSERT_EQ(QnVarn_GetInfo(handle, &info), kSuccess);
    const Json parsed = TakeJson(info);
    EXPECT_EQ(parsed.at("iterations"), accepted == 0 ? 600000u : accepted);
    QnVarn_CloseStorage(handle);
  }
}

TEST_F(VaultStorageTest, CreateReplacesAnOlderStorageAtThePath) {
  const QnVarnStorageHandle old = CreateStorage();
  AddEntry(old, {{"title", "Old"}});
  QnVarn_CloseStorage(old);
  const QnVarnStorageHandle fresh = CreateStorage();
  // A count of 0 shows that creating starts from nothing and takes in no entries from the file it
  // replaces.
  EXPECT_EQ(EntryCount(fresh), 0u);
  QnVarn_CloseStorage(fresh);
}

TEST_F(VaultStorageTest, ChangedMasterPasswordReplacesTheOld) {
  const QnVarnStorageHandle handle = CreateStorage();
  AddEntry(handle, {{"title", "Survives"}});
  EXPECT_EQ(QnVarn_IsValidMasterPassword(handle, kPassword), kSuccess);
  EXPECT_EQ(QnVarn_IsValidMasterPassword(handle, "other"), kWrongPassword);
  // The current password is required even though the storage is already open, so holding a handle
  // isn't enough to change it.
  EXPECT_EQ(QnVarn_ChangeMasterPassword(handle, "not the current", "new secret"), kWrongPassword);
  EXPECT_EQ(QnVarn_ChangeMasterPassword(handle, kPassword, ""), kBadArgument);
  // Read after the refused attempts and right before the one that succeeds, so the comparison sees
  // only that change.
  const std::string before = ReadStorageFile();
  ASSERT_EQ(QnVarn_ChangeMasterPassword(handle, kPassword, "new secret"), kSuccess);
  // The salt occupies bytes 20 to 35 of the header. Keeping it would make the new key depend on
  // the password alone for its difference from the old one.
  EXPECT_NE(ReadStorageFile().substr(20, 16), before.substr(20, 16)) << "a fresh salt";
  EXPECT_EQ(QnVarn_IsValidMasterPassword(handle, "new secret"), kSuccess);
  EXPECT_EQ(QnVarn_IsValidMasterPassword(handle, kPassword), kWrongPassword);
  // Forces a write after the change, so the reopening below also proves that later writes use the
  // new password's key and not the one from opening.
  AddEntry(handle, {{"title", "After"}});
  QnVarn_CloseStorage(handle);

  QnVarnStorageHandle reopened = 0;
  EXPECT_EQ(Open(kPassword, reopened), kWrongPassword);
  ASSERT_EQ(Open("new secret", reopened), kSuccess);
  EXPECT_EQ(EntryCount(reopened), 2u);
  QnVarn_CloseStorage(reopened);
}

// SHA-256 of `text`, or "" when the system refused.
std::string Sha256(const std::string& text) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  std::string digest(32, '\0');
  const bool made =
      BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) >= 0 &&
      BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) >= 0 &&
      BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(text.data())),
                     static_cast<ULONG>(text.size()), 0) >= 0 &&
      BCryptFinishHash(hash, reinterpret_cast<PUCHAR>(digest.data()), 32, 0) >= 0;
  if (hash != nullptr) BCryptDestroyHash(hash);
  if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
  return made ? digest : std::string();
}

// SHA-256 of `text` as a text, or "" when the digest holds a zero byte (no C string).
std::string DigestAsPassword(const std::string& text) {
  const std::string digest = Sha256(text);
  return digest.find('\0') == std::string::npos ? digest : std::string();
}

// `file` (a storage or an export) with another iteration count and the header digest
// recomputed, as anyone who can write the file can do: the digest has no key.
std::string WithIterationCount(std::string file, uint32_t count) {
  constexpr size_t kCountOffset = 16;
  constexpr size_t kDigestOffset = 116;
  for (size_t i = 0; i < 4; ++i) file[kCountOffset + i] = static_cast<char>(count >> (8 * i));
  file.replace(kDigestOffset, 32, Sha256(file.substr(0, kDigestOffset)));
  return file;
}

// The iteration count is the header's, so whoever hands over a file chooses it. A count
// outside 1,000..10,000,000 is damage (4) to every reader of the header (open, validity
// check, QR-code data, import of an export) before any key derivation: 4294967295 would
// run the derivation for about 100 minutes under the storage's locks, and a count below
// the floor would be kept by every later write. A count within the range is taken: the
// derivation runs and the verifier, made for another count, gives a wrong password (3).
TEST_F(VaultStorageTest, IterationCountOutsideItsRangeIsDamage) {
  const QnVarnStorageHandle handle = CreateStorage(L"storage.json", 1500);
  AddEntry(handle, {{"title", "Kept"}});
  const std::string exportPath = PathOf(L"export.qnv");
  uint32_t count = 0;
  ASSERT_EQ(QnVarn_ExportEntries(handle, kPassword, exportPath.c_str(), 0, 0, &count), kSuccess);
  char* qr = nullptr;
  ASSERT_EQ(QnVarn_GetQRCodeStringFromData(PathOf(L"storage.json").c_str(), "qr data", &qr),
            kSuccess);
  const std::string qrCode = Take(qr);
  QnVarn_CloseStorage(handle);
  const std::string storage = ReadStorageFile();
  const std::string exported = ReadStorageFile(L"export.qnv");
  const QnVarnStorageHandle importer = CreateStorage(L"importer.json");
  struct Case {
    uint32_t count;
    QnVarnResult withPassword;  // open, import
    QnVarnResult header;        // validity check, QR-code data
  };
  const Case cases[] = {
      {0, kDamagedFile, kDamagedFile},
      {999, kDamagedFile, kDamagedFile},
      {10000001, kDamagedFile, kDamagedFile},
      {4294967295u, kDamagedFile, kDamagedFile},
      {1000, kWrongPassword, kSuccess},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    WriteStorageFile(WithIterationCount(storage, c.count));
    QnVarnStorageHandle opened = 0;
    EXPECT_EQ(Open(kPassword, opened), c.withPassword);
    EXPECT_EQ(opened, 0u);
    EXPECT_EQ(QnVarn_IsValidStorage(PathOf(L"storage.json").c_str()), c.header);
    char* data = nullptr;
    EXPECT_EQ(QnVarn_GetDataFromQRCodeString(PathOf(L"storage.json").c_str(), qrCode.c_str(), &data),
              c.header);
    QnVarn_FreeString(data);
    WriteStorageFile(WithIterationCount(exported, c.count), L"export.qnv");
    EXPECT_EQ(QnVarn_ImportEntries(importer, exportPath.c_str(), 0, 0, &count), c.withPassword);
  }
  EXPECT_EQ(EntryCount(importer), 0u);
  QnVarn_CloseStorage(importer);
  // The file as it was still opens.
  WriteStorageFile(storage);
  QnVarnStorageHandle reopened = 0;
  ASSERT_EQ(Open(kPassword, reopened), kSuccess);
  EXPECT_EQ(EntryCount(reopened), 1u);
  QnVarn_CloseStorage(reopened);
}

// A password far longer than the HMAC block derives the key that HMAC gives it anyway,
// that of its SHA-256 digest: so a storage made with one opens with the other, whichever
// way the derivation runs, and a long password keeps opening the storages it made.
TEST_F(VaultStorageTest, LongPasswordDerivesTheKeyOfItsDigest) {
  // 716800 bytes, against the 64-byte block of HMAC-SHA-256. HMAC hashes any key longer than its
  // block first.
  std::string password(700 * 1024, 'x');
  std::string digest;
  // Tries up to 26 last letters until a digest has no zero byte. The loop ends before the letter
  // is changed again, so password and digest still belong together afterwards.
  for (char last = 'a'; digest.empty() && last <= 'z'; ++last) {
    password.back() = last;
    digest = DigestAsPassword(password);
  }
  ASSERT_FALSE(digest.empty());
  // Both directions are needed: creating and opening could each treat long passwords differently,
  // and one direction alone would exercise the long form in only one of them.
  for (const bool createWithDigest : {false, true}) {
    SCOPED_TRACE(createWithDigest ? "created with the digest" : "created with the password");
    QnVarnStorageHandle handle = 0;
    ASSERT_EQ(QnVarn_CreateStorage(PathOf(L"long.json").c_str(),
                                   (createWithDigest ? digest : password).c_str(),
                                   kFastIterations, &handle),
              kSuccess);
    QnVarn_CloseStorage(handle);
    ASSERT_EQ(Open((createWithDigest ? password : digest).c_str(), handle, L"long.json"), kSuccess);
    QnVarn_CloseStorage(handle);
  }
}

// The cost of a password does not grow with its length: a 700 KB password at 10,000
// iterations takes one derivation's time per step. A derivation that hashed the whole
// password twice per iteration would take about 42.5 s per step, and the test's time
// limit would stop it.
TEST_F(VaultStorageTest, LongPasswordAtAHighWorkFactor) {
  constexpr uint32_t kIterations = 10000;
  std::string password(700 * 1024, 'p');
  password.back() = 'q';
  std::string other = password;
  other.back() = 'r';
  QnVarnStorageHandle handle = 0;
  ASSERT_EQ(QnVarn_CreateStorage(PathOf(L"long.json").c_str(), password.c_str(), kIterations,
                                 &handle),
            kSuccess);
  AddEntry(handle, {{"title", "Kept"}});
  EXPECT_EQ(QnVarn_IsValidMasterPassword(handle, other.c_str()), kWrongPassword);
  ASSERT_EQ(QnVarn_ChangeMasterPassword(handle, password.c_str(), other.c_str()), kSuccess);
  QnVarn_CloseStorage(handle);
  EXPECT_EQ(Open(password.c_str(), handle, L"long.json"), kWrongPassword);
  ASSERT_EQ(Open(other.c_str(), handle, L"long.json"), kSuccess);
  EXPECT_EQ(EntryCount(handle), 1u);
  QnVarn_CloseStorage(handle);
}

TEST_F(VaultStorageTest, MergeTakesInWhatTheFileOnDiskGainedUnderAnotherPassword) {
  // Another holder of the file (here: a copy opened elsewhere) adds an entry and changes
  // the password; the open storage merges it in with that password.
  const QnVarnStorageHandle mine = CreateStorage();
  const std::string local = AddEntry(mine, {{"title", "Local"}});
  // The copy has its own path, so it can be opened while the original is still open. It is made
  // after the local entry is saved, so both files share that entry.
  ASSERT_TRUE(CopyFileW((folder_.path() + L"\\storage.json").c_str(),
                        (folder_.path() + L"\\other.json").c_str(), FALSE));
  QnVarnStorageHandle other = 0;
  ASSERT_EQ(Open(kPassword, other, L"other.json"), kSuccess);
  const std::string remote = AddEntry(other, {{"title", "Remote"}});
  // The password change comes last, so the other file holds both entries and no longer opens with
  // the password that the first handle uses.
  ASSERT_EQ(QnVarn_ChangeMasterPassword(other, kPassword, "their password"), kSuccess);
  QnVarn_CloseStorage(other);
  const std::string theirFile = ReadStorageFile(L"other.json");
  // The other holder's file takes the place of mine on disk (as a sync would bring it).
  WriteStorageFile(theirFile);

  // The password given to the merge is checked against the file on disk, not against the open
  // storage, so only the other holder's password works here.
  EXPECT_EQ(QnVarn_MergeWithPassword(mine, "wrong"), kWrongPassword);
  EXPECT_EQ(QnVarn_MergeWithPassword(mine, ""), kBadArgument);
  ASSERT_EQ(QnVarn_MergeWithPassword(mine, "their password"), kSuccess);
  // The local entry is on both sides and must not be doubled: one shared plus one remote makes 2,
  // not 3.
  EXPECT_EQ(EntryCount(mine), 2u);
  char* entry = nullptr;
  ASSERT_EQ(QnVarn_GetEntry(mine, remote.c_str(), &entry), kSuccess);
  EXPECT_EQ(TakeJson(entry).at("title"), "Remote");
  QnVarn_CloseStorage(mine);
  QnVarnStorageHandle reopened = 0;
  ASSERT_EQ(Open(kPassword, reopened), kSuccess) << "the merged file keeps my password";
  EXPECT_EQ(EntryCount(reopened), 2u);
  QnVarn_CloseStorage(reopened);
}

TEST_F(VaultStorageTest, SecureSettings) {
  const QnVarnStorageHandle handle = CreateStorage();
  char* value = nullptr;
  ASSERT_EQ(QnVarn_GetSecureSetting(handle, "EncryptionToken", &value), kSuccess);
  const std::string token = Take(value);
  // The token is there in a new storage without having been set, and is 64 characters long.
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(QnVarn_GetSecureSetting(handle, "Autolock", &value), kNotFound);
  // A setting that isn't there gives its own code and no string, so absence can't be confused with
  // an empty value.
  EXPECT_EQ(value, nullptr);
  ASSERT_EQ(QnVarn_SetSecureSetting(handle, "Autolock", "10"), kSuccess);
  EXPECT_EQ(QnVarn_SetSecureSetting(handle, "", "10"), kBadArgument);
  QnVarn_CloseStorage(handle);

  QnVarnStorageHandle reopened = 0;
  ASSERT_EQ(Open(kPassword, reopened), kSuccess);
  ASSERT_EQ(QnVarn_GetSecureSetting(reopened, "Autolock", &value), kSuccess);
  EXPECT_EQ(Take(value), "10");
  // The token must survive closing and reopening, and the check on a second storage below shows
  // that it belongs to one storage and isn't a constant.
  ASSERT_EQ(QnVarn_GetSecureSetting(reopened, "EncryptionToken", &value), kSuccess);
  EXPECT_EQ(Take(value), token);
  QnVarn_CloseStorage(reopened);

  const QnVarnStorageHandle another = CreateStorage(L"another.json");
  ASSERT_EQ(QnVarn_GetSecureSetting(another, "EncryptionToken", &value), kSuccess);
  EXPECT_NE(Take(value), token);
  QnVarn_CloseStorage(another);
}

TEST_F(VaultStorageTest, InfoCountsEntriesAndRecoveryTimestampMovesToNow) {
  const QnVarnStorageHandle handle = CreateStorage();
  AddEntry(handle, {{"title", "One"}});
  AddEntry(handle, {{"title", "Two"}});
  char* info = nullptr;
  ASSERT_EQ(QnVarn_GetInfo(handle, &info), kSuccess);
  const Json parsed = TakeJson(info);
  EXPECT_EQ(parsed.at("entryCount"), 2);
  // Read after the information was fetched, so it is an upper limit for the change time. It serves
  // again below as the lower limit for the recovery time.
  const int64_t now = _time64(nullptr);
  EXPECT_LE(parsed.at("created").get<int64_t>(), parsed.at("changed").get<int64_t>());
  EXPECT_LE(parsed.at("changed").get<int64_t>(), now);

  int64_t timestamp = -1;
  ASSERT_EQ(QnVarn_GetRecoveryCreatedTimestamp(handle, &timestamp), kSuccess);
  // The variable held -1 before the call, so 0 was really written by it: a new storage reports 0
  // until the time is first updated.
  EXPECT_EQ(timestamp, 0);
  ASSERT_EQ(QnVarn_UpdateRecoveryCreatedTimestamp(handle), kSuccess);
  ASSERT_EQ(QnVarn_GetRecoveryCreatedTimestamp(handle, &timestamp), kSuccess);
  // Bracketed by clock readings before and after the update, which holds however slow the machine
  // is.
  EXPECT_GE(timestamp, now);
  EXPECT_LE(timestamp, _time64(nullptr));
  QnVarn_CloseStorage(handle);
}

TEST_F(VaultStorageTest, AnalysisNamesWeakReusedAndOldPasswords) {
  const QnVarnStorageHandle handle = CreateStorage();
  const std::string weak = AddEntry(handle, {{"title", "Weak"}, {"password", "password1"}});
  // Both entries share one password that is strong in itself, so they must be listed as reused but
  // not as weak.
  const std::string firstUse = AddEntry(handle, {{"password", "x9$Lq2!vR7#mW4@z"}});
  const std::string secondUse = AddEntry(handle, {{"password", "x9$Lq2!vR7#mW4@z"}});
  const std::string strong = AddEntry(handle, {{"password", "Gh7&kP0!sd9@Lq3#"}});
  // An entry without a password must appear in none of the three lists, though an empty text
  // scores 0 as a password.
  AddEntry(handle, {{"title", "No password"}});
  // An imported entry keeps its time of the last password change.
  const std::wstring import = folder_.path() + L"\\old.json";
  // The time is in seconds since 1970 and lies years back. Entries added through the normal call
  // get no such past time here, so only an import can supply an old password.
  LoggingTest::WriteFileBytes(
      import, R"([{"title":"Old","password":"Zx8!Qw7@Er6#Ty5$","passwordChanged":1500000000}])");
  uint32_t count = 0;
  ASSERT_EQ(QnVarn_ImportEntries(handle, Qn::Utf16ToUtf8(import).c_str(), 0, 0, &count), kSuccess);
  char* entries = nullptr;
  ASSERT_EQ(QnVarn_GetEntryList(handle, &entries), kSuccess);
  // The import reports only a count, so the new id has to be found by title. The lookup throws on
  // a missing key, so it relies on the list giving a title even for entries added without one.
  std::string old;
  for (const auto& entry : TakeJson(entries)) {
    if (entry.at("title") == "Old") old = entry.at("id").get<std::string>();
  }

  char* analysis = nullptr;
  ASSERT_EQ(QnVarn_StorageAnalyze(handle, &analysis), kSuccess);
  const Json parsed = TakeJson(analysis);
  // Comparing whole arrays checks order and absence too: the strong entry, for one, must not turn
  // up anywhere.
  EXPECT_EQ(parsed.at("weak"), Json::array({weak}));
  EXPECT_EQ(parsed.at("reused"), Json::array({firstUse, secondUse}));
  EXPECT_EQ(parsed.at("old"), Json::array({old}));
  QnVarn_CloseStorage(handle);
}

TEST_F(VaultStorageTest, ArgumentsThatAreMissing) {
  QnVarnStorageHandle handle = 0;
  EXPECT_EQ(QnVarn_CreateStorage(nullptr, kPassword, 0, &handle), kBadArgument);
  EXPECT_EQ(QnVarn_CreateStorage(PathOf(L"s.json").c_str(), nullptr, 0, &handle), kBadArgument);
  EXPECT_EQ(QnVarn_CreateStorage(PathOf(L"s.json").c_str(), kPassword, 0, nullptr), kBadArgument);
  // The path is well formed but its folder doesn't exist. That is a file error, not a bad
  // argument, and creating must not report it as a storage that wasn't found.
  EXPECT_EQ(QnVarn_CreateStorage(PathOf(L"no folder\\s.json").c_str(), kPassword,
                                 kFastIterations, &handle),
            kFileError);
  EXPECT_EQ(QnVarn_IsValidStorage(nullptr), kBadArgument);
  handle = CreateStorage();
  EXPECT_EQ(QnVarn_GetEntryList(handle, nullptr), kBadArgument);
  EXPECT_EQ(QnVarn_GetEntry(handle, nullptr, nullptr), kBadArgument);
  EXPECT_EQ(QnVarn_GetRecoveryCreatedTimestamp(handle, nullptr), kBadArgument);
  // Freeing null must be accepted, so callers can release an output without checking whether the
  // call filled it.
  QnVarn_FreeString(nullptr);
  QnVarn_CloseStorage(handle);
}

}  // namespace
}  // namespace VaultTest
