#include "standin/ipc/pipe_client.h"

#include <windows.h>

#include <algorithm>

#include "product/qn_orb_ipc_32.h"
#include "base/unique_resource.h"
#include "standin/ipc/ipc_frame.h"
#include "standin/ipc/pipe_identity.h"
#include "standin/ipc/pipe_io.h"

namespace QnIpcStandin {

namespace {

// Pause between attempts when both the channel and its waiting room are busy (the
// waiting room only refuses when its line is full). Randomised and growing, so a crowd of
// clients does not retry in step; the cap keeps a long-waiting client trying often.
constexpr DWORD kFirstBackoffMs = 1;
constexpr DWORD kMaxBackoffMs = 16;
// How long a thread that had to line up goes straight to the waiting room.
constexpr ULONGLONG kStillBusyMs = 250;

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

// FNV-1a over the name's UTF-16 units; never 0, the value of "no channel".
uint64_t HashName(const std::wstring& name) {
  uint64_t hash = 14695981039346656037ull;
  for (wchar_t unit : name) {
    hash ^= static_cast<uint16_t>(unit);
    hash *= 1099511628211ull;
  }
  return hash != 0 ? hash : 1;
}

HANDLE OpenPipe(const std::wstring& name) {
  // Identification-level quality of service lets the server check who the client is but
  // not act as it.
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                     nullptr);
}

// Opens the channel's pipe or, while all its instances are busy, its waiting room
// (`waited` tells which). WaitNamedPipeW is not used: it wakes every waiting client at
// once when an instance frees, all retry, one wins, and past the instance count those
// retries eat the channel's throughput. A pipe served by another user's process is
// refused: a message may carry a secret.
uint32_t Connect(const std::wstring& name, ULONGLONG deadline, Qn::UniqueHandle& pipe,
                 bool& waited) {
  const std::wstring waitingRoom = WaitingRoomName(name);
  // A thread that lined up for this channel a moment ago goes straight to the line: the
  // channel is most likely still busy, and the failed attempt would cost it. The channel
  // is remembered by a hash: a thread-local with a destructor (a string) is destroyed by
  // this runtime after its storage has been freed at thread exit, which crashed
  // processes whose threads had lined up. A collision only costs one needless line-up.
  thread_local uint64_t lastLinedUp = 0;
  thread_local ULONGLONG lastLinedUpAt = 0;
  const uint64_t nameHash = HashName(name);
  bool lineUpFirst = lastLinedUp == nameHash && GetTickCount64() - lastLinedUpAt < kStillBusyMs;
  DWORD backoff = kFirstBackoffMs;
  for (;;) {
    HANDLE handle = INVALID_HANDLE_VALUE;
    waited = lineUpFirst;
    if (lineUpFirst) {
      lineUpFirst = false;  // once: a failure here tries the channel itself next
      handle = OpenPipe(waitingRoom);
      if (handle == INVALID_HANDLE_VALUE) continue;
    } else if ((handle = OpenPipe(name)) == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
        return QnIPC_NoSuchChannel;
      }
      if (error != ERROR_PIPE_BUSY) return QnIPC_TransportError;
      handle = OpenPipe(waitingRoom);
      waited = true;
    }
    if (handle != INVALID_HANDLE_VALUE) {
      pipe.reset(handle);
      if (waited) {
        lastLinedUp = nameHash;
        lastLinedUpAt = GetTickCount64();
      }
      return ServerIsCurrentUser(handle) ? QnIPC_Ok : QnIPC_Refused;
    }
    const DWORD left = Remaining(deadline);
    if (left == 0) return QnIPC_ChannelBusy;
    Sleep(std::min(left, Jitter(backoff)));
    backoff = std::min(backoff * 2, kMaxBackoffMs);
  }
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
  Qn::UniqueHandle pipe;
  bool waited = false;
  const uint32_t connected = Connect(name, deadline, pipe, waited);
  if (connected != QnIPC_Ok) return connected;
  Qn::UniqueHandle ioEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!ioEvent) return QnIPC_TransportError;
  if (waited) {
    // In line: the request goes out once a serving thread has taken the connection.
    // Until then nothing was delivered, so running out of time is "busy".
    uint8_t signal = 0;
    if (!ReadExact(pipe.get(), ioEvent.get(), nullptr, &signal, sizeof(signal), deadline)) {
      return Remaining(deadline) == 0 ? QnIPC_ChannelBusy : QnIPC_TransportError;
    }
    if (signal != kServing) return QnIPC_TransportError;
  }

  // One write for the whole request keeps a small round trip to a single pipe message.
  RequestHeader header = {kFrameMagic, kKindRequest, messageId,
                          static_cast<uint32_t>(senderChannel.size()), bodySize};
  std::vector<uint8_t> frame(sizeof(header) + senderChannel.size() * sizeof(wchar_t) + bodySize);
  uint8_t* out = frame.data();
  memcpy(out, &header, sizeof(header));
  out += sizeof(header);
  if (!senderChannel.empty()) {
    memcpy(out, senderChannel.data(), senderChannel.size() * sizeof(wchar_t));
    out += senderChannel.size() * sizeof(wchar_t);
  }
  if (bodySize != 0) memcpy(out, body, bodySize);
  if (!WriteExact(pipe.get(), ioEvent.get(), nullptr, frame.data(),
                  static_cast<uint32_t>(frame.size()), deadline)) {
    return QnIPC_TransportError;
  }
  ReplyHeader reply = {};
  if (!ReadExact(pipe.get(), ioEvent.get(), nullptr, &reply, sizeof(reply), deadline) ||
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
