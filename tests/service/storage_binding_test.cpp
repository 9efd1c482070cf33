// The open-storage binding against a fake vault that records its calls and holds its
// notify context as the library does (a raw pointer): the one release path, and the
// sessions kept alive for as long as the vault may still call them.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/storage_binding.h"

namespace {

using namespace Qn::Varn;

constexpr QnVarnStorageHandle kHandle = 0x5150;
constexpr QnVarnResult kRefused = 7;

// The fake vault's state; the binding calls plain function pointers.
struct FakeVault {
  std::vector<std::string> calls;
  void* context = nullptr;  // what the vault would call
  QnVarnResult setResult = 0;
  // Whether the refused call still took the new context (the library may or may not).
  bool tookContextOnFailure = false;
};
FakeVault* g_fake = nullptr;

QnVarnResult __stdcall FakeClose(QnVarnStorageHandle handle) {
  g_fake->calls.push_back("close " + std::to_string(handle));
  g_fake->context = nullptr;
  return 0;
}

QnVarnResult __stdcall FakeSetNotify(QnVarnStorageHandle handle, QnVarnNotifyCallback,
                                     void* context) {
  g_fake->calls.push_back("notify " + std::to_string(handle));
  if (g_fake->setResult == 0 || g_fake->tookContextOnFailure) g_fake->context = context;
  return g_fake->setResult;
}

void __stdcall IgnoreNotify(void*, int32_t, QnVarnResult) {}

class StorageBindingTest : public testing::Test {
 protected:
  StorageBindingTest() { g_fake = &fake_; }
  ~StorageBindingTest() override { g_fake = nullptr; }

  static std::shared_ptr<Session> NewSession(const std::string& id) {
    return std::make_shared<Session>(id, L"channel", SessionToken{});
  }
  static StorageBinding::Vault Fake() { return {&FakeClose, &FakeSetNotify}; }

  FakeVault fake_;
};

TEST_F(StorageBindingTest, ReleaseClosesOnceThenForgetsHandleAndContexts) {
  StorageBinding storage(Fake());
  EXPECT_FALSE(storage.isOpen());
  storage.Release();  // nothing open: the vault is not called
  EXPECT_TRUE(fake_.calls.empty());

  storage.Adopt(kHandle);
  EXPECT_TRUE(storage.isOpen());
  EXPECT_EQ(storage.handle(), kHandle);
  std::shared_ptr<Session> session = NewSession("a");
  const std::weak_ptr<Session> watched = session;
  ASSERT_EQ(storage.SetNotifyContext(std::move(session), &IgnoreNotify), 0u);
  EXPECT_FALSE(watched.expired()) << "kept alive while the vault holds it";

  storage.Release();
  EXPECT_EQ(storage.handle(), 0u);
  EXPECT_EQ(storage.notifyContextCount(), 0u);
  EXPECT_TRUE(watched.expired()) << "let go once the vault has closed";
  storage.Release();
  EXPECT_EQ(fake_.calls, (std::vector<std::string>{"notify 20816", "close 20816"}));
}

TEST_F(StorageBindingTest, ASuccessfulSubscriptionLetsGoOfTheEarlierContexts) {
  StorageBinding storage(Fake());
  storage.Adopt(kHandle);
  std::weak_ptr<Session> first;
  {
    std::shared_ptr<Session> session = NewSession("a");
    first = session;
    ASSERT_EQ(storage.SetNotifyContext(session, &IgnoreNotify), 0u);
  }
  // The same session again is kept once.
  ASSERT_EQ(storage.SetNotifyContext(first.lock(), &IgnoreNotify), 0u);
  EXPECT_EQ(storage.notifyContextCount(), 1u);
  const std::shared_ptr<Session> second = NewSession("b");
  ASSERT_EQ(storage.SetNotifyContext(second, &IgnoreNotify), 0u);
  EXPECT_TRUE(first.expired());
  EXPECT_EQ(fake_.context, second.get());
  // Nobody: the vault holds no context, so none is kept.
  ASSERT_EQ(storage.SetNotifyContext(nullptr, &IgnoreNotify), 0u);
  EXPECT_EQ(storage.notifyContextCount(), 0u);
  EXPECT_EQ(fake_.context, nullptr);
}

// After a refused subscription the vault may hold the old context or already the new
// one: both must outlive whatever it holds.
TEST_F(StorageBindingTest, ARefusedSubscriptionKeepsTheOldAndTheNewContext) {
  for (const bool tookNew : {false, true}) {
    SCOPED_TRACE(tookNew ? "the vault took the new context" : "it kept the old one");
    fake_.tookContextOnFailure = tookNew;
    StorageBinding storage(Fake());
    storage.Adopt(kHandle);
    std::weak_ptr<Session> old;
    std::weak_ptr<Session> candidate;
    fake_.setResult = 0;
    {
      std::shared_ptr<Session> session = NewSession("old");
      old = session;
      ASSERT_EQ(storage.SetNotifyContext(std::move(session), &IgnoreNotify), 0u);
    }
    fake_.setResult = kRefused;
    {
      std::shared_ptr<Session> session = NewSession("new");
      candidate = session;
      EXPECT_EQ(storage.SetNotifyContext(std::move(session), &IgnoreNotify), kRefused);
    }
    EXPECT_FALSE(old.expired());
    EXPECT_FALSE(candidate.expired());
    EXPECT_EQ(fake_.context, tookNew ? candidate.lock().get() : old.lock().get());
    storage.Release();
    EXPECT_TRUE(old.expired());
    EXPECT_TRUE(candidate.expired());
  }
}

TEST_F(StorageBindingTest, DestructionReleasesWhatIsStillOpen) {
  std::weak_ptr<Session> watched;
  {
    StorageBinding storage(Fake());
    storage.Adopt(kHandle);
    std::shared_ptr<Session> session = NewSession("a");
    watched = session;
    ASSERT_EQ(storage.SetNotifyContext(std::move(session), &IgnoreNotify), 0u);
  }
  EXPECT_TRUE(watched.expired());
  EXPECT_EQ(fake_.calls.back(), "close 20816");
}

}  // namespace
