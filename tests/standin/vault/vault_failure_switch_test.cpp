// The failure switch: a REG_DWORD named after an export, under the key set through the
// library's seam, makes that export answer the code until it is cleared; other exports
// and other keys are not affected, and a key set takes effect at the next call. A REG_SZ
// for QnVarn_GetEntry is the text it answers.
#include <gtest/gtest.h>

#include "standin/vault/test_seams.h"
#include "tests/standin/vault/vault_test_support.h"

namespace VaultTest {
namespace {

class VaultFailureSwitchTest : public VaultFixture {};

TEST_F(VaultFailureSwitchTest, NamedFunctionAnswersTheChosenCodeWhileSet) {
  const QnVarnStorageHandle handle = CreateStorage();
  const std::string id = AddEntry(handle, {{"title", "A"}});
  constexpr DWORD kChosen = 16;

  SetFailure(L"QnVarn_GetEntry", kChosen);
  char* entry = nullptr;
  EXPECT_EQ(QnVarn_GetEntry(handle, id.c_str(), &entry), kChosen);
  EXPECT_EQ(entry, nullptr);
  char* list = nullptr;
  EXPECT_EQ(QnVarn_GetEntryList(handle, &list), kSuccess) << "other functions work";
  Take(list);

  SetFailure(L"QnVarn_GetSyncCode", kAcceptedLater + 1);
  EXPECT_EQ(QnVarn_GetSyncCode(handle, nullptr, nullptr), kAcceptedLater + 1)
      << "answered before any argument is looked at";
  SetFailure(L"QnVarn_IsValidStorage", kDamagedFile);
  EXPECT_EQ(QnVarn_IsValidStorage(PathOf(L"storage.json").c_str()), kDamagedFile);
  SetFailure(L"QnVarn_CreateStorage", kFileError);
  QnVarnStorageHandle created = 0;
  EXPECT_EQ(QnVarn_CreateStorage(PathOf(L"new.json").c_str(), kPassword, kFastIterations, &created),
            kFileError);
  EXPECT_EQ(created, 0u);

  SetFailure(L"QnVarn_GetEntry", 0);
  ASSERT_EQ(QnVarn_GetEntry(handle, id.c_str(), &entry), kSuccess);
  Take(entry);
  QnVarn_CloseStorage(handle);
}

TEST_F(VaultFailureSwitchTest, OnlyTheNamedKeyCounts) {
  const QnVarnStorageHandle handle = CreateStorage();
  ScopedTestKey otherKey(HKEY_CURRENT_USER,
                         L"Software\\Quillon\\VarnlibStandin\\" + UniqueName(L"Other"));
  const DWORD code = kNotFound;
  otherKey.SetRaw(L"", L"QnVarn_GetInfo", REG_DWORD, &code, sizeof(code));
  char* info = nullptr;
  ASSERT_EQ(QnVarn_GetInfo(handle, &info), kSuccess);
  Take(info);
  ASSERT_TRUE(QnVarnStandinSetFailureKey(otherKey.path().c_str()));
  EXPECT_EQ(QnVarn_GetInfo(handle, &info), kNotFound);
  // A value of another type leaves the function working.
  failureKey_.SetText(L"QnVarn_GetInfo", L"7");
  ASSERT_TRUE(QnVarnStandinSetFailureKey(failureKey_.path().c_str()));
  ASSERT_EQ(QnVarn_GetInfo(handle, &info), kSuccess);
  Take(info);
  QnVarn_CloseStorage(handle);
}

TEST_F(VaultFailureSwitchTest, TextForGetEntryStandsInForTheEntry) {
  const QnVarnStorageHandle handle = CreateStorage();
  const std::string id = AddEntry(handle, {{"title", "A"}});
  failureKey_.SetText(L"QnVarn_GetEntry", L"not an entry \u00e9");
  char* entry = nullptr;
  ASSERT_EQ(QnVarn_GetEntry(handle, "no such id", &entry), kSuccess);
  EXPECT_EQ(Take(entry), "not an entry \xc3\xa9");  // UTF-8
  // A code set as well wins: it is asked first.
  SetFailure(L"QnVarn_GetEntry", kNotFound);
  entry = nullptr;
  EXPECT_EQ(QnVarn_GetEntry(handle, id.c_str(), &entry), kNotFound);
  EXPECT_EQ(entry, nullptr);
  QnVarn_CloseStorage(handle);
}

// A null or empty key names the default key again: the test's key, read and cached a
// moment before, counts no more, and counts again once it is set again.
TEST_F(VaultFailureSwitchTest, NullOrEmptyKeyLeavesTheKeySetBefore) {
  const QnVarnStorageHandle handle = CreateStorage();
  const auto info = [&] {
    char* text = nullptr;
    const QnVarnResult code = QnVarn_GetInfo(handle, &text);
    Take(text);
    return code;
  };
  SetFailure(L"QnVarn_GetInfo", kNotFound);
  for (const wchar_t* key : {static_cast<const wchar_t*>(nullptr), L""}) {
    SCOPED_TRACE(key == nullptr ? "null" : "empty");
    ASSERT_EQ(info(), kNotFound);
    ASSERT_TRUE(QnVarnStandinSetFailureKey(key));
    EXPECT_EQ(info(), kSuccess);
    ASSERT_TRUE(QnVarnStandinSetFailureKey(failureKey_.path().c_str()));
    EXPECT_EQ(info(), kNotFound);
  }
  QnVarn_CloseStorage(handle);
}

// The switch's values are kept between calls and read again when the registry reports a
// change: a key created (with its parent) after the first call, a value set, changed and
// deleted, the key deleted and made again, each take effect at the very next call.
TEST_F(VaultFailureSwitchTest, EveryChangeOfTheKeyTakesEffectAtTheNextCall) {
  const QnVarnStorageHandle handle = CreateStorage();
  const std::wstring parent = L"Software\\Quillon\\VarnlibStandin\\" + UniqueName(L"Later");
  const std::wstring path = parent + L"\\Switch";
  const auto info = [&] {
    char* text = nullptr;
    const QnVarnResult code = QnVarn_GetInfo(handle, &text);
    Take(text);
    return code;
  };
  const auto set = [&](DWORD code) {
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, path.c_str(), L"QnVarn_GetInfo", REG_DWORD,
                              &code, sizeof(code)),
              ERROR_SUCCESS);
  };
  ASSERT_TRUE(QnVarnStandinSetFailureKey(path.c_str()));
  EXPECT_EQ(info(), kSuccess) << "neither the key nor its parent exists";
  {
    ScopedTestKey later(HKEY_CURRENT_USER, path);
    EXPECT_EQ(info(), kSuccess) << "the key exists without a value";
    set(kNotFound);
    EXPECT_EQ(info(), kNotFound);
    set(kFileError);
    EXPECT_EQ(info(), kFileError);
    ASSERT_EQ(RegDeleteKeyValueW(HKEY_CURRENT_USER, path.c_str(), L"QnVarn_GetInfo"),
              ERROR_SUCCESS);
    EXPECT_EQ(info(), kSuccess);
    set(kDamagedFile);
    EXPECT_EQ(info(), kDamagedFile);
  }
  EXPECT_EQ(info(), kSuccess) << "the key was deleted with its value";
  {
    ScopedTestKey again(HKEY_CURRENT_USER, path);
    set(kBadArgument);
    EXPECT_EQ(info(), kBadArgument);
  }
  EXPECT_EQ(info(), kSuccess);
  RegDeleteTreeW(HKEY_CURRENT_USER, parent.c_str());
  RegDeleteKeyW(HKEY_CURRENT_USER, parent.c_str());
  QnVarn_CloseStorage(handle);
}

}  // namespace
}  // namespace VaultTest
