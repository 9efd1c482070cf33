// Callbacks through the exports: notify events of changes on the library's own thread,
// detaching (null and a new context) and closing while a callback runs, a callback that
// calls back into the library, synchronisation through the endpoint, and the two
// sync-code completions arriving once each, also for a storage closed meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "tests/standin/vault/vault_test_support.h"

namespace VaultTest {
namespace {

using namespace std::chrono_literals;

// Drives the library's exported functions and checks what comes back through function pointers.
// Each test registers a callback with a local recorder as its context, makes a change, and waits
// on the recorder until the library's callback thread has reported. Recorders are written on that
// thread and read on the test's, so they use a mutex, promises or atomics. To show that something
// did not arrive, or arrived once, a test first calls Drain, which queues a marker behind earlier
// work. The limit here bounds every wait for something that should happen.
constexpr auto kLimit = 20s;

// Counts completions per context; the context stays alive for the whole test.
struct Completions {
  // Guards the fields below, which the callback thread writes while the test thread waits.
  std::mutex mutex;
  std::condition_variable changed;
  int ready = 0;
  int entered = 0;
  std::string code;
  uint32_t number = 0;
  QnVarnResult result = 0xFFFFFFFF;
  DWORD thread = 0;

  static void __stdcall Ready(void* context, const char* code, int32_t number,
                              QnVarnResult result) {
    auto* self = static_cast<Completions*>(context);
    std::lock_guard lock(self->mutex);
    ++self->ready;
    // A null code is stored as an empty string, so tests cannot tell the two apart.
    self->code = code != nullptr ? code : "";
    self->number = static_cast<uint32_t>(number);
    self->result = result;
    self->thread = GetCurrentThreadId();
    // Notifying while the lock is held keeps the object alive for this call: a waiter must take
    // the mutex before it can return and destroy its recorder.
    self->changed.notify_all();
  }
  static void __stdcall Entered(void* context, QnVarnResult result) {
    auto* self = static_cast<Completions*>(context);
    std::lock_guard lock(self->mutex);
    ++self->entered;
    self->result = result;
    self->thread = GetCurrentThreadId();
    self->changed.notify_all();
  }
  bool WaitReady(int count) {
    std::unique_lock lock(mutex);
    // Returns at once if the completion has already come, and false at the limit. More completions
    // than asked for also pass, so tests for "once" compare the counter again after Drain.
    return changed.wait_for(lock, kLimit, [&] { return ready >= count; });
  }
  bool WaitEntered(int count) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, kLimit, [&] { return entered >= count; });
  }
};

// Waits until the library's callback thread has run everything queued so far: a
// sync-code completion posted now arrives after all earlier jobs (of any storage).
void Drain(QnVarnStorageHandle handle) {
  Completions marker;
  ASSERT_EQ(QnVarn_GetSyncCode(handle, &Completions::Ready, &marker), kAcceptedLater);
  ASSERT_TRUE(marker.WaitReady(1));
}

// Gives each test one open storage. A test that closes it must put a live handle back into
// handle_, since Drain and TearDown use whatever is there.
class VaultCallbacksTest : public VaultFixture {
 protected:
  void SetUp() override { handle_ = CreateStorage(); }
  void TearDown() override { QnVarn_CloseStorage(handle_); }
  QnVarnStorageHandle handle_ = 0;
};

// Swaps the context from first to second and then to no callback, with one entry change made in
// each phase, so that every change has one recorder it may reach, or none.
TEST_F(VaultCallbacksTest, ChangesAreReportedToTheCurrentContextOnly) {
  EventRecorder first;
  EventRecorder second;
  ASSERT_EQ(QnVarn_SetNotifyCallback(handle_, &EventRecorder::Callback, &first), kSuccess);
  const std::string id = AddEntry(handle_, {{"title", "A"}});
  ASSERT_EQ(QnVarn_SetSecureSetting(handle_, "Autolock", "5"), kSuccess);
  // The setting was changed after the entry, so its event comes second; once it is here the entry
  // event can be counted without another wait.
  ASSERT_TRUE(first.WaitFor(kEventSecureSettingChanged));
  EXPECT_EQ(first.Count(kEventEntriesChanged), 1u);

  ASSERT_EQ(QnVarn_SetNotifyCallback(handle_, &EventRecorder::Callback, &second), kSuccess);
  ASSERT_EQ(QnVarn_DeleteEntry(handle_, id.c_str()), kSuccess);
  ASSERT_TRUE(second.WaitFor(kEventEntriesChanged));
  ASSERT_EQ(QnVarn_ChangeMasterPassword(handle_, kPassword, "next"), kSuccess);
  ASSERT_TRUE(second.WaitFor(kEventMasterPasswordChanged));

  // A null function detaches even though a context is still passed.
  ASSERT_EQ(QnVarn_SetNotifyCallback(handle_, nullptr, &second), kSuccess);
  AddEntry(handle_, {{"title", "B"}});
  // Without this the counts below could be read before a wrongly delivered event for "B" had run.
  // First keeps its one event from adding "A", second its one from the delete.
  Drain(handle_);
  EXPECT_EQ(first.Count(kEventEntriesChanged), 1u);
  EXPECT_EQ(second.Count(kEventEntriesChanged), 1u);
  for (const auto& [event, code] : first.events) {
    EXPECT_NE(event, 2);
    EXPECT_NE(event, 3);
    EXPECT_NE(event, 4);
    EXPECT_EQ(code, kSuccess);
  }
}

// A notify callback that blocks until released, and records whether it ran again.
struct BlockingCallback {
  std::promise<void> entered;
  std::promise<void> release;
  // Must be declared after release, because members are initialised in declaration order and this
  // one takes its future from that promise.
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  std::atomic<bool> returned{false};

  static void __stdcall Callback(void* context, int32_t, QnVarnResult) {
    auto* self = static_cast<BlockingCallback*>(context);
    // Only the first call signals and blocks; setting the promise a second time would throw. Later
    // calls still raise the counter, which is how an unwanted second event shows.
    if (self->calls++ == 0) {
      self->entered.set_value();
      self->released.wait();
    }
    self->returned = true;
  }
};

// Runs the same scenario twice, detaching once by a null callback and once by closing the storage;
// both must wait for a callback in progress.
TEST_F(VaultCallbacksTest, NewContextWaitsForTheRunningCallbackOfTheOld) {
  for (bool byClose : {false, true}) {
    SCOPED_TRACE(byClose ? "close" : "null context");
    if (byClose) {
      QnVarn_CloseStorage(handle_);
      handle_ = CreateStorage(L"second.json");
    }
    BlockingCallback blocking;
    ASSERT_EQ(QnVarn_SetNotifyCallback(handle_, &BlockingCallback::Callback, &blocking), kSuccess);
    AddEntry(handle_, {{"title", "A"}});
    // From here on the callback is known to be running, so the detach below cannot slip in before
    // it starts.
    ASSERT_EQ(blocking.entered.get_future().wait_for(kLimit), std::future_status::ready);
    AddEntry(handle_, {{"title", "B"}});  // a second event that must never reach it

    // The storage's own calls are not blocked by the running callback...
    char* entries = nullptr;
    ASSERT_EQ(QnVarn_GetEntryList(handle_, &entries), kSuccess);
    Take(entries);
    // ...but detaching is, until the callback returns.
    auto detach = std::async(std::launch::async, [&] {
      return byClose ? QnVarn_CloseStorage(handle_)
                     : QnVarn_SetNotifyCallback(handle_, nullptr, nullptr);
    });
    // An EXPECT, so that a failure still goes on to release the callback instead of leaving it
    // with a context that has gone out of scope.
    EXPECT_EQ(detach.wait_for(300ms), std::future_status::timeout);
    blocking.release.set_value();
    ASSERT_EQ(detach.wait_for(kLimit), std::future_status::ready);
    EXPECT_EQ(detach.get(), kSuccess);
    // Set as the callback's last act, so it must already be true when the detach has come back.
    EXPECT_TRUE(blocking.returned);
    // The closed handle can no longer carry the marker; any storage will do, as they share one
    // callback thread.
    if (byClose) handle_ = CreateStorage(L"marker.json");
    Drain(handle_);
    // The event for "B" was queued while the first call was blocked. Detaching must have dropped
    // it, or the count would be 2.
    EXPECT_EQ(blocking.calls, 1);
  }
}

// A callback that calls into the library: lists the entries and detaches itself.
struct ReentrantCallback {
  QnVarnStorageHandle handle = 0;
  std::promise<size_t> listed;
  std::atomic<int> calls{0};

  static void __stdcall Callback(void* context, int32_t, QnVarnResult) {
    auto* self = static_cast<ReentrantCallback*>(context);
    if (self->calls++ != 0) return;
    char* entries = nullptr;
    QnVarn_GetEntryList(self->handle, &entries);
    const size_t count = TakeJson(entries).size();
    // Detaching normally waits for the running callback; made from inside that callback, it must
    // not wait for itself.
    QnVarn_SetNotifyCallback(self->handle, nullptr, nullptr);
    // Comes last, so that when the test wakes and adds "B" the callback is already detached. Set
    // earlier, "B" could still reach it and raise the count to 2.
    self->listed.set_value(count);
  }
};

TEST_F(VaultCallbacksTest, CallbackMayCallBackIntoTheLibrary) {
  ReentrantCallback reentrant;
  reentrant.handle = handle_;
  auto listed = reentrant.listed.get_future();
  ASSERT_EQ(QnVarn_SetNotifyCallback(handle_, &ReentrantCallback::Callback, &reentrant), kSuccess);
  AddEntry(handle_, {{"title", "A"}});
  ASSERT_EQ(listed.wait_for(kLimit), std::future_status::ready);
  EXPECT_EQ(listed.get(), 1u);
  AddEntry(handle_, {{"title", "B"}});
  Drain(handle_);
  EXPECT_EQ(reentrant.calls, 1);
}

TEST_F(VaultCallbacksTest, SynchronizeNeedsAnEndpointAndReportsItsEnd) {
  EXPECT_EQ(QnVarn_Synchronize(handle_), kNoEndpoint);
  // An empty address with no pairs is accepted, but still leaves the storage without an endpoint.
  ASSERT_EQ(QnVarn_SetServiceInfo(handle_, "", 0, nullptr, 0, nullptr), kSuccess);
  EXPECT_EQ(QnVarn_Synchronize(handle_), kNoEndpoint);
  // A count of 1 with a null array is refused.
  EXPECT_EQ(QnVarn_SetServiceInfo(handle_, "https://sync.example", 1, nullptr, 0, nullptr),
            kBadArgument);

  const QnVarnServicePair first[] = {{"client", "plugin"}, {"region", "eu"}};
  const QnVarnServicePair second[] = {{"Authorization", "Bearer t"}};
  ASSERT_EQ(QnVarn_SetServiceInfo(handle_, "https://sync.example", 2, first, 1, second), kSuccess);
  using GetServiceInfo = QnVarnResult (*)(QnVarnStorageHandle, char**);
  // Looks the function up by name in the DLL that is already loaded; GetModuleHandleW does not add
  // a reference, so there is nothing to release.
  auto getServiceInfo = reinterpret_cast<GetServiceInfo>(
      GetProcAddress(GetModuleHandleW(L"qn_varnlib_32.dll"), "QnVarnStandin_GetServiceInfo"));
  ASSERT_NE(getServiceInfo, nullptr);
  char* info = nullptr;
  ASSERT_EQ(getServiceInfo(handle_, &info), kSuccess);
  EXPECT_EQ(TakeJson(info),
            nlohmann::json::parse(R"({"baseUrl":"https://sync.example",)"
                                  R"("first":[["client","plugin"],["region","eu"]],)"
                                  R"("second":[["Authorization","Bearer t"]]})"));

  EventRecorder events;
  ASSERT_EQ(QnVarn_SetNotifyCallback(handle_, &EventRecorder::Callback, &events), kSuccess);
  ASSERT_EQ(QnVarn_Synchronize(handle_), kSuccess);
  ASSERT_TRUE(events.WaitFor(kEventSynchronized));
  EXPECT_EQ(events.Count(kEventSynchronized), 1u);
}

TEST_F(VaultCallbacksTest, SyncCodeCompletionsArriveOnceEach) {
  Completions got;
  ASSERT_EQ(QnVarn_GetSyncCode(handle_, &Completions::Ready, &got), kAcceptedLater);
  ASSERT_TRUE(got.WaitReady(1));
  EXPECT_EQ(got.result, kSuccess);
  // The completion must come from the library's thread, not from within the call itself.
  EXPECT_NE(got.thread, GetCurrentThreadId());
  EXPECT_EQ(got.number, 1u);
  const std::string code = got.code;
  // Four groups of four characters and three dashes: 16 + 3 = 19.
  EXPECT_EQ(code.size(), 19u);

  Completions accepted;
  ASSERT_EQ(QnVarn_EnterSyncCode(handle_, &Completions::Entered, &accepted, code.c_str()),
            kAcceptedLater);
  ASSERT_TRUE(accepted.WaitEntered(1));
  EXPECT_EQ(accepted.result, kSuccess);

  const QnVarnStorageHandle other = CreateStorage(L"other.json");
  Completions refused;
  // A code belongs to the storage that issued it. The call itself is accepted, and the refusal
  // comes through the completion, as it does for the malformed code below.
  ASSERT_EQ(QnVarn_EnterSyncCode(other, &Completions::Entered, &refused, code.c_str()),
            kAcceptedLater);
  Completions garbled;
  ASSERT_EQ(QnVarn_EnterSyncCode(handle_, &Completions::Entered, &garbled, "ABCD-EFGH"),
            kAcceptedLater);
  ASSERT_TRUE(refused.WaitEntered(1));
  ASSERT_TRUE(garbled.WaitEntered(1));
  EXPECT_EQ(refused.result, kWrongSyncCode);
  EXPECT_EQ(garbled.result, kWrongSyncCode);
  QnVarn_CloseStorage(other);

  Drain(handle_);
  EXPECT_EQ(got.ready, 1);
  EXPECT_EQ(accepted.entered, 1);
  EXPECT_EQ(refused.entered, 1);
  // A missing callback or an empty code is refused by the return value at once, in contrast to a
  // wrong code.
  EXPECT_EQ(QnVarn_GetSyncCode(handle_, nullptr, &got), kBadArgument);
  EXPECT_EQ(QnVarn_EnterSyncCode(handle_, &Completions::Entered, &got, ""), kBadArgument);
}

TEST_F(VaultCallbacksTest, CodeFromAStorageIsAcceptedAfterReopening) {
  Completions got;
  ASSERT_EQ(QnVarn_GetSyncCode(handle_, &Completions::Ready, &got), kAcceptedLater);
  // The code has to arrive before the close, since a completion still pending then reports
  // kUnknownHandle instead.
  ASSERT_TRUE(got.WaitReady(1));
  QnVarn_CloseStorage(handle_);
  ASSERT_EQ(QnVarn_OpenStorage(PathOf(L"storage.json").c_str(), kPassword, 0, &handle_), kSuccess);
  Completions accepted;
  std::string lower = got.code;
  // Codes are accepted in lower case too. The cast to unsigned char is needed because tolower is
  // undefined for negative values.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_EQ(QnVarn_EnterSyncCode(handle_, &Completions::Entered, &accepted, lower.c_str()),
            kAcceptedLater);
  ASSERT_TRUE(accepted.WaitEntered(1));
  EXPECT_EQ(accepted.result, kSuccess);
}

// Closing does not discard queued completions: both callers still hear back, with kUnknownHandle
// and no code, so a caller can release its context on completion.
TEST_F(VaultCallbacksTest, PendingCompletionsOfAClosedStorageStillArriveOnce) {
  Completions got;
  Completions entered;
  ASSERT_EQ(QnVarn_GetSyncCode(handle_, &Completions::Ready, &got), kAcceptedLater);
  ASSERT_EQ(QnVarn_EnterSyncCode(handle_, &Completions::Entered, &entered, "AAAA-BBBB-CCCC-DDDD"),
            kAcceptedLater);
  ASSERT_EQ(QnVarn_CloseStorage(handle_), kSuccess);
  // Gives Drain and TearDown a live handle in place of the closed one.
  handle_ = CreateStorage(L"marker.json");
  ASSERT_TRUE(got.WaitReady(1));
  ASSERT_TRUE(entered.WaitEntered(1));
  EXPECT_EQ(got.result, kUnknownHandle);
  EXPECT_EQ(got.code, "");
  EXPECT_EQ(entered.result, kUnknownHandle);
  Drain(handle_);
  EXPECT_EQ(got.ready, 1);
  EXPECT_EQ(entered.entered, 1);
}

}  // namespace
}  // namespace VaultTest
