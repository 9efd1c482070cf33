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

constexpr DWORD kRequestTimeoutMs = 5000;
constexpr DWORD kReplyTimeoutMs = 5000;
constexpr DWORD kCloseTimeoutMs = 1000;
constexpr DWORD kPipeBufferBytes = 64 * 1024;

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

// Header and response go out in one write, so a small reply is one pipe transfer.
bool SendReply(HANDLE pipe, HANDLE ioEvent, HANDLE stopEvent, uint32_t status,
               const std::vector<uint8_t>& response) {
  const ReplyHeader header = {kFrameMagic, kKindReply, status,
                              static_cast<uint32_t>(response.size())};
  std::vector<uint8_t> frame(sizeof(header) + response.size());
  memcpy(frame.data(), &header, sizeof(header));
  if (!response.empty()) memcpy(frame.data() + sizeof(header), response.data(), response.size());
  return WriteExact(pipe, ioEvent, stopEvent, frame.data(), static_cast<uint32_t>(frame.size()),
                    GetTickCount64() + kReplyTimeoutMs);
}

}  // namespace

PipeServer::~PipeServer() { Stop(); }

uint32_t PipeServer::Create(const wchar_t* namespaceName, const wchar_t* channelName,
                            uint32_t instanceCount, QnIPC_MessageCallback callback,
                            void* context, std::unique_ptr<PipeServer>& server) {
  const std::wstring name = PipeName(namespaceName, channelName);
  if (name.empty() || callback == nullptr || instanceCount == 0 ||
      instanceCount >= PIPE_UNLIMITED_INSTANCES) {
    return QnIPC_InvalidArgument;
  }
  std::unique_ptr<PipeServer> created(new PipeServer());
  created->namespace_ = namespaceName;
  created->channel_ = channelName;
  created->callback_ = callback;
  created->context_ = context;
  created->userSid_ = CurrentUserSid();
  if (created->userSid_.empty()) return QnIPC_Failure;
  created->stopEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!created->stopEvent_) return QnIPC_Failure;

  PipeSecurity security(created->userSid_);
  SECURITY_ATTRIBUTES* attributes = security.Attributes();
  if (attributes == nullptr) return QnIPC_Failure;
  for (uint32_t i = 0; i < instanceCount; ++i) {
    DWORD openMode = PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED;
    if (i == 0) openMode |= FILE_FLAG_FIRST_PIPE_INSTANCE;
    HANDLE pipe = CreateNamedPipeW(name.c_str(), openMode,
                                   PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT |
                                       PIPE_REJECT_REMOTE_CLIENTS,
                                   instanceCount, kPipeBufferBytes, kPipeBufferBytes, 0,
                                   attributes);
    if (pipe == INVALID_HANDLE_VALUE) {
      const DWORD error = GetLastError();
      return (i == 0 && (error == ERROR_ACCESS_DENIED || error == ERROR_PIPE_BUSY))
                 ? QnIPC_ChannelInUse
                 : QnIPC_Failure;
    }
    created->pipes_.emplace_back(pipe);
  }
  try {
    for (auto& pipe : created->pipes_) {
      PipeServer* self = created.get();
      HANDLE handle = pipe.get();
      created->threads_.emplace_back([self, handle] { self->InstanceLoop(handle); });
    }
  } catch (...) {
    created->Stop();
    return QnIPC_Failure;
  }
  server = std::move(created);
  return QnIPC_Ok;
}

void PipeServer::Stop() {
  stopped_.store(true);
  if (stopEvent_) SetEvent(stopEvent_.get());
  for (auto& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  threads_.clear();
  pipes_.clear();
}

bool PipeServer::IsServerThread() const {
  const std::thread::id self = std::this_thread::get_id();
  for (const auto& thread : threads_) {
    if (thread.get_id() == self) return true;
  }
  return false;
}

void PipeServer::InstanceLoop(HANDLE pipe) {
  try {
    Qn::UniqueHandle ioEvent(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!ioEvent) return;
    while (!stopped_.load()) {
      if (!AwaitClient(pipe, ioEvent.get(), stopEvent_.get())) {
        if (stopped_.load()) break;
        // A client that came and went before the connect finished; start over.
        DisconnectNamedPipe(pipe);
        continue;
      }
      ServeConnection(pipe, ioEvent.get());
      DisconnectNamedPipe(pipe);
    }
  } catch (...) {
    // Nothing may leave a thread procedure; this instance stops serving.
  }
}

bool PipeServer::ClientIsCurrentUser(HANDLE pipe) const {
  // The client's own token, seen through the connection (the client opens the pipe
  // with identification-level quality of service, which suffices for a query).
  if (!ImpersonateNamedPipeClient(pipe)) return false;
  HANDLE raw = nullptr;
  const BOOL opened = OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &raw);
  if (!RevertToSelf()) std::abort();  // never go on serving under the client's identity
  if (!opened) return false;
  Qn::UniqueHandle token(raw);
  const std::vector<uint8_t> sid = TokenUserSid(token.get());
  return !sid.empty() && sid == userSid_;
}

void PipeServer::ServeConnection(HANDLE pipe, HANDLE ioEvent) {
  HANDLE stop = stopEvent_.get();
  Message message;
  ULONG pid = 0;
  if (!GetNamedPipeClientProcessId(pipe, &pid)) return;
  message.clientProcessId = pid;

  const ULONGLONG deadline = GetTickCount64() + kRequestTimeoutMs;
  RequestHeader header = {};
  if (!ReadExact(pipe, ioEvent, stop, &header, sizeof(header), deadline)) return;
  if (header.magic != kFrameMagic || header.kind != kKindRequest ||
      header.senderChars > kMaxSenderChars || header.bodySize > kMaxPayloadBytes) {
    return;
  }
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

  uint32_t status = 1;
  try {
    status = callback_(header.messageId, body.empty() ? nullptr : body.data(), header.bodySize,
                       &message, context_);
  } catch (...) {
    message.response.clear();
  }
  // A response beyond the frame limit cannot be carried: the connection closes without
  // a reply, so the sender sees a failed exchange rather than an answer without its data.
  if (message.response.size() > kMaxPayloadBytes) return;
  if (!SendReply(pipe, ioEvent, stop, status, message.response)) return;
  AwaitPeerClose(pipe, ioEvent, stop, GetTickCount64() + kCloseTimeoutMs);
}

}  // namespace QnIpcStandin
