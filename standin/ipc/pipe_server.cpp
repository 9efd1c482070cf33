#include "standin/ipc/pipe_server.h"

#include <aclapi.h>

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "standin/ipc/ipc_frame.h"
#include "standin/ipc/pipe_identity.h"
#include "standin/ipc/pipe_io.h"

namespace QnIpcStandin {

namespace {

// From the moment a serving thread takes a connection, its request frame must be complete
// within kFrameTimeoutMs plus one millisecond per kFrameBytesPerMs bytes it announces (an
// 8 MB body gets about one more second). A client writes its whole frame at once, so only
// a connection that sends nothing, or trickles, meets the bound. It leaves room for a
// client that a loaded machine does not schedule at once (500 ms was seen to cut off
// such a client while many test processes ran), and stays well below a sender's
// 3-second timeout, so idle connections still cannot keep a real send out.
constexpr DWORD kFrameTimeoutMs = 1500;
constexpr uint32_t kFrameBytesPerMs = 8 * 1024;
// Writing the reply and waiting for the client to read it and close.
constexpr DWORD kReplyTimeoutMs = 5000;
constexpr DWORD kPipeBufferBytes = 64 * 1024;
// Waiting-room connections not yet taken by a serving thread. Beyond it the accepting
// thread waits, and new clients find the waiting room busy as well (they retry).
constexpr size_t kMaxWaitingConnections = 1024;
// Waiting-room instances the accepting thread keeps listening (as many as one wait can
// watch, beside the stop event), so that a burst of clients finds one each.
constexpr uint32_t kListeningInstances = MAXIMUM_WAIT_OBJECTS - 1;
// Pause before trying again when a new instance cannot be created.
constexpr DWORD kInstanceRetryMs = 10;

// A self-contained security descriptor whose DACL grants the given user full access and
// nobody else anything.
class PipeSecurity {
 public:
  explicit PipeSecurity(std::vector<uint8_t> sid) : sid_(std::move(sid)) {}

  SECURITY_ATTRIBUTES* Attributes() {
    if (sid_.empty()) return nullptr;
    PSID sid = sid_.data();
    const DWORD aclSize = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid);
    acl_.assign(aclSize, 0);
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!InitializeAcl(acl, aclSize, ACL_REVISION)) return nullptr;
    if (!AddAccessAllowedAce(acl, ACL_REVISION, GENERIC_ALL, sid)) return nullptr;
    if (!InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION)) return nullptr;
    if (!SetSecurityDescriptorOwner(&descriptor_, sid, FALSE)) return nullptr;
    if (!SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE)) return nullptr;
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return &attributes_;
  }

 private:
  std::vector<uint8_t> sid_;
  std::vector<uint8_t> acl_;
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
};

// One line on the host's standard error (the library has no log of its own), written
// whole with one call, so lines of several threads do not mix.
void LogLine(const std::wstring& text) {
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (error == nullptr || error == INVALID_HANDLE_VALUE) return;
  const std::wstring line = L"qn_orb_ipc_32: " + text + L"\n";
  const int size = WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()),
                                       nullptr, 0, nullptr, nullptr);
  if (size <= 0) return;
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), bytes.data(), size,
                      nullptr, nullptr);
  DWORD written = 0;
  WriteFile(error, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// A small reply goes out in one write with its header, so it is one pipe transfer; a
// large one is written after its header, without a copy.
bool SendReply(HANDLE pipe, HANDLE ioEvent, HANDLE stopEvent, const ReplyHeader& header,
               const std::vector<uint8_t>& response) {
  const ULONGLONG deadline =
      GetTickCount64() + kReplyTimeoutMs + response.size() / kFrameBytesPerMs;
  if (response.size() <= kPipeBufferBytes) {
    std::vector<uint8_t> frame(sizeof(header) + response.size());
    memcpy(frame.data(), &header, sizeof(header));
    if (!response.empty()) memcpy(frame.data() + sizeof(header), response.data(), response.size());
    if (!WriteExact(pipe, ioEvent, stopEvent, frame.data(), static_cast<uint32_t>(frame.size()),
                    deadline)) {
      return false;
    }
  } else if (!WriteExact(pipe, ioEvent, stopEvent, &header, sizeof(header), deadline) ||
             !WriteExact(pipe, ioEvent, stopEvent, response.data(),
                         static_cast<uint32_t>(response.size()), deadline)) {
    return false;
  }
  // Disconnecting discards what the client has not read yet: wait for its close, which
  // comes once it has read the reply (FlushFileBuffers would wait as well, but could
  // neither be bounded nor interrupted by Stop).
  AwaitPeerClose(pipe, ioEvent, stopEvent, deadline);
  return true;
}

}  // namespace

PipeServer::~PipeServer() { Stop(); }

std::unique_ptr<PipeServer> PipeServer::Create(const wchar_t* namespaceName,
                                               const wchar_t* channelName,
                                               uint32_t instanceCount,
                                               QnIPC_MessageCallback callback, void* context,
                                               uint32_t& result) {
  result = QnIPC_InvalidArgument;
  const std::wstring name = PipeName(namespaceName, channelName);
  if (name.empty() || callback == nullptr || instanceCount == 0 ||
      instanceCount >= PIPE_UNLIMITED_INSTANCES) {
    return nullptr;
  }
  result = QnIPC_Failure;
  std::unique_ptr<PipeServer> server(new PipeServer());
  server->namespace_ = namespaceName;
  server->channel_ = channelName;
  server->pipeName_ = name;
  server->waitingRoomName_ = WaitingRoomName(name);
  server->callback_ = callback;
  server->context_ = context;
  server->userSid_ = CurrentUserSid();
  if (server->userSid_.empty()) return nullptr;
  server->stopEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  server->waiting_.reset(CreateSemaphoreW(nullptr, 0, LONG_MAX, nullptr));
  if (!server->stopEvent_ || !server->waiting_) return nullptr;

  for (uint32_t i = 0; i < instanceCount; ++i) {
    Qn::UniqueHandle pipe = server->CreateInstance(name, instanceCount, i == 0);
    if (!pipe) {
      const DWORD error = GetLastError();
      if (i == 0 && (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY)) {
        result = QnIPC_ChannelInUse;
      }
      return nullptr;
    }
    server->pipes_.push_back(std::move(pipe));
  }
  // The channel's own name is held: the waiting room is made after it, so a second
  // server of the channel never reaches it.
  Qn::UniqueHandle room =
      server->CreateInstance(server->waitingRoomName_, PIPE_UNLIMITED_INSTANCES, true);
  if (!room) return nullptr;
  try {
    PipeServer* self = server.get();
    for (auto& pipe : server->pipes_) {
      HANDLE handle = pipe.get();
      server->servers_.emplace_back([self, handle] { self->ServeLoop(handle); });
    }
    server->acceptor_ = std::thread(
        [self, listening = std::move(room)]() mutable { self->AcceptLoop(std::move(listening)); });
  } catch (...) {
    server->Stop();
    return nullptr;
  }
  result = QnIPC_Ok;
  return server;
}

Qn::UniqueHandle PipeServer::CreateInstance(const std::wstring& name, DWORD maxInstances,
                                            bool first) const {
  PipeSecurity security(userSid_);
  SECURITY_ATTRIBUTES* attributes = security.Attributes();
  if (attributes == nullptr) return {};
  DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  return Qn::UniqueHandle(CreateNamedPipeW(
      name.c_str(), openMode,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      maxInstances, kPipeBufferBytes, kPipeBufferBytes, 0, attributes));
}

void PipeServer::Stop() {
  stopped_.store(true);
  if (stopEvent_) SetEvent(stopEvent_.get());
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    queueChanged_.notify_all();
  }
  if (acceptor_.joinable()) acceptor_.join();
  for (auto& thread : servers_) {
    if (thread.joinable()) thread.join();
  }
  servers_.clear();
  pipes_.clear();
  std::lock_guard<std::mutex> lock(queueLock_);
  connected_.clear();
}

bool PipeServer::IsServerThread() const {
  const std::thread::id self = std::this_thread::get_id();
  if (acceptor_.get_id() == self) return true;
  for (const auto& thread : servers_) {
    if (thread.get_id() == self) return true;
  }
  return false;
}

// ---- serving threads ------------------------------------------------------------------

void PipeServer::ServeLoop(HANDLE pipe) {
  try {
    Qn::UniqueHandle ioEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    Qn::UniqueHandle connectEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ioEvent || !connectEvent) return;
    OVERLAPPED connect = {};
    bool listening = false;  // a connect is pending on `pipe`
    while (!stopped_.load()) {
      // While anyone waits in line, the line goes first and the instance stays busy.
      if (!listening && ServeWaiting(ioEvent.get())) continue;
      if (!listening) {
        connect = {};
        connect.hEvent = connectEvent.get();
        ResetEvent(connectEvent.get());
        const BOOL done = ConnectNamedPipe(pipe, &connect);
        const DWORD error = done ? ERROR_PIPE_CONNECTED : GetLastError();
        if (error == ERROR_PIPE_CONNECTED) {
          ServeConnection(pipe, ioEvent.get(), false);
          DisconnectNamedPipe(pipe);
          continue;
        }
        if (error != ERROR_IO_PENDING) {
          // A client that came and went before the connect finished; start over.
          DisconnectNamedPipe(pipe);
          continue;
        }
        listening = true;
      }
      const HANDLE events[3] = {stopEvent_.get(), connectEvent.get(), waiting_.get()};
      const DWORD woke = WaitForMultipleObjects(3, events, FALSE, INFINITE);
      if (woke == WAIT_OBJECT_0 + 2) {
        // Someone lines up while this thread listens: this thread now owns one entry of
        // the line. Stop listening first; a client that connected meanwhile is served too.
        CancelIo(pipe);
        DWORD ignored = 0;
        const bool connected = GetOverlappedResult(pipe, &connect, &ignored, TRUE) != FALSE;
        listening = false;
        if (connected) {
          ServeConnection(pipe, ioEvent.get(), false);
          DisconnectNamedPipe(pipe);
        }
        ServeOwnedWaiting(ioEvent.get());
        continue;
      }
      if (woke != WAIT_OBJECT_0 + 1) break;
      listening = false;
      DWORD ignored = 0;
      if (GetOverlappedResult(pipe, &connect, &ignored, FALSE)) {
        ServeConnection(pipe, ioEvent.get(), false);
      }
      DisconnectNamedPipe(pipe);
    }
    if (listening) {
      CancelIo(pipe);
      DWORD ignored = 0;
      GetOverlappedResult(pipe, &connect, &ignored, TRUE);
    }
  } catch (...) {
    // Nothing may leave a thread procedure; this instance stops serving.
  }
}

bool PipeServer::ServeWaiting(HANDLE ioEvent) {
  if (WaitForSingleObject(waiting_.get(), 0) != WAIT_OBJECT_0) return false;
  ServeOwnedWaiting(ioEvent);
  return true;
}

void PipeServer::ServeOwnedWaiting(HANDLE ioEvent) {
  Qn::UniqueHandle pipe;
  {
    std::lock_guard<std::mutex> lock(queueLock_);
    if (connected_.empty()) return;  // emptied by Stop
    pipe = std::move(connected_.front());
    connected_.pop_front();
    queueChanged_.notify_all();  // room for the accepting thread
  }
  ServeConnection(pipe.get(), ioEvent, true);
  DisconnectNamedPipe(pipe.get());
}

bool PipeServer::ClientIsCurrentUser(HANDLE pipe) const {
  // The client's own token, seen through the connection (the client opens the pipe
  // with identification-level quality of service, which suffices for a query).
  if (!ImpersonateNamedPipeClient(pipe)) return false;
  Qn::UniqueHandle token;
  const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put());
  if (!RevertToSelf()) std::abort();  // never go on serving under the client's identity
  if (!opened) return false;
  const std::vector<uint8_t> sid = TokenUserSid(token.get());
  return !sid.empty() && sid == userSid_;
}

void PipeServer::ServeConnection(HANDLE pipe, HANDLE ioEvent, bool waited) {
  HANDLE stop = stopEvent_.get();
  Message message;
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(pipe, &pid)) return;
  message.clientProcessId = pid;

  const ULONGLONG taken = GetTickCount64();
  // A client from the line sends its request only once it has been taken.
  if (waited &&
      !WriteExact(pipe, ioEvent, stop, &kServing, sizeof(kServing), taken + kFrameTimeoutMs)) {
    return;  // the client gave up while it waited
  }
  RequestHeader header = {};
  if (!ReadExact(pipe, ioEvent, stop, &header, sizeof(header), taken + kFrameTimeoutMs)) return;
  if (header.magic != kFrameMagic || header.kind != kKindRequest ||
      header.senderChars > kMaxSenderChars || header.bodySize > kMaxPayloadBytes) {
    return;
  }
  const ULONGLONG deadline =
      taken + kFrameTimeoutMs +
      (header.senderChars * sizeof(wchar_t) + header.bodySize) / kFrameBytesPerMs;
  message.senderChannel.resize(header.senderChars);
  if (header.senderChars != 0 &&
      !ReadExact(pipe, ioEvent, stop, message.senderChannel.data(),
                 header.senderChars * sizeof(wchar_t), deadline)) {
    return;
  }
  if (message.senderChannel.find(L'\0') != std::wstring::npos) return;
  std::vector<uint8_t> body(header.bodySize);
  if (!body.empty() &&
      !ReadExact(pipe, ioEvent, stop, body.data(), header.bodySize, deadline)) {
    return;
  }
  message.clientIsCurrentUser = ClientIsCurrentUser(pipe);
  if (stopped_.load()) return;

  uint32_t status = kStatusFailure;
  try {
    status = callback_(header.messageId, body.empty() ? nullptr : body.data(), header.bodySize,
                       &message, context_);
  } catch (...) {
    message.response.clear();
  }
  // A response beyond the frame limit cannot be carried: the reply says so, with the
  // callback's status, so the sender knows it was answered and why no bytes come.
  if (message.response.size() > kMaxPayloadBytes) {
    message.oversizedResponse = static_cast<uint32_t>(message.response.size());
    message.response.clear();
  }
  if (message.oversizedResponse != 0) {
    LogLine(L"the response to message " + std::to_wstring(header.messageId) + L" on " +
            pipeName_ + L" is " + std::to_wstring(message.oversizedResponse) +
            L" bytes, beyond the limit of " + std::to_wstring(kMaxPayloadBytes) +
            L": the client gets status " + std::to_wstring(status) + L" and no response");
    SendReply(pipe, ioEvent, stop,
              {kFrameMagic, kKindReplyTooLarge, status, message.oversizedResponse}, {});
    return;
  }
  SendReply(pipe, ioEvent, stop,
            {kFrameMagic, kKindReply, status, static_cast<uint32_t>(message.response.size())},
            message.response);
}

// ---- accepting thread (the waiting room) ----------------------------------------------

// One listening waiting-room instance, with the overlapped connect pending on it. Held
// by pointer, so the OVERLAPPED never moves while the connect is pending.
struct PipeServer::Listener {
  Qn::UniqueHandle pipe;
  Qn::UniqueHandle event;
  OVERLAPPED overlapped = {};
  bool pending = false;
};

bool PipeServer::HandOn(Listener& listener) {
  // The next instance exists before this one is handed on, so the waiting room's name
  // stays owned by this server (none, if creation fails: Arm tries again later).
  Qn::UniqueHandle next = CreateInstance(waitingRoomName_, PIPE_UNLIMITED_INSTANCES, false);
  {
    std::unique_lock<std::mutex> lock(queueLock_);
    queueChanged_.wait(lock, [&] {
      return stopped_.load() || connected_.size() < kMaxWaitingConnections;
    });
    if (stopped_.load()) return false;
    connected_.push_back(std::move(listener.pipe));
  }
  ReleaseSemaphore(waiting_.get(), 1, nullptr);
  listener.pipe = std::move(next);
  return true;
}

bool PipeServer::Arm(Listener& listener) {
  while (!stopped_.load()) {
    if (!listener.pipe) {
      listener.pipe = CreateInstance(waitingRoomName_, PIPE_UNLIMITED_INSTANCES, false);
    }
    if (!listener.pipe) return true;  // tried again after kInstanceRetryMs
    listener.overlapped = {};
    listener.overlapped.hEvent = listener.event.get();
    ResetEvent(listener.event.get());
    const BOOL done = ConnectNamedPipe(listener.pipe.get(), &listener.overlapped);
    const DWORD error = done ? ERROR_PIPE_CONNECTED : GetLastError();
    if (error == ERROR_IO_PENDING) {
      listener.pending = true;
      return true;
    }
    if (error == ERROR_PIPE_CONNECTED) {
      if (!HandOn(listener)) return false;
    } else if (error == ERROR_NO_DATA) {
      DisconnectNamedPipe(listener.pipe.get());  // a client that came and went
    } else {
      listener.pipe.reset();
    }
  }
  return false;
}

void PipeServer::AcceptLoop(Qn::UniqueHandle first) {
  std::vector<std::unique_ptr<Listener>> listeners;
  try {
    for (uint32_t i = 0; i < kListeningInstances; ++i) {
      auto listener = std::make_unique<Listener>();
      listener->event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
      if (!listener->event) break;
      if (i == 0) listener->pipe = std::move(first);
      listeners.push_back(std::move(listener));
    }
    bool running = !listeners.empty();
    for (auto& listener : listeners) running = running && Arm(*listener);
    while (running && !stopped_.load()) {
      std::vector<HANDLE> events = {stopEvent_.get()};
      bool anyIdle = false;
      for (const auto& listener : listeners) {
        events.push_back(listener->event.get());
        anyIdle = anyIdle || !listener->pending;
      }
      const DWORD wait = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(),
                                                FALSE, anyIdle ? kInstanceRetryMs : INFINITE);
      if (wait == WAIT_TIMEOUT) {
        for (auto& listener : listeners) {
          if (!listener->pending) running = running && Arm(*listener);
        }
        continue;
      }
      if (wait <= WAIT_OBJECT_0 || wait >= WAIT_OBJECT_0 + events.size()) break;
      Listener& listener = *listeners[wait - WAIT_OBJECT_0 - 1];
      if (!listener.pending) continue;  // an idle listener's event: nothing pending
      listener.pending = false;
      DWORD ignored = 0;
      if (GetOverlappedResult(listener.pipe.get(), &listener.overlapped, &ignored, FALSE)) {
        running = HandOn(listener);
      } else {
        DisconnectNamedPipe(listener.pipe.get());
      }
      running = running && Arm(listener);
    }
  } catch (...) {
    // Nothing may leave a thread procedure; the waiting room stops accepting.
  }
  // The connects were issued by this thread: cancel them here and wait for each.
  for (auto& listener : listeners) {
    if (!listener->pending) continue;
    CancelIo(listener->pipe.get());
    DWORD ignored = 0;
    GetOverlappedResult(listener->pipe.get(), &listener->overlapped, &ignored, TRUE);
  }
}

}  // namespace QnIpcStandin
