#include "standin/ipc/pipe_server.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "standin/ipc/ipc_frame.h"
#include "standin/ipc/pipe_identity.h"
#include "standin/ipc/pipe_io.h"

namespace QnIpcStandin {

namespace {

// From the connect, a request frame must be complete within kFrameTimeoutMs plus one
// millisecond per kFrameBytesPerMs bytes it announces (an 8 MB body gets about one more
// second). A client writes its whole frame at once, so only a connection that sends
// nothing, or trickles, meets the bound; such a connection holds no thread meanwhile.
constexpr DWORD kFrameTimeoutMs = 1500;
constexpr uint32_t kFrameBytesPerMs = 8 * 1024;
// Writing the reply and waiting for the client to read it and close, plus the same
// allowance per byte.
constexpr DWORD kReplyTimeoutMs = 5000;
constexpr DWORD kPipeBufferBytes = 64 * 1024;
// Connections whose request is not complete yet: per client process, and in all.
constexpr uint32_t kMaxUnsentPerProcess = 256;
constexpr size_t kMaxUnsentConnections = 1024;
// How often deadlines are enforced (and lost listeners replaced).
constexpr DWORD kSweepMs = 50;
// A request is not started when its client will give up within this margin: the
// serving signal (sent by the sweeper within a sweep of the start at the latest) would
// come too late for it to count on the answer.
constexpr DWORD kTakeMarginMs = 250;
// Reads of a request: the first, and at most this much at a time once its size is known
// (the buffer grows with what arrives, not with what a header announces).
constexpr size_t kFirstReadBytes = 4096;
constexpr size_t kReadChunkBytes = 256 * 1024;
// The completion key of the packet that ends a serving thread (others carry a connection).
constexpr ULONG_PTR kQuitKey = 0;

const uint8_t kServingByte = kServing;
// Message::reply starts with room for the serving signal, then the reply header.
constexpr size_t kReplyHeaderAt = sizeof(kServingByte);
constexpr size_t kReplyBytesAt = kReplyHeaderAt + sizeof(ReplyHeader);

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

}  // namespace

// How an overlapped call on a connection went: done at once (on an instance that skips
// the port on success no packet follows, and the caller goes on with the result), started
// (its completion comes through the port), or failed.
enum class Issued { kDone, kPending, kFailed };

enum class Step { kListening, kReading, kReplying, kClosing };

// One pipe instance and the connection on it. A thread acts on it only while it holds a
// reference: every pending I/O through the port holds one, and so does the thread that
// runs its completion; whoever drops the last one recycles the instance (Release). Fields marked
// "lock_" are also read by the sweeping thread and change under lock_ only.
struct PipeServer::Connection {
  Qn::UniqueHandle pipe;
  Connections::iterator self;
  OVERLAPPED io = {};      // the step's I/O: connect, request read, reply write, close probe
  OVERLAPPED signal = {};  // the sweeper's write of kServing, off the port
  Qn::UniqueHandle signalEvent;
  bool signalOwed = false;   // lock_: the callback runs and its client has no kServing yet
  bool signalIssued = false;  // lock_: the sweeper wrote kServing for this request
  Step step = Step::kListening;
  std::atomic<int> refs{0};
  bool broken = false;  // the instance cannot listen again
  bool skipsPort = false;  // an I/O done at once sends no packet to the port
  ULONGLONG deadline = 0;  // lock_: when the pending step is cancelled; 0 for never
  bool counted = false;    // lock_: in unsent_
  bool listening = false;  // lock_: its connect is issued and not yet taken from the port
  bool retiring = false;   // lock_: its connect was cancelled to close a spare listener
  std::list<Connection*>::iterator unsentAt;
  DWORD processId = 0;
  ULONGLONG connectedAt = 0;
  RequestHeader header = {};
  size_t frameSize = 0;  // 0 until the header has arrived
  size_t have = 0;       // request bytes in `in`
  std::vector<uint8_t> in;
  Message message;  // its reply frame goes out from message.reply
  size_t sent = 0;
  uint8_t probe = 0;

  Issued Issue(BOOL done) const {
    if (done) return skipsPort ? Issued::kDone : Issued::kPending;
    return GetLastError() == ERROR_IO_PENDING ? Issued::kPending : Issued::kFailed;
  }

  void Reset() {
    step = Step::kListening;
    retiring = false;
    broken = false;
    processId = 0;
    header = {};
    frameSize = have = sent = 0;
    in = {};
    message = {};
  }
};

bool Message::SetResponse(const uint8_t* bytes, uint32_t count) {
  if (count > kMaxPayloadBytes) {
    // Not copied: the reply tells the client that the response was too large.
    reply.clear();
    oversizedResponse = count;
    return false;
  }
  reply.resize(kReplyBytesAt + count);
  if (count != 0) memcpy(reply.data() + kReplyBytesAt, bytes, count);
  oversizedResponse = 0;
  return true;
}

uint32_t Message::ResponseSize() const {
  return reply.size() > kReplyBytesAt ? static_cast<uint32_t>(reply.size() - kReplyBytesAt) : 0;
}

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
  server->callback_ = callback;
  server->context_ = context;
  server->userSid_ = CurrentUserSid();
  if (server->userSid_.empty()) return nullptr;
  server->stopEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  server->port_.reset(CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, instanceCount));
  if (!server->stopEvent_ || !server->port_) return nullptr;
  // A server of this user that holds the name already (the first-instance flag alone is
  // not enforced everywhere once the pipe allows unlimited instances).
  if (WaitNamedPipeW(name.c_str(), 1) || GetLastError() != ERROR_FILE_NOT_FOUND) {
    result = QnIPC_ChannelInUse;
    return nullptr;
  }
  Qn::UniqueHandle first = server->CreateInstance(true);
  if (!first) {
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY) result = QnIPC_ChannelInUse;
    return nullptr;
  }
  try {
    PipeServer* self = server.get();
    for (uint32_t i = 0; i < instanceCount; ++i) {
      server->workers_.emplace_back([self] { self->WorkLoop(); });
    }
    // The first instance listens before the threads run: the name stays held.
    if (!server->AddListener(std::move(first))) {
      server->Stop();
      return nullptr;
    }
    for (uint32_t i = 1; i < InstancePolicy::kListeners; ++i) {
      server->AddListener(server->CreateInstance(false));
    }
    server->sweeper_ = std::thread([self] { self->SweepLoop(); });
  } catch (...) {
    server->Stop();
    return nullptr;
  }
  result = QnIPC_Ok;
  return server;
}

Qn::UniqueHandle PipeServer::CreateInstance(bool first) const {
  PipeSecurity security(userSid_);
  SECURITY_ATTRIBUTES* attributes = security.Attributes();
  if (attributes == nullptr) return {};
  DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
  if (first) openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
  return Qn::UniqueHandle(CreateNamedPipeW(
      pipeName_.c_str(), openMode,
      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
      PIPE_UNLIMITED_INSTANCES, kPipeBufferBytes, kPipeBufferBytes, 0, attributes));
}

void PipeServer::Stop() {
  stopped_.store(true);
  if (stopEvent_) SetEvent(stopEvent_.get());
  // The sweeper cancels every pending I/O until each connection has ended (one whose
  // callback runs ends after it), then returns.
  if (sweeper_.joinable()) {
    sweeper_.join();
  } else {
    std::unique_lock<SlimLock> lock(lock_);
    for (auto& connection : connections_) CancelIoEx(connection->pipe.get(), nullptr);
    allClosed_.wait_for(lock, std::chrono::seconds(10), [&] { return connections_.empty(); });
  }
  for (size_t i = 0; i < workers_.size(); ++i) {
    PostQueuedCompletionStatus(port_.get(), 0, kQuitKey, nullptr);
  }
  for (auto& thread : workers_) {
    if (thread.joinable()) thread.join();
  }
  workers_.clear();
}

bool PipeServer::IsServerThread() const {
  const std::thread::id self = std::this_thread::get_id();
  if (sweeper_.get_id() == self) return true;
  for (const auto& thread : workers_) {
    if (thread.get_id() == self) return true;
  }
  return false;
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

// ---- the sweeping thread --------------------------------------------------------------

void PipeServer::SweepLoop() {
  try {
    for (;;) {
      const bool stopping =
          WaitForSingleObject(stopEvent_.get(), kSweepMs) != WAIT_TIMEOUT || stopped_.load();
      const ULONGLONG now = GetTickCount64();
      bool topUp = false;
      {
        std::unique_lock<SlimLock> lock(lock_);
        // Spare listeners of a crowd that has gone: their connect is cancelled, and its
        // completion closes the instance.
        uint32_t spare = stopping ? 0 : instancePolicy_.SparesAt(now);
        for (auto& connection : connections_) {
          // A step past its deadline is cancelled; its completion ends the connection.
          // Repeated every sweep, so an I/O issued just after one still meets it.
          if (stopping || (connection->deadline != 0 && now >= connection->deadline)) {
            CancelIoEx(connection->pipe.get(), nullptr);
          }
          if (connection->signalOwed) SendSignal(*connection);
          if (spare != 0 && connection->listening && !connection->retiring) {
            connection->retiring = true;
            instancePolicy_.RetireOne();
            CancelIoEx(connection->pipe.get(), &connection->io);
            --spare;
          }
        }
        if (stopping && connections_.empty()) return;
        topUp = !stopping && instancePolicy_.NeedsTopUp();
      }
      // Listeners lost to a failed creation are made again here.
      if (topUp) AddListener(CreateInstance(false));
    }
  } catch (...) {
    // Nothing may leave a thread procedure; deadlines are no longer enforced.
  }
}

void PipeServer::SendSignal(Connection& connection) {
  // Written under lock_ (the call does not wait), so the reply, decided under lock_ as
  // well, comes after it. The low bit of the event keeps its completion off the port;
  // Recycle waits for it before the instance serves again.
  connection.signalOwed = false;
  connection.signal = {};
  connection.signal.hEvent = reinterpret_cast<HANDLE>(
      reinterpret_cast<ULONG_PTR>(connection.signalEvent.get()) | 1);
  connection.signalIssued = WriteFile(connection.pipe.get(), &kServingByte, sizeof(kServingByte),
                                      nullptr, &connection.signal) ||
                            GetLastError() == ERROR_IO_PENDING;
}

// ---- serving threads ------------------------------------------------------------------

void PipeServer::WorkLoop() {
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* overlapped = nullptr;
    const BOOL ok = GetQueuedCompletionStatus(port_.get(), &bytes, &key, &overlapped, INFINITE);
    if (overlapped == nullptr) {
      if (key == kQuitKey) return;
      continue;
    }
    auto& connection = *reinterpret_cast<Connection*>(key);
    try {
      // This thread now holds the reference of the completed step.
      switch (connection.step) {
        case Step::kListening: {
          {
            std::lock_guard<SlimLock> lock(lock_);
            instancePolicy_.OnListenEnded(connection.retiring);
            connection.listening = false;
            if (ok) instancePolicy_.OnConnect(GetTickCount64());
          }
          if (ok && !stopped_.load()) {
            OnConnected(connection);
          } else {
            Release(connection);
          }
          break;
        }
        case Step::kReading:
          if (ok && bytes != 0) {
            OnRead(connection, bytes);
          } else {
            Release(connection);
          }
          break;
        case Step::kReplying:
          connection.sent += bytes;
          if (ok && bytes != 0) {
            WriteReply(connection);
          } else {
            Release(connection);
          }
          break;
        case Step::kClosing:
          // The client closed its end (or sent a byte after its request, which is a
          // protocol error): either way the connection ends.
          Release(connection);
          break;
      }
    } catch (...) {
      // Nothing may leave a thread procedure: the connection ends, the thread serves on.
      connection.broken = true;
      Release(connection);
    }
  }
}

bool PipeServer::AddListener(Qn::UniqueHandle pipe) {
  if (!pipe) return false;
  Connection* connection = nullptr;
  {
    std::lock_guard<SlimLock> lock(lock_);
    if (stopped_.load()) return false;
    connections_.push_back(std::make_unique<Connection>());
    connection = connections_.back().get();
    connection->self = std::prev(connections_.end());
    connection->pipe = std::move(pipe);
  }
  connection->refs = 1;
  connection->signalEvent.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!connection->signalEvent ||
      CreateIoCompletionPort(connection->pipe.get(), port_.get(),
                             reinterpret_cast<ULONG_PTR>(connection), 0) == nullptr) {
    connection->broken = true;
    Release(*connection);
    return false;
  }
  // Most reads and writes are done at once (the request is there when the read starts,
  // the reply fits the buffer); without a packet for them a request passes the port less.
  connection->skipsPort = SetFileCompletionNotificationModes(
                              connection->pipe.get(), FILE_SKIP_COMPLETION_PORT_ON_SUCCESS) != FALSE;
  Listen(*connection);
  return true;
}

void PipeServer::Listen(Connection& connection) {
  connection.step = Step::kListening;
  {
    std::lock_guard<SlimLock> lock(lock_);
    instancePolicy_.OnListening();
    connection.listening = true;
  }
  for (;;) {
    connection.io = {};
    const BOOL done = ConnectNamedPipe(connection.pipe.get(), &connection.io);
    const DWORD error = done ? (connection.skipsPort ? ERROR_PIPE_CONNECTED : ERROR_IO_PENDING)
                             : GetLastError();
    if (error == ERROR_IO_PENDING) return;  // the reference goes with the connect
    if (error == ERROR_PIPE_CONNECTED) {
      // A client came before the connect was issued: it completes like any other.
      if (PostQueuedCompletionStatus(port_.get(), 0, reinterpret_cast<ULONG_PTR>(&connection),
                                     &connection.io)) {
        return;
      }
      break;
    }
    if (error != ERROR_NO_DATA) break;
    DisconnectNamedPipe(connection.pipe.get());  // a client that came and went
  }
  {
    std::lock_guard<SlimLock> lock(lock_);
    instancePolicy_.OnListenEnded(connection.retiring);
    connection.listening = false;
  }
  connection.broken = true;
  Release(connection);
}

void PipeServer::OnConnected(Connection& connection) {
  bool topUp = false;
  {
    std::lock_guard<SlimLock> lock(lock_);
    topUp = instancePolicy_.AddsOnConnect(connections_.size());
  }
  if (topUp) AddListener(CreateInstance(false));

  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(connection.pipe.get(), &pid)) {
    Release(connection);
    return;
  }
  connection.processId = pid;
  connection.connectedAt = GetTickCount64();
  bool admitted = false;
  {
    std::lock_guard<SlimLock> lock(lock_);
    uint32_t& unsent = unsentByProcess_[pid];
    admitted = unsent < kMaxUnsentPerProcess;
    if (admitted) ++unsent;
  }
  if (!admitted) {
    // Closed before its request is read: the client sees that nothing was delivered.
    Release(connection);
    return;
  }
  {
    std::lock_guard<SlimLock> lock(lock_);
    connection.counted = true;
    connection.unsentAt = unsent_.insert(unsent_.end(), &connection);
    connection.deadline = connection.connectedAt + kFrameTimeoutMs;
    if (unsent_.size() > kMaxUnsentConnections) {
      // The oldest connection still sending gives way; the sweeper cancels its read.
      Connection& oldest = *unsent_.front();
      Uncount(oldest);
      oldest.deadline = connection.connectedAt;
      CancelIoEx(oldest.pipe.get(), &oldest.io);
    }
  }
  connection.step = Step::kReading;
  connection.in.resize(kFirstReadBytes);
  IssueRead(connection);
}

void PipeServer::IssueRead(Connection& connection) {
  connection.io = {};
  DWORD bytes = 0;
  switch (connection.Issue(ReadFile(connection.pipe.get(), connection.in.data() + connection.have,
                                    static_cast<DWORD>(connection.in.size() - connection.have),
                                    &bytes, &connection.io))) {
    case Issued::kPending:
      return;
    case Issued::kDone:
      if (bytes != 0) {
        OnRead(connection, bytes);
        return;
      }
      break;
    case Issued::kFailed:
      break;
  }
  Release(connection);
}

void PipeServer::OnRead(Connection& connection, DWORD bytes) {
  connection.have += bytes;
  if (connection.frameSize == 0 && connection.have >= sizeof(RequestHeader)) {
    RequestHeader& header = connection.header;
    memcpy(&header, connection.in.data(), sizeof(header));
    if (header.magic != kFrameMagic || header.kind != kKindRequest ||
        header.senderChars > kMaxSenderChars || header.bodySize > kMaxPayloadBytes) {
      Release(connection);
      return;
    }
    const size_t payload = header.senderChars * sizeof(wchar_t) + header.bodySize;
    connection.frameSize = sizeof(header) + payload;
    std::lock_guard<SlimLock> lock(lock_);
    if (connection.counted) {
      connection.deadline = connection.connectedAt + kFrameTimeoutMs + payload / kFrameBytesPerMs;
    }
  }
  if (connection.frameSize != 0) {
    if (connection.have > connection.frameSize) {  // bytes after the frame
      Release(connection);
      return;
    }
    if (connection.have == connection.frameSize) {
      Serve(connection);
      return;
    }
    const size_t next = std::min(connection.frameSize, connection.have + kReadChunkBytes);
    if (connection.in.size() < next) connection.in.resize(next);
  }
  IssueRead(connection);
}

void PipeServer::Serve(Connection& connection) {
  {
    std::lock_guard<SlimLock> lock(lock_);
    Uncount(connection);
    connection.deadline = 0;
  }
  const RequestHeader& header = connection.header;
  const uint8_t* sender = connection.in.data() + sizeof(header);
  Message& message = connection.message;
  message.clientProcessId = connection.processId;
  message.senderChannel.resize(header.senderChars);
  if (header.senderChars != 0) {
    memcpy(message.senderChannel.data(), sender, header.senderChars * sizeof(wchar_t));
  }
  if (message.senderChannel.find(L'\0') != std::wstring::npos) {
    Release(connection);
    return;
  }
  // Not started when the client gives up before the signal could reach it.
  if (stopped_.load() ||
      (header.waitUntil != 0 &&
       static_cast<int32_t>(header.waitUntil - static_cast<uint32_t>(GetTickCount64())) <
           static_cast<int32_t>(kTakeMarginMs))) {
    Release(connection);
    return;
  }
  {
    // The signal goes out with the reply, or from the sweeper while the callback runs on.
    std::lock_guard<SlimLock> lock(lock_);
    connection.signalOwed = header.waitUntil != 0;
  }
  const bool reportedAsOtherUser = TakeOtherUserReport();  // the test seam
  message.clientIsCurrentUser = !reportedAsOtherUser && ClientIsCurrentUser(connection.pipe.get());

  const uint8_t* body = sender + header.senderChars * sizeof(wchar_t);
  uint32_t status = kStatusFailure;
  try {
    status = callback_(header.messageId, header.bodySize != 0 ? body : nullptr, header.bodySize,
                       &message, context_);
  } catch (...) {
    message.reply.clear();
  }
  connection.in = {};  // the request is no longer needed while the reply goes out

  ReplyHeader reply = {kFrameMagic, kKindReply, status, message.ResponseSize()};
  if (message.oversizedResponse != 0) {
    // Too large to carry: the reply says so, with the callback's status, so the sender
    // knows it was answered and why no bytes come.
    LogLine(L"the response to message " + std::to_wstring(header.messageId) + L" on " +
            pipeName_ + L" is " + std::to_wstring(message.oversizedResponse) +
            L" bytes, beyond the limit of " + std::to_wstring(kMaxPayloadBytes) +
            L": the client gets status " + std::to_wstring(status) + L" and no response");
    reply = {kFrameMagic, kKindReplyTooLarge, status, message.oversizedResponse};
    message.reply.clear();
  }
  message.reply.resize(std::max(message.reply.size(), kReplyBytesAt));
  message.reply[0] = kServingByte;
  memcpy(message.reply.data() + kReplyHeaderAt, &reply, sizeof(reply));
  bool withSignal = false;
  {
    // Decided under lock_, where the sweeper writes the signal: it goes out once, first.
    std::lock_guard<SlimLock> lock(lock_);
    withSignal = connection.signalOwed;
    connection.signalOwed = false;
    connection.deadline =
        GetTickCount64() + kReplyTimeoutMs + message.reply.size() / kFrameBytesPerMs;
  }
  connection.step = Step::kReplying;
  connection.sent = withSignal ? 0 : kReplyHeaderAt;
  WriteReply(connection);
}

void PipeServer::WriteReply(Connection& connection) {
  const std::vector<uint8_t>& reply = connection.message.reply;
  while (connection.sent < reply.size()) {
    connection.io = {};
    DWORD bytes = 0;
    const Issued issued = connection.Issue(WriteFile(
        connection.pipe.get(), reply.data() + connection.sent,
        static_cast<DWORD>(reply.size() - connection.sent), &bytes, &connection.io));
    if (issued == Issued::kPending) return;
    if (issued == Issued::kFailed || bytes == 0) {
      Release(connection);
      return;
    }
    connection.sent += bytes;
  }
  AwaitClose(connection);
}

void PipeServer::AwaitClose(Connection& connection) {
  // Disconnecting discards what the client has not read yet: wait for its close, which
  // comes once it has read the reply (the reply deadline still holds).
  connection.message = {};
  connection.step = Step::kClosing;
  connection.io = {};
  DWORD bytes = 0;
  if (connection.Issue(ReadFile(connection.pipe.get(), &connection.probe,
                                sizeof(connection.probe), &bytes, &connection.io)) !=
      Issued::kPending) {
    Release(connection);  // closed already, or a byte after the request: either way it ends
  }
}

void PipeServer::Release(Connection& connection) {
  if (connection.refs.fetch_sub(1) == 1) Recycle(connection);
}

void PipeServer::Uncount(Connection& connection) {
  if (!connection.counted) return;
  connection.counted = false;
  unsent_.erase(connection.unsentAt);
  auto it = unsentByProcess_.find(connection.processId);
  if (it != unsentByProcess_.end() && --it->second == 0) unsentByProcess_.erase(it);
}

void PipeServer::Recycle(Connection& connection) {
  if (connection.signalIssued) {
    // The sweeper's signal has finished (done, or failed with the connection) before
    // its OVERLAPPED is used again or freed.
    CancelIoEx(connection.pipe.get(), &connection.signal);
    DWORD ignored = 0;
    GetOverlappedResult(connection.pipe.get(), &connection.signal, &ignored, TRUE);
    connection.signalIssued = false;
  }
  {
    std::lock_guard<SlimLock> lock(lock_);
    Uncount(connection);
    connection.deadline = 0;
    connection.signalOwed = false;
    const bool listenAgain = !connection.broken && !connection.retiring && !stopped_.load() &&
                             instancePolicy_.ListensAgain(connections_.size());
    if (!listenAgain) {
      connections_.erase(connection.self);  // closes the instance
      if (connections_.empty()) allClosed_.notify_all();
      return;
    }
  }
  DisconnectNamedPipe(connection.pipe.get());
  connection.Reset();
  connection.refs = 1;
  Listen(connection);
}

}  // namespace QnIpcStandin
