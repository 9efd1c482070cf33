#include "standin/ipc/pipe_client.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "product/qn_orb_ipc_32.h"
#include "base/unique_resource.h"
#include "standin/ipc/ipc_frame.h"
#include "standin/ipc/pipe_identity.h"
#include "standin/ipc/pipe_io.h"
#include "standin/ipc/slim_lock.h"

namespace QnIpcStandin {

namespace {

// Pause between attempts while no instance of the channel listens, or after the server
// closed a connection before it took the request. Randomised and growing, so a crowd of
// clients does not retry in step; the cap keeps a long-waiting client trying often.
constexpr DWORD kFirstBackoffMs = 1;
constexpr DWORD kMaxBackoffMs = 16;
// The pause of the one thread of a process that tries a busy channel for all its waiting
// threads: short, since the others wait on it, and one thread's attempts cost little.
constexpr DWORD kMaxTurnBackoffMs = 2;
// Threads of one process that try a busy channel at once; the others wait their turn.
// More than one, so that the hand-over from one to the next (a thread wake-up, slow on a
// loaded machine) does not bound how fast a crowd gets through.
constexpr uint32_t kTurns = 4;

// A pause in [1, limit] ms, from a per-thread generator (spreading retries needs no
// secret randomness).
DWORD Jitter(DWORD limit) {
  thread_local uint32_t state = [] {
    LARGE_INTEGER counter = {};
    QueryPerformanceCounter(&counter);
    const uint32_t seed = static_cast<uint32_t>(counter.QuadPart) ^
                          (GetCurrentThreadId() * 2654435761u) ^ GetCurrentProcessId();
    return seed != 0 ? seed : 1u;
  }();
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return 1 + state % limit;
}

// Sleeps before the next attempt; false when the deadline leaves no time for one.
bool BackOff(ULONGLONG deadline, DWORD& backoff, DWORD maxBackoff = kMaxBackoffMs) {
  const DWORD left = Remaining(deadline);
  if (left == 0) return false;
  Sleep(std::min(left, Jitter(backoff)));
  backoff = std::min(backoff * 2, maxBackoff);
  return Remaining(deadline) != 0;
}

HANDLE OpenPipe(const std::wstring& name) {
  // Identification-level quality of service lets the server check who the client is but
  // not act as it.
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                     nullptr);
}

// One attempt to open the channel's pipe: a QnIPC_Result, or kNoInstance while every
// instance is taken. A pipe served by another user's process is refused: a message may
// carry a secret.
constexpr uint32_t kNoInstance = ~0u;

uint32_t TryOpen(const std::wstring& name, Qn::UniqueHandle& pipe) {
  const HANDLE handle = OpenPipe(name);
  if (handle != INVALID_HANDLE_VALUE) {
    pipe.reset(handle);
    return ServerIsCurrentUser(handle) ? QnIPC_Ok : QnIPC_Refused;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return QnIPC_NoSuchChannel;
  return error == ERROR_PIPE_BUSY ? kNoInstance : QnIPC_TransportError;
}

// The threads of this process that found a channel busy, per pipe name. kTurns of them at
// a time try the pipe again (with a short randomised back-off); the others sleep in the
// process until one is through, then the next one tries. So a crowd of one process's
// clients costs the server of the machine's pipes one attempt at a time instead of one
// per waiting thread and pause: with 200 threads each polling, failed opens outnumbered
// round trips ten to one. Every thread keeps its own deadline.
struct BusyChannel {
  CONDITION_VARIABLE turn = CONDITION_VARIABLE_INIT;
  uint32_t polling = 0;  // threads of this process trying the pipe
  uint32_t waiters = 0;  // threads in ConnectInTurn; the entry goes with the last
};

struct BusyChannels {
  SRWLOCK lock = SRWLOCK_INIT;
  std::map<std::wstring, BusyChannel> byName;
};

BusyChannels& Busy() {
  static BusyChannels* busy = new BusyChannels();  // outlives every static destructor
  return *busy;
}

// Connects to a channel found busy: waits for this thread's turn among the process's
// threads that found it busy, then tries until it connects or its deadline comes.
uint32_t ConnectInTurn(const std::wstring& name, ULONGLONG deadline, Qn::UniqueHandle& pipe) {
  BusyChannels& busy = Busy();
  AcquireSRWLockExclusive(&busy.lock);
  BusyChannel& channel = busy.byName[name];  // std::map: stays in place while others come
  ++channel.waiters;
  uint32_t result = QnIPC_ChannelBusy;
  while (channel.polling >= kTurns && Remaining(deadline) != 0) {
    SleepConditionVariableSRW(&channel.turn, &busy.lock, Remaining(deadline), 0);
  }
  if (channel.polling < kTurns && Remaining(deadline) != 0) {
    ++channel.polling;
    ReleaseSRWLockExclusive(&busy.lock);
    DWORD backoff = kFirstBackoffMs;
    for (;;) {
      result = TryOpen(name, pipe);
      if (result != kNoInstance) break;
      if (!BackOff(deadline, backoff, kMaxTurnBackoffMs)) {
        result = QnIPC_ChannelBusy;
        break;
      }
    }
    AcquireSRWLockExclusive(&busy.lock);
    --channel.polling;
  }
  // The next waiting thread tries now (the turn was this one's, taken or not).
  WakeConditionVariable(&channel.turn);
  if (--channel.waiters == 0) busy.byName.erase(name);
  ReleaseSRWLockExclusive(&busy.lock);
  return result;
}

// True while threads of this process wait for a turn at the channel: a newcomer queues
// behind them instead of taking the next free instance first.
bool OthersWait(const std::wstring& name) {
  BusyChannels& busy = Busy();
  AcquireSRWLockShared(&busy.lock);
  const bool waiting = busy.byName.count(name) != 0;
  ReleaseSRWLockShared(&busy.lock);
  return waiting;
}

// Events for the overlapped I/O of a request, kept for the next one: making and closing
// one per request cost two calls to the system's object server, which every process of
// the machine shares. A request returns its event with no I/O pending on it. The pool
// holds at most as many events as requests ever ran at once, and lives as long as the
// process (no static destructor runs after the threads that may use it).
class IoEventPool {
 public:
  Qn::UniqueHandle Take() {
    {
      std::lock_guard<SlimLock> lock(lock_);
      if (!free_.empty()) {
        Qn::UniqueHandle event = std::move(free_.back());
        free_.pop_back();
        return event;
      }
    }
    return Qn::UniqueHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  }

  // Keeps the event for the next request; closes it when it cannot be kept.
  void Give(Qn::UniqueHandle event) {
    std::lock_guard<SlimLock> lock(lock_);
    try {
      free_.push_back(std::move(event));
    } catch (...) {
      // `event` still owns it and closes it.
    }
  }

 private:
  SlimLock lock_;
  std::vector<Qn::UniqueHandle> free_;
};

IoEventPool& IoEvents() {
  static IoEventPool* pool = new IoEventPool();
  return *pool;
}

// A pooled event for the duration of one request.
class PooledIoEvent {
 public:
  PooledIoEvent() : event_(IoEvents().Take()) {}
  ~PooledIoEvent() {
    if (event_) IoEvents().Give(std::move(event_));
  }
  PooledIoEvent(const PooledIoEvent&) = delete;
  PooledIoEvent& operator=(const PooledIoEvent&) = delete;
  HANDLE get() const { return event_.get(); }
  explicit operator bool() const { return static_cast<bool>(event_); }

 private:
  Qn::UniqueHandle event_;
};

// Opens the channel's pipe, trying again while no instance listens. WaitNamedPipeW is
// not used: it wakes every waiting client at once when an instance frees, and all retry
// in step.
uint32_t Connect(const std::wstring& name, ULONGLONG deadline, Qn::UniqueHandle& pipe) {
  if (!OthersWait(name)) {
    const uint32_t result = TryOpen(name, pipe);
    if (result != kNoInstance) return result;
  }
  return ConnectInTurn(name, deadline, pipe);
}

}  // namespace

uint32_t SendRequest(const wchar_t* namespaceName, const wchar_t* targetChannel,
                     const std::wstring& senderChannel, uint32_t messageId, const void* body,
                     uint32_t bodySize, uint32_t timeoutMs, uint32_t& status,
                     std::vector<uint8_t>& response) {
  const std::wstring name = PipeName(namespaceName, targetChannel);
  if (name.empty() || senderChannel.size() > kMaxSenderChars ||
      senderChannel.find(L'\0') != std::wstring::npos || bodySize > kMaxPayloadBytes ||
      (body == nullptr && bodySize != 0)) {
    return QnIPC_InvalidArgument;
  }
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  const PooledIoEvent ioEvent;
  if (!ioEvent) return QnIPC_TransportError;

  // One write for the whole request keeps a small round trip to a single pipe message.
  RequestHeader header = {kFrameMagic, kKindRequest, messageId,
                          static_cast<uint32_t>(senderChannel.size()), bodySize, 0};
  std::vector<uint8_t> frame(sizeof(header) + senderChannel.size() * sizeof(wchar_t) + bodySize);
  uint8_t* out = frame.data() + sizeof(header);
  if (!senderChannel.empty()) {
    memcpy(out, senderChannel.data(), senderChannel.size() * sizeof(wchar_t));
    out += senderChannel.size() * sizeof(wchar_t);
  }
  if (bodySize != 0) memcpy(out, body, bodySize);

  // Until the server's signal arrives nothing was delivered: a connection it closes
  // before (too many of this process still sending, a crowd, a stop) is tried again, and
  // running out of time then is "busy".
  Qn::UniqueHandle pipe;
  uint8_t first[sizeof(kServing) + sizeof(ReplyHeader)] = {};
  uint32_t got = 0;
  DWORD backoff = kFirstBackoffMs;
  for (;;) {
    const uint32_t connected = Connect(name, deadline, pipe);
    if (connected != QnIPC_Ok) return connected;
    // Until when this client waits for its request to be taken: the server does not
    // start it when the signal could no longer arrive in time. The tick count is the
    // same in every process of the machine.
    header.waitUntil = std::max<uint32_t>(static_cast<uint32_t>(deadline), 1);
    memcpy(frame.data(), &header, sizeof(header));
    // The signal, and with a quick callback the reply header in the same write.
    if (WriteExact(pipe.get(), ioEvent.get(), nullptr, frame.data(),
                   static_cast<uint32_t>(frame.size()), deadline) &&
        ReadSome(pipe.get(), ioEvent.get(), nullptr, first, sizeof(first), deadline, got)) {
      if (first[0] != kServing) return QnIPC_TransportError;
      break;
    }
    pipe.reset();
    if (!BackOff(deadline, backoff)) return QnIPC_ChannelBusy;
  }

  ReplyHeader reply = {};
  const uint32_t early = got - sizeof(kServing);  // header bytes that came with the signal
  memcpy(&reply, first + sizeof(kServing), early);
  if ((early < sizeof(reply) &&
       !ReadExact(pipe.get(), ioEvent.get(), nullptr, reinterpret_cast<uint8_t*>(&reply) + early,
                  sizeof(reply) - early, deadline)) ||
      reply.magic != kFrameMagic) {
    return QnIPC_TransportError;
  }
  if (reply.kind == kKindReplyTooLarge) {
    status = reply.status;
    return QnIPC_ResponseTooLarge;
  }
  if (reply.kind != kKindReply || reply.responseSize > kMaxPayloadBytes) {
    return QnIPC_TransportError;
  }
  std::vector<uint8_t> bytes(reply.responseSize);
  if (!bytes.empty() && !ReadExact(pipe.get(), ioEvent.get(), nullptr, bytes.data(),
                                   reply.responseSize, deadline)) {
    return QnIPC_TransportError;
  }
  status = reply.status;
  response = std::move(bytes);
  return QnIPC_Ok;
}

}  // namespace QnIpcStandin
