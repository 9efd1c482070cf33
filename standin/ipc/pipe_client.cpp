#include "standin/ipc/pipe_client.h"

#include <windows.h>

#include <algorithm>
#include <cstring>

#include "product/qn_orb_ipc_32.h"
#include "base/unique_resource.h"
#include "standin/ipc/ipc_frame.h"
#include "standin/ipc/pipe_identity.h"
#include "standin/ipc/pipe_io.h"

namespace QnIpcStandin {

namespace {

// Pause between attempts while no instance of the channel listens, or after the server
// closed a connection before it took the request. Randomised and growing, so a crowd of
// clients does not retry in step; the cap keeps a long-waiting client trying often.
constexpr DWORD kFirstBackoffMs = 1;
constexpr DWORD kMaxBackoffMs = 16;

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
bool BackOff(ULONGLONG deadline, DWORD& backoff) {
  const DWORD left = Remaining(deadline);
  if (left == 0) return false;
  Sleep(std::min(left, Jitter(backoff)));
  backoff = std::min(backoff * 2, kMaxBackoffMs);
  return Remaining(deadline) != 0;
}

HANDLE OpenPipe(const std::wstring& name) {
  // Identification-level quality of service lets the server check who the client is but
  // not act as it.
  return CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION,
                     nullptr);
}

// Opens the channel's pipe, trying again while no instance listens. WaitNamedPipeW is
// not used: it wakes every waiting client at once when an instance frees, and all retry
// in step. A pipe served by another user's process is refused: a message may carry a
// secret.
uint32_t Connect(const std::wstring& name, ULONGLONG deadline, Qn::UniqueHandle& pipe) {
  DWORD backoff = kFirstBackoffMs;
  for (;;) {
    const HANDLE handle = OpenPipe(name);
    if (handle != INVALID_HANDLE_VALUE) {
      pipe.reset(handle);
      return ServerIsCurrentUser(handle) ? QnIPC_Ok : QnIPC_Refused;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
      return QnIPC_NoSuchChannel;
    }
    if (error != ERROR_PIPE_BUSY) return QnIPC_TransportError;
    if (!BackOff(deadline, backoff)) return QnIPC_ChannelBusy;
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
  Qn::UniqueHandle ioEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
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
