// ChannelQueue with a transport of the test's own that can keep a send waiting: posted
// order, what an ended session was told, the bound and its log line, a withdrawn
// receipt, the close deadline and the gone-channel report.
#include "service/channel_queue.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "product/qn_orb_ipc_32.h"
#include "service/session.h"
#include "tests/support/log_capture.h"
#include "tests/support/unique_name.h"

namespace {

using namespace Qn::Varn;

constexpr wchar_t kChannel[] = L"QueueClient";
// An upper limit for WaitSent, WaitIdle and the receipt wait, not a delay: each returns as soon as
// its condition holds, so only a failing test takes this long.
constexpr auto kWaitLimit = std::chrono::seconds(20);

// Records every send; while closed, a send waits until the gate opens.
class GatedTransport {
 public:
  // The returned function keeps a plain pointer to this object, so the object must outlive every
  // queue that sends through it.
  ChannelQueue::Transport Transport() {
    return [this](const std::wstring&, uint32_t, const std::string& body) {
      std::unique_lock lock(mutex_);
      // Recorded before the gate is checked, so WaitSent(n) means that n sends have begun; the
      // last may still be held.
      sent_.push_back(body);
      changed_.notify_all();
      // The wait releases the mutex, so a test can call Answer, Sent or Open while a send is held
      // here.
      changed_.wait(lock, [this] { return open_; });
      // Read only after the gate opens: an Answer given during the hold also decides the result of
      // the held send.
      return result_;
    };
  }
  void Close() { Set(false); }
  void Open() { Set(true); }
  void Answer(uint32_t result) {
    std::lock_guard lock(mutex_);
    result_ = result;
  }
  bool WaitSent(size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWaitLimit, [&] { return sent_.size() >= count; });
  }
  std::vector<std::string> Sent() {
    std::lock_guard lock(mutex_);
    return sent_;
  }

 private:
  void Set(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
    // Held sends and WaitSent share this condition variable, so everyone is woken and checks its
    // own predicate again.
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  uint32_t result_ = QnIPC_Ok;
  std::vector<std::string> sent_;
};

// Without a session the message belongs to nobody and no session's end can drop it; without a
// receipt nobody waits for its result.
ChannelQueue::Message Text(const std::string& text,
                           std::shared_ptr<const Session> session = nullptr,
                           std::shared_ptr<DeliveryReceipt> receipt = nullptr) {
  return {1320, std::make_shared<const std::string>(text), std::move(session), std::move(receipt)};
}

// Polls every 5 ms and returns false once the limit has passed, so a stuck queue fails the test
// rather than hanging it.
bool WaitIdle(const ChannelQueue& queue) {
  const auto deadline = std::chrono::steady_clock::now() + kWaitLimit;
  while (!queue.idle()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    Sleep(5);
  }
  return true;
}

class ChannelQueueTest : public testing::Test {
 protected:
  // As a fixture member it is destroyed after the locals of the test body, and so outlives the
  // queues that point to it.
  GatedTransport transport_;
};

TEST_F(ChannelQueueTest, SendsInPostedOrderAndDropsWhatAnEndedSessionWasTold) {
  auto queue = std::make_shared<ChannelQueue>(kChannel, transport_.Transport(), nullptr);
  auto kept = std::make_shared<Session>("kept", kChannel, SessionToken{}, queue);
  auto ended = std::make_shared<Session>("ended", kChannel, SessionToken{}, queue);
  transport_.Close();
  ASSERT_TRUE(queue->Post(Text("first")));
  ASSERT_TRUE(transport_.WaitSent(1));  // held in its send; the rest queue behind it
  kept->Notify(3, 0);
  // Queued while the session is still alive, so End has to take effect on a waiting message; 3 and
  // 7 of the other session keep their order around the gap.
  ended->Notify(4, 0);
  kept->Complete(7, 0);
  ended->End();
  ended->Notify(5, 0);  // after the end: not even queued
  transport_.Open();
  ASSERT_TRUE(WaitIdle(*queue));
  EXPECT_EQ(transport_.Sent(), (std::vector<std::string>{"first", R"({"1":3,"2":0})",
                                                         R"({"1":7,"2":0})"}));
}

TEST_F(ChannelQueueTest, AFullQueueDropsWhatDoesNotFitAndLogsOncePerEpisode) {
  TestSupport::LogCapture log(UniqueName(L"Queue"));
  log.Open();
  const std::string line = "Messages to channel QueueClient dropped";
  // At most 2 messages and 1024 bytes may wait. The texts here are short, so only the count limit
  // is reached.
  ChannelQueue queue(kChannel, transport_.Transport(), nullptr, {2, 1024});
  for (int episode = 1; episode <= 2; ++episode) {
    SCOPED_TRACE(episode);
    transport_.Close();
    ASSERT_TRUE(queue.Post(Text("in flight")));
    // Each episode sends three messages, so its first is number 1, then number 4. Waiting for it
    // ensures that it has left the queue and does not take one of the two places.
    ASSERT_TRUE(transport_.WaitSent(static_cast<size_t>(3 * episode - 2)));
    EXPECT_TRUE(queue.Post(Text("queued 1")));
    EXPECT_TRUE(queue.Post(Text("queued 2")));
    EXPECT_FALSE(queue.Post(Text("one too many")));
    EXPECT_FALSE(queue.Post(Text("two too many")));
    // Two refusals in an episode add one line, so the total equals the episode number.
    EXPECT_EQ(log.LinesWith(line).size(), static_cast<size_t>(episode));
    transport_.Open();
    ASSERT_TRUE(WaitIdle(queue));  // emptied: the episode ends
  }
  EXPECT_EQ(transport_.Sent().size(), 6u);

  // The bound in bytes counts what waits, not what is being sent.
  ChannelQueue small(kChannel, transport_.Transport(), nullptr, {100, 10});
  // Six sends are already recorded on this shared transport, so the next one is number 7.
  transport_.Close();
  ASSERT_TRUE(small.Post(Text("12345678")));
  ASSERT_TRUE(transport_.WaitSent(7));
  EXPECT_TRUE(small.Post(Text("12345678")));
  // 8 bytes wait already: 3 more would make 11, over the limit of 10, while the 2 of the next post
  // reach exactly 10 and fit. The 8 bytes in flight are not counted.
  EXPECT_FALSE(small.Post(Text("123")));
  EXPECT_TRUE(small.Post(Text("12")));
  transport_.Open();
  ASSERT_TRUE(WaitIdle(small));
}

TEST_F(ChannelQueueTest, AReceiptAnswersTheSendOrWithdrawsAMessageNotSentInTime) {
  ChannelQueue queue(kChannel, transport_.Transport(), nullptr);
  transport_.Close();
  ASSERT_TRUE(queue.Post(Text("in flight")));
  ASSERT_TRUE(transport_.WaitSent(1));
  auto late = std::make_shared<DeliveryReceipt>();
  ASSERT_TRUE(queue.Post(Text("late", nullptr, late)));
  // The gate is still closed, so the wait runs out with no result. That withdraws the message,
  // which is why it is absent from the sent list below.
  EXPECT_EQ(late->Wait(std::chrono::milliseconds(50)), std::nullopt);
  // Set before the gate opens, so both the held send and the later one are refused.
  transport_.Answer(QnIPC_Refused);
  transport_.Open();
  auto answered = std::make_shared<DeliveryReceipt>();
  ASSERT_TRUE(queue.Post(Text("answered", nullptr, answered)));
  EXPECT_EQ(answered->Wait(kWaitLimit), std::optional<uint32_t>(QnIPC_Refused));
  ASSERT_TRUE(WaitIdle(queue));
  EXPECT_EQ(transport_.Sent(), (std::vector<std::string>{"in flight", "answered"}));
}

TEST_F(ChannelQueueTest, ACloseSendsUntilItsDeadlineThenDrops) {
  const struct {
    std::chrono::milliseconds grace;
    std::vector<std::string> sent;
  } cases[] = {{std::chrono::milliseconds(0), {"in flight"}},
               {std::chrono::milliseconds(20000), {"in flight", "queued"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.grace.count());
    // A fresh transport for each case keeps the sent lists apart; declared before the queue, it is
    // destroyed after it.
    GatedTransport transport;
    ChannelQueue queue(kChannel, transport.Transport(), nullptr);
    transport.Close();
    ASSERT_TRUE(queue.Post(Text("in flight")));
    ASSERT_TRUE(transport.WaitSent(1));
    ASSERT_TRUE(queue.Post(Text("queued")));
    queue.Close(std::chrono::steady_clock::now() + c.grace);
    EXPECT_FALSE(queue.Post(Text("after the close")));
    transport.Open();
    // Returns once the queue has finished, so the checks below need no polling.
    queue.Join();
    EXPECT_TRUE(queue.idle());
    EXPECT_EQ(transport.Sent(), c.sent);
  }
}

TEST_F(ChannelQueueTest, AGoneChannelIsReportedOncePerSession) {
  std::vector<std::string> reported;
  std::mutex mutex;
  auto queue = std::make_shared<ChannelQueue>(
      kChannel, transport_.Transport(), [&](const std::shared_ptr<const Session>& session) {
        // The queue may report from another thread than the test's, so the list is guarded.
        std::lock_guard lock(mutex);
        reported.push_back(session->id());
      });
  transport_.Answer(QnIPC_NoSuchChannel);
  auto a = std::make_shared<Session>("a", kChannel, SessionToken{}, queue);
  auto b = std::make_shared<Session>("b", kChannel, SessionToken{}, queue);
  a->Notify(4, 0);
  a->Notify(4, 0);
  b->Notify(4, 0);
  ASSERT_TRUE(queue->Post(Text("no session")));
  // Four sends begin, but the last may still be unanswered, so WaitIdle must follow before the
  // reports are read.
  ASSERT_TRUE(transport_.WaitSent(4));
  ASSERT_TRUE(WaitIdle(*queue));
  std::lock_guard lock(mutex);
  // Four failed sends give two reports: the second message of a adds none, and the one without a
  // session has nobody to report.
  EXPECT_EQ(reported, (std::vector<std::string>{"a", "b"}));
}

}  // namespace
