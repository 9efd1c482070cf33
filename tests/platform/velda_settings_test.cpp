// The settings wrapper over the settings stand-in, loaded the way the plug-in loads it.
#include "platform/velda_settings.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/delay_load_manager.h"
#include "platform/encoding.h"
#include "platform/path_helpers.h"
#include "tests/support/scoped_test_key.h"

namespace {

using CounterFn = int32_t (*)();

class VeldaSettings : public ::testing::Test {
 protected:
  VeldaSettings()
      : namespace_(UniqueName(L"varn_velda")),
        nsRoot_(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillon\\RB\\" + namespace_),
        store_(HKEY_CURRENT_USER, L"Software\\Quillon\\OrbVeldaStandin\\" + namespace_),
        location_(HKEY_LOCAL_MACHINE, Qn::DelayLoadKeyPath(namespace_), L"qn_orb_velda_32.dll",
                  Qn::JoinPath(ExeDirectory(), L"qn_orb_velda_32.dll")) {}

  void SetUp() override {
    Qn::DelayLoadResult result{};
    ASSERT_EQ(Qn::CallDelayLoadInitializer(namespace_.c_str(), &OrbVelda_DelayLoadInitialize,
                                           &result),
              0)
        << result.dllName;
    module_ = GetModuleHandleW(L"qn_orb_velda_32.dll");
    ASSERT_NE(module_, nullptr);
  }

  int32_t Counter(const char* name) const {
    auto fn = reinterpret_cast<CounterFn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
    return fn != nullptr ? fn() : -999;
  }
  void SetBool(const wchar_t* key, DWORD value) const {
    store_.SetRaw(L"", key, REG_DWORD, &value, sizeof(value));
  }
  void Delete(const wchar_t* key) const {
    HKEY handle = nullptr;
    RegOpenKeyExW(HKEY_CURRENT_USER, store_.path().c_str(), 0, KEY_SET_VALUE, &handle);
    RegDeleteValueW(handle, key);
    RegCloseKey(handle);
  }

  std::wstring namespace_;
  ScopedTestKey nsRoot_;
  ScopedTestKey store_;
  ScopedRegistryValue location_;
  HMODULE module_ = nullptr;
};

TEST_F(VeldaSettings, OpenSettingsChoosesThePlainOrTheExtendedOpen) {
  const int32_t before = Counter("OrbVeldaStandin_OpenHandles");
  {
    auto plain = OrbVelda::OpenSettings(namespace_, L"S-1-5-18", L"QnVarnApiPlugin", 0);
    EXPECT_NE(plain->handle, nullptr);
    EXPECT_EQ(plain->error, 0);
    EXPECT_EQ(Counter("OrbVeldaStandin_LastOpenWasExtended"), 0);
    auto extended = OrbVelda::OpenSettings(namespace_, L"", L"QnVarnApiPlugin", 1);
    EXPECT_NE(extended->handle, nullptr);
    EXPECT_EQ(Counter("OrbVeldaStandin_LastOpenWasExtended"), 1);
    EXPECT_EQ(Counter("OrbVeldaStandin_LastOpenFlags"), 1);
    EXPECT_EQ(Counter("OrbVeldaStandin_OpenHandles"), before + 2);
  }
  EXPECT_EQ(Counter("OrbVeldaStandin_OpenHandles"), before) << "each handle closed once";
}

TEST_F(VeldaSettings, AFailedOpenYieldsAnObjectThatClosesNothing) {
  const int32_t before = Counter("OrbVeldaStandin_OpenHandles");
  {
    // The stand-in refuses a namespace that is no valid key name.
    auto settings = OrbVelda::OpenSettings(L"bad\\namespace", L"", L"QnVarnApiPlugin", 1);
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->handle, nullptr);
    EXPECT_NE(settings->error, 0);
    // Reads on the failed handle report an error and give the default.
    int32_t error = 0;
    EXPECT_EQ(OrbVelda::GetSettingString(settings->handle, L"k", L"fallback", &error),
              L"fallback");
    EXPECT_NE(error, 0);
  }
  EXPECT_EQ(Counter("OrbVeldaStandin_OpenHandles"), before);
  EXPECT_EQ(Counter("OrbVeldaStandin_OutstandingStrings"), 0);
}

TEST_F(VeldaSettings, GetSettingStringReturnsTheValueOrTheDefaultAndGivesTextBack) {
  store_.SetString(L"", L"windows.user.profile.uuid", L"0123-abcd");
  auto settings = OrbVelda::OpenSettings(namespace_, L"", L"QnVarnApiPlugin", 1);
  int32_t error = -1;
  EXPECT_EQ(OrbVelda::GetSettingString(settings->handle, L"windows.user.profile.uuid", L"", &error),
            L"0123-abcd");
  EXPECT_EQ(error, 0);
  EXPECT_EQ(OrbVelda::GetSettingString(settings->handle, L"missing.key", L"dflt", &error), L"dflt");
  EXPECT_EQ(error, OrbVeldaError_NotFound);
  SetBool(L"a.bool", 1);
  EXPECT_EQ(OrbVelda::GetSettingString(settings->handle, L"a.bool", L"dflt", &error), L"dflt");
  EXPECT_NE(error, 0);
  // The stand-in hands out a text on every path; every one was given back.
  EXPECT_EQ(Counter("OrbVeldaStandin_OutstandingStrings"), 0);
}

TEST_F(VeldaSettings, StandInReadsBooleansAndUtf8Text) {
  auto settings = OrbVelda::OpenSettings(namespace_, L"", L"QnVarnApiPlugin", 0);
  int32_t error = -1;
  EXPECT_TRUE(OrbVelda_GetBool(settings->handle, L"status.windows.varn.sync.activated", true,
                               &error));
  EXPECT_EQ(error, 10);
  EXPECT_FALSE(OrbVelda_GetBool(settings->handle, L"status.windows.varn.sync.activated", false,
                                &error));
  SetBool(L"status.windows.varn.sync.activated", 1);
  EXPECT_TRUE(OrbVelda_GetBool(settings->handle, L"status.windows.varn.sync.activated", false,
                               &error));
  EXPECT_EQ(error, 0);

  store_.SetString(L"", L"common.varn.varn_base_url", L"https://sync.example/\u00E4");
  char* url = OrbVelda_GetStringUtf8(settings->handle, L"common.varn.varn_base_url", "", nullptr);
  ASSERT_NE(url, nullptr);
  EXPECT_STREQ(url, "https://sync.example/\xC3\xA4");
  OrbVelda_FreeString(url);
  char* fallback = OrbVelda_GetStringUtf8(settings->handle, L"missing", "dflt", nullptr);
  EXPECT_STREQ(fallback, "dflt");
  OrbVelda_FreeString(fallback);
  EXPECT_STREQ(Qn::Utf16ToUtf8(OrbVelda_ErrorAsString(10)).c_str(), "Setting not found");
}

// Records change callbacks; wakes a waiter for each.
struct Recorder {
  struct Call {
    std::wstring key;
    int32_t type;
    int value;  // the first byte for booleans, -1 otherwise
    DWORD thread;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Call> calls;

  static void __stdcall OnChange(const wchar_t* key, int32_t type, const void* value,
                                 void* userData) {
    auto* self = static_cast<Recorder*>(userData);
    std::lock_guard<std::mutex> guard(self->lock);
    self->calls.push_back({key, type,
                           type == 5 && value ? *static_cast<const uint8_t*>(value) : -1,
                           GetCurrentThreadId()});
    self->changed.notify_all();
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return calls.size() >= count; });
  }
};

TEST_F(VeldaSettings, SubscriptionCallsBackOnALibraryThreadForEveryChange) {
  auto settings = OrbVelda::OpenSettings(namespace_, L"", L"QnVarnApiPlugin", 0);
  const wchar_t* key = L"status.windows.varn.sync.activated";
  Recorder watched;
  Recorder sentinel;
  ASSERT_EQ(OrbVelda_Subscribe(settings->handle, key, &Recorder::OnChange, &watched), 0);
  ASSERT_EQ(OrbVelda_Subscribe(settings->handle, key, &Recorder::OnChange, &sentinel), 0);

  SetBool(key, 1);
  ASSERT_TRUE(watched.WaitFor(1));
  SetBool(key, 0);
  ASSERT_TRUE(watched.WaitFor(2));
  Delete(key);
  ASSERT_TRUE(watched.WaitFor(3));
  {
    std::lock_guard<std::mutex> guard(watched.lock);
    EXPECT_EQ(watched.calls[0].type, 5);
    EXPECT_EQ(watched.calls[0].value, 1);
    EXPECT_EQ(watched.calls[1].value, 0);
    EXPECT_EQ(watched.calls[2].type, 0) << "deleted";
    EXPECT_EQ(watched.calls[0].key, key);
    EXPECT_NE(watched.calls[0].thread, GetCurrentThreadId());
  }

  // After Unsubscribe no callback follows: the sentinel on the same handle, dispatched
  // in the same pass, proves the change was seen.
  ASSERT_TRUE(sentinel.WaitFor(3)) << sentinel.calls.size();
  OrbVelda_Unsubscribe(settings->handle, key, &Recorder::OnChange, &watched);
  SetBool(key, 1);
  ASSERT_TRUE(sentinel.WaitFor(4));
  std::lock_guard<std::mutex> guard(watched.lock);
  EXPECT_EQ(watched.calls.size(), 3u);
}

// A subscriber that unsubscribes from inside its first callback.
struct OneShot {
  OrbVeldaHandle handle;
  int calls = 0;
  static void __stdcall OnChange(const wchar_t* key, int32_t, const void*, void* userData) {
    auto* self = static_cast<OneShot*>(userData);
    ++self->calls;
    OrbVelda_Unsubscribe(self->handle, key, &OneShot::OnChange, self);
    // Closing the handle from its own callback is refused rather than deadlocking.
    EXPECT_NE(OrbVelda_CloseHandle(self->handle), 0);
  }
};

TEST_F(VeldaSettings, CallbackMayUnsubscribeItself) {
  auto settings = OrbVelda::OpenSettings(namespace_, L"", L"QnVarnApiPlugin", 0);
  const wchar_t* key = L"status.windows.varn.sync.activated";
  OneShot oneShot{settings->handle};
  Recorder sentinel;
  ASSERT_EQ(OrbVelda_Subscribe(settings->handle, key, &OneShot::OnChange, &oneShot), 0);
  ASSERT_EQ(OrbVelda_Subscribe(settings->handle, key, &Recorder::OnChange, &sentinel), 0);
  SetBool(key, 1);
  ASSERT_TRUE(sentinel.WaitFor(1));
  SetBool(key, 0);
  ASSERT_TRUE(sentinel.WaitFor(2));
  EXPECT_EQ(oneShot.calls, 1);
  EXPECT_EQ(OrbVelda_Unsubscribe(settings->handle, key, &OneShot::OnChange, &oneShot),
            OrbVeldaError_NotFound);
}

}  // namespace
