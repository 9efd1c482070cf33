#include "service/channel_queue.h"

#include <utility>

#include "logging/call_guarded.h"
#include "logging/qn_orb_log.h"
#include "product/qn_orb_ipc_32.h"
#include "service/lock_order.h"
#include "service/session.h"

using QnOrbLogging::Level;

namespace Qn::Varn {

namespace {

// The sender's stack: a send, a log line and JSON bytes already made need little, and a
// reservation this size lets hundreds of hung channels each keep a sender within a
// 32-bit address space.
constexpr SIZE_T kSenderStackBytes = 256 * 1024;

}  // namespace

void ChannelQueue::FinishUnsent(std::deque<Message>& messages) {
  for (Message& message : messages) {
    if (message.receipt) message.receipt->Finish(std::nullopt);
  }
  messages.clear();
}

std::optional<uint32_t> DeliveryReceipt::Wait(std::chrono::milliseconds limit) {
  AssertNoOrderedLockHeld();
  std::unique_lock lock(mutex_);
  if (!changed_.wait_for(lock, limit, [this] { return state_ != State::kQueued; })) {
    state_ = State::kWithdrawn;
    return std::nullopt;
  }
  // A send under way is bounded by the library's timeout.
  changed_.wait(lock, [this] { return state_ != State::kSending; });
  return result_;
}

bool DeliveryReceipt::BeginSending() {
  std::lock_guard lock(mutex_);
  if (state_ != State::kQueued) return false;
  state_ = State::kSending;
  return true;
}

void DeliveryReceipt::Finish(std::optional<uint32_t> result) {
  {
    std::lock_guard lock(mutex_);
    if (state_ == State::kWithdrawn || state_ == State::kDone) return;
    state_ = State::kDone;
    result_ = result;
  }
  changed_.notify_all();
}

ChannelQueue::ChannelQueue(std::wstring channel, Transport transport,
                           ChannelGoneHandler onChannelGone, Limits limits)
    : channel_(std::move(channel)),
      transport_(std::move(transport)),
      onChannelGone_(std::move(onChannelGone)),
      limits_(limits) {}

ChannelQueue::~ChannelQueue() {
  Close(std::chrono::steady_clock::now());
  Join();
}

bool ChannelQueue::Post(Message message) {
  const size_t size = message.body->size();
  bool start = false;
  bool firstDrop = false;
  size_t queued = 0;
  {
    std::lock_guard lock(mutex_);
    const bool full =
        messages_.size() >= limits_.maxMessages || bytes_ + size > limits_.maxBytes;
    if (!closed_ && !full) {
      bytes_ += size;
      messages_.push_back(std::move(message));
      start = !std::exchange(sending_, true);
      if (!start) return true;
    } else {
      firstDrop = full && !closed_ && !std::exchange(dropping_, true);
      queued = messages_.size();
    }
  }
  if (!start) {
    if (firstDrop) {
      QN_ORB_LOG(Level::kWarning,
                 L"Messages to channel %ls dropped: %u are waiting, the most it keeps.",
                 channel_.c_str(), static_cast<unsigned>(queued));
    }
    if (message.receipt) message.receipt->Finish(std::nullopt);
    return false;
  }
  if (StartSender()) return true;
  QN_ORB_LOG(Level::kError, L"Failed to start the sender of channel %ls: %lu", channel_.c_str(),
             GetLastError());
  // Nothing sends what is queued: it goes, receipts answered, and the next post tries to
  // start a sender again.
  std::deque<Message> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(messages_);
    bytes_ = 0;
    sending_ = false;
  }
  FinishUnsent(dropped);
  return false;
}

bool ChannelQueue::idle() const {
  std::lock_guard lock(mutex_);
  return !sending_;
}

void ChannelQueue::Close(std::chrono::steady_clock::time_point deadline) {
  std::lock_guard lock(mutex_);
  if (closed_ && deadline_ <= deadline) return;
  closed_ = true;
  deadline_ = deadline;
}

void ChannelQueue::Join() {
  for (;;) {
    {
      std::lock_guard lock(threadMutex_);
      if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
    }
    // A post made just before the close may still be starting a sender, which then
    // finds the queue closed: that one is waited for too.
    {
      std::lock_guard lock(mutex_);
      if (!sending_) return;
    }
    SwitchToThread();
  }
}

bool ChannelQueue::StartSender() {
  std::lock_guard lock(threadMutex_);
  // The previous sender cleared sending_ as its last act: it has ended or is returning.
  if (thread_) WaitForSingleObject(thread_.get(), INFINITE);
  thread_.reset(CreateThread(nullptr, kSenderStackBytes, &SenderMain, this,
                             STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr));
  return thread_.valid();
}

DWORD WINAPI ChannelQueue::SenderMain(void* queue) {
  Qn::CallGuarded([&] { static_cast<ChannelQueue*>(queue)->SendAll(); });
  return 0;
}

std::optional<ChannelQueue::Message> ChannelQueue::Next() {
  std::deque<Message> late;  // queued past the closing deadline: dropped
  std::optional<Message> next;
  {
    std::lock_guard lock(mutex_);
    if (closed_ && std::chrono::steady_clock::now() >= deadline_) {
      late.swap(messages_);
      bytes_ = 0;
    }
    if (messages_.empty()) {
      sending_ = false;
      dropping_ = false;
    } else {
      next = std::move(messages_.front());
      messages_.pop_front();
      bytes_ -= next->body->size();
    }
  }
  FinishUnsent(late);
  return next;
}

void ChannelQueue::SendAll() {
  // sending_ stays set until Next finds the queue empty, also when a send throws: the
  // guard around a send answers a failure and the loop goes on.
  while (std::optional<Message> message = Next()) {
    if (message->session && message->session->ended()) {
      if (message->receipt) message->receipt->Finish(std::nullopt);
      continue;
    }
    if (message->receipt && !message->receipt->BeginSending()) continue;  // withdrawn
    const uint32_t result = Qn::CallGuarded<uint32_t>(
        QnIPC_Failure, [&] { return transport_(channel_, message->id, *message->body); });
    if (message->receipt) message->receipt->Finish(result);
    if (result == QnIPC_NoSuchChannel && message->session && onChannelGone_ &&
        message->session->MarkChannelGone()) {
      Qn::CallGuarded([&] { onChannelGone_(message->session); });
    }
  }
}

}  // namespace Qn::Varn
