// The account stand-in on its own: the record set from outside the process, the error
// switches and the notifications from its own thread.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "product/qn_orb_client_auth_32.h"
#include "tests/support/scoped_test_key.h"

namespace {

// The stand-in's test exports (cdecl), which its import library does not carry.
template <typename Fn>
Fn StandinExport(const char* name) {
  // GetModuleHandleW only finds a DLL that is already loaded and takes no reference on it. A name
  // that is not exported comes back as null, so callers check before calling; the step through
  // void* keeps the cast from FARPROC free of function-type warnings.
  return reinterpret_cast<Fn>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"qn_orb_client_auth_32.dll"), name)));
}
// The -999 for an absent export cannot pass for a count: a later check against a baseline plus one
// compares -999 with -998 and fails, instead of the test calling a null pointer.
int32_t Counter(const char* name) {
  auto fn = StandinExport<int32_t (*)()>(name);
  return fn != nullptr ? fn() : -999;
}
int32_t OrbClientAuthStandin_OpenHandles() { return Counter("OrbClientAuthStandin_OpenHandles"); }
int32_t OrbClientAuthStandin_Subscriptions() {
  return Counter("OrbClientAuthStandin_Subscriptions");
}
int32_t OrbClientAuthStandin_OutstandingRecords() {
  return Counter("OrbClientAuthStandin_OutstandingRecords");
}
// The result is the name's length without its terminator, 8 for "AuthTest"; an absent export gives
// 0.
uint32_t OrbClientAuthStandin_LastApplicationName(char* buffer, uint32_t size) {
  auto fn = StandinExport<uint32_t (*)(char*, uint32_t)>("OrbClientAuthStandin_LastApplicationName");
  return fn != nullptr ? fn(buffer, size) : 0;
}

constexpr wchar_t kService[] = L"password_management";
constexpr wchar_t kInterface[] = L"api";

void __stdcall Ignore(uint32_t, uint32_t, uint32_t, void*) {}

class AuthStandin : public ::testing::Test {
 protected:
  AuthStandin()
      : namespace_(UniqueName(L"varn_auth")),
        store_(HKEY_CURRENT_USER, L"Software\\Quillon\\OrbClientAuthStandin\\" + namespace_) {}

  void SetNumber(const wchar_t* name, DWORD value) const {
    store_.SetRaw(L"", name, REG_DWORD, &value, sizeof(value));
  }
  // Builds the REG_MULTI_SZ layout: each string with its terminator, then one more to end the
  // list. {L"a", L"bc"} becomes a, 0, b, c, 0, 0: six characters, 12 bytes. An empty string among
  // them would read as the end of the list.
  void SetPairs(const wchar_t* name, const std::vector<std::wstring>& strings) const {
    std::wstring joined;
    for (const auto& s : strings) joined += s + L'\0';
    joined += L'\0';
    store_.SetRaw(L"", name, REG_MULTI_SZ, joined.data(),
                  static_cast<DWORD>(joined.size() * sizeof(wchar_t)));
  }
  // Null buffers make this a pure existence test, whatever the value's type.
  bool HasValue(const wchar_t* name) const {
    return RegGetValueW(HKEY_CURRENT_USER, store_.path().c_str(), name, RRF_RT_ANY, nullptr,
                        nullptr, nullptr) == ERROR_SUCCESS;
  }
  // Clears the record before the call, so one fetched earlier must be freed first or its pointers
  // are lost. The size has to be filled in, since the call checks it.
  int32_t Fetch(ServiceInfo& info, const wchar_t* service = kService) const {
    info = ServiceInfo{};
    info.size = sizeof(ServiceInfo);
    return OrbClientAuth_GetApiServiceInfo(namespace_.c_str(), 0, service, kInterface, &info);
  }

  // Must stay declared before store_, whose initializer builds the key path from it.
  std::wstring namespace_;
  ScopedTestKey store_;
};

TEST_F(AuthStandin, ServiceInfoCarriesTheRecordSetFromOutside) {
  ServiceInfo info{};
  EXPECT_EQ(Fetch(info), 6) << "no record stored yet";
  store_.SetString(L"", L"BaseUrl", L"https://sync.example/\u00E4");
  // The three strings cover a plain pair, a value that itself contains '=', and a string without
  // '=', which comes back as a name with an empty value.
  SetPairs(L"FirstPairs", {L"client=varn", L"token=a=b", L"flag"});
  SetPairs(L"SecondPairs", {L"region=eu"});

  ASSERT_EQ(Fetch(info), 0);
  EXPECT_STREQ(info.baseUrl, L"https://sync.example/\u00E4");
  ASSERT_EQ(info.firstCount, 3u);
  EXPECT_STREQ(info.first[0].name, L"client");
  EXPECT_STREQ(info.first[0].value, L"varn");
  EXPECT_STREQ(info.first[1].name, L"token");
  EXPECT_STREQ(info.first[1].value, L"a=b") << "split at the first '='";
  EXPECT_STREQ(info.first[2].name, L"flag");
  EXPECT_STREQ(info.first[2].value, L"");
  ASSERT_EQ(info.secondCount, 1u);
  EXPECT_STREQ(info.second[0].name, L"region");
  EXPECT_STREQ(info.second[0].value, L"eu");
  // Compared with 1 and not with a baseline, so a record left unfreed by another test in this
  // process would break it.
  EXPECT_EQ(OrbClientAuthStandin_OutstandingRecords(), 1);
  EXPECT_EQ(OrbClientAuth_FreeServiceInfo(&info), 0);
  EXPECT_EQ(OrbClientAuthStandin_OutstandingRecords(), 0);
  // Freeing also clears the caller's record, which is how a second call can tell that nothing is
  // left to give back.
  EXPECT_EQ(info.baseUrl, nullptr);
  EXPECT_EQ(info.firstCount, 0u);
  EXPECT_NE(OrbClientAuth_FreeServiceInfo(&info), 0) << "given back once";

  EXPECT_EQ(Fetch(info, L"other_service"), 8);
  // Calls the export directly because Fetch would put the right size back.
  info.size = 24;
  EXPECT_EQ(OrbClientAuth_GetApiServiceInfo(namespace_.c_str(), 0, kService, kInterface, &info), 1);
}

TEST_F(AuthStandin, ErrorSwitchesAnswerTheirCallUntilRemoved) {
  store_.SetString(L"", L"BaseUrl", L"https://sync.example");
  ServiceInfo info{};
  // The number stored is the very result the call returns; 0 switches it off again just as a
  // missing value does.
  SetNumber(L"Error", 5);
  EXPECT_EQ(Fetch(info), 5);
  SetNumber(L"Error", 0);
  ASSERT_EQ(Fetch(info), 0);
  OrbClientAuth_FreeServiceInfo(&info);

  // Handles are counted against this baseline, so the checks hold whatever was open before.
  const int32_t handles = OrbClientAuthStandin_OpenHandles();
  OrbClientAuthHandle handle = 0;
  SetNumber(L"InitializeError", 4);
  EXPECT_EQ(OrbClientAuth_Initialize("AuthTest", namespace_.c_str(), &handle), 4);
  EXPECT_EQ(handle, 0u);
  SetNumber(L"InitializeError", 0);
  ASSERT_EQ(OrbClientAuth_Initialize("AuthTest", namespace_.c_str(), &handle), 0);
  EXPECT_NE(handle, 0u);
  EXPECT_EQ(OrbClientAuthStandin_OpenHandles(), handles + 1);
  char name[16] = {};
  EXPECT_EQ(OrbClientAuthStandin_LastApplicationName(name, sizeof(name)), 8u);
  EXPECT_STREQ(name, "AuthTest");

  OrbClientAuthNotificationCallback callback = &Ignore;
  SetNumber(L"SubscribeError", 9);
  EXPECT_EQ(OrbClientAuth_SubscribeNotifications(handle, 0, callback, nullptr), 9);
  // A failed subscription leaves the client itself intact: it still ends normally and its handle
  // leaves the count.
  EXPECT_EQ(OrbClientAuth_Uninitialize(handle), 0);
  EXPECT_EQ(OrbClientAuthStandin_OpenHandles(), handles);
  EXPECT_EQ(OrbClientAuth_Uninitialize(handle), 2) << "unknown handle";
  // A backslash would add a level to the registry path built from the namespace.
  EXPECT_EQ(OrbClientAuth_Initialize("AuthTest", L"bad\\namespace", &handle), 1);
}

// Records notifications; wakes a waiter for each.
struct Recorder {
  struct Call {
    uint32_t flags;
    DWORD thread;
  };
  std::mutex lock;
  std::condition_variable changed;
  std::vector<Call> calls;

  static void __stdcall OnNotification(uint32_t, uint32_t flags, uint32_t, void* userData) {
    auto* self = static_cast<Recorder*>(userData);
    std::lock_guard guard(self->lock);
    self->calls.push_back({flags, GetCurrentThreadId()});
    self->changed.notify_all();
  }
  // Counts from the start, not from the call: WaitFor(2) returns at once if two notifications have
  // already come. False means 20 seconds went by.
  bool WaitFor(size_t count) {
    std::unique_lock guard(lock);
    return changed.wait_for(guard, std::chrono::seconds(20), [&] { return calls.size() >= count; });
  }
  size_t Count() {
    std::lock_guard guard(lock);
    return calls.size();
  }
};

// Ends a client (and its subscriptions) on every path out of a test, so that no
// notification reaches a recorder that has gone.
struct ClientGuard {
  // 0 means there is nothing to end; a test that ends the client itself sets it to 0 first.
  OrbClientAuthHandle handle = 0;
  ~ClientGuard() {
    if (handle == 0) return;
    OrbClientAuth_UnsubscribeNotifications(handle, 0);
    OrbClientAuth_Uninitialize(handle);
  }
};

TEST_F(AuthStandin, NotifiesRecordChangesAndRequestedFlagsFromItsOwnThread) {
  Recorder watchedCalls;
  Recorder sentinelCalls;
  // Declared after the recorders, so the guards are destroyed first and the callbacks stop while
  // their recorders still exist.
  ClientGuard watched;
  ClientGuard sentinel;
  ASSERT_EQ(OrbClientAuth_Initialize("AuthTest", namespace_.c_str(), &watched.handle), 0);
  const int32_t subscriptions = OrbClientAuthStandin_Subscriptions();
  ASSERT_EQ(OrbClientAuth_SubscribeNotifications(watched.handle, 0, &Recorder::OnNotification,
                                                 &watchedCalls),
            0);
  EXPECT_EQ(OrbClientAuthStandin_Subscriptions(), subscriptions + 1);

  store_.SetString(L"", L"BaseUrl", L"https://sync.example");
  // Waiting here before the next write keeps the two changes apart, so that calls[0] and calls[1]
  // each belong to a known cause.
  ASSERT_TRUE(watchedCalls.WaitFor(1));
  SetNumber(L"Notify", 0x01);
  ASSERT_TRUE(watchedCalls.WaitFor(2));
  {
    std::lock_guard guard(watchedCalls.lock);
    EXPECT_EQ(watchedCalls.calls[0].flags, kOrbClientAuthServiceInfoChanged);
    EXPECT_EQ(watchedCalls.calls[1].flags, 0x01u) << "record unchanged: only the flags asked for";
    EXPECT_NE(watchedCalls.calls[0].thread, GetCurrentThreadId());
  }
  // The value may still be there when the callback has already run, so its removal is polled for
  // up to 2000 times 10 ms, 20 seconds.
  for (int i = 0; i < 2000 && HasValue(L"Notify"); ++i) Sleep(10);
  EXPECT_FALSE(HasValue(L"Notify")) << "a requested notification is taken away once sent";

  // After unsubscribing nothing follows: a second client sees the next change, and once
  // the first client's thread has ended its count is still the same.
  ASSERT_EQ(OrbClientAuth_Initialize("AuthTest", namespace_.c_str(), &sentinel.handle), 0);
  ASSERT_EQ(OrbClientAuth_SubscribeNotifications(sentinel.handle, 0, &Recorder::OnNotification,
                                                 &sentinelCalls),
            0);
  EXPECT_EQ(OrbClientAuth_UnsubscribeNotifications(watched.handle, 0), 0);
  // Still one above the baseline: the sentinel's subscription came and the watched one went.
  EXPECT_EQ(OrbClientAuthStandin_Subscriptions(), subscriptions + 1);
  SetNumber(L"Error", 3);
  ASSERT_TRUE(sentinelCalls.WaitFor(1));
  // The exchange passes the handle on and leaves 0 in the guard, whose destructor would otherwise
  // end the client a second time.
  EXPECT_EQ(OrbClientAuth_Uninitialize(std::exchange(watched.handle, 0)), 0);
  EXPECT_EQ(watchedCalls.Count(), 2u);
  EXPECT_EQ(OrbClientAuth_Uninitialize(std::exchange(sentinel.handle, 0)), 0);
  EXPECT_EQ(OrbClientAuthStandin_Subscriptions(), subscriptions);
}

// Tries to end its own client from the notification.
struct SelfUninitializer {
  OrbClientAuthHandle handle = 0;
  std::mutex lock;
  std::condition_variable done;
  // -1 marks that no notification has come yet; the waiting test takes any other value as the
  // answer.
  int32_t result = -1;
  static void __stdcall OnNotification(uint32_t, uint32_t, uint32_t, void* userData) {
    auto* self = static_cast<SelfUninitializer*>(userData);
    // Called before the lock is taken, so the mutex is not held while the library runs.
    const int32_t result = OrbClientAuth_Uninitialize(self->handle);
    std::lock_guard guard(self->lock);
    self->result = result;
    self->done.notify_all();
  }
};

TEST_F(AuthStandin, EndingAClientFromItsOwnNotificationIsRefused) {
  SelfUninitializer self;
  ASSERT_EQ(OrbClientAuth_Initialize("AuthTest", namespace_.c_str(), &self.handle), 0);
  // The guard holds a copy, so zeroing it at the end leaves self.handle as the callback reads it.
  ClientGuard client{self.handle};
  ASSERT_EQ(OrbClientAuth_SubscribeNotifications(self.handle, 0, &SelfUninitializer::OnNotification,
                                                 &self),
            0);
  SetNumber(L"Notify", 0x20);
  {
    std::unique_lock guard(self.lock);
    ASSERT_TRUE(self.done.wait_for(guard, std::chrono::seconds(20), [&] { return self.result != -1; }));
  }
  EXPECT_NE(self.result, 0);
  // The refused call changed nothing: the client can still be unsubscribed and ended from this
  // thread.
  EXPECT_EQ(OrbClientAuth_UnsubscribeNotifications(self.handle, 0), 0);
  EXPECT_EQ(OrbClientAuth_Uninitialize(std::exchange(client.handle, 0)), 0);
}

}  // namespace
