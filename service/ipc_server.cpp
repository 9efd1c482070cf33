#include "service/ipc_server.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <utility>

#include "logging/call_guarded.h"
#include "logging/qn_orb_log.h"
#include "product/qn_orb_ipc_32.h"
#include "platform/path_helpers.h"
#include "service/request_body_parser.h"

namespace Qn::Varn::Ipc {

namespace {

constexpr uint32_t kServerInstances = 16;
constexpr uint32_t kRunServerReserved = 0;

}  // namespace

Server::Server(std::wstring namespaceName, std::wstring channelName, RequestHandler handler)
    : namespace_(std::move(namespaceName)),
      channelName_(std::move(channelName)),
      handler_(std::move(handler)),
      admission_(namespace_) {}

// A derived class's part is already destroyed here. A subclass that overrides the message methods
// must call Stop in its own destructor, or a late message would reach the base versions.
Server::~Server() { Stop(); }

bool Server::Start() {
  if (serverHandle_ != 0) return true;
  uint32_t handle = 0;
  const uint32_t result =
      QnIPC_RunServer(&handle, namespace_.c_str(),
                      channelName_.empty() ? nullptr : channelName_.c_str(), kServerInstances,
                      &Server::OnMessage, this, kRunServerReserved);
  if (result != 0) return false;
  serverHandle_ = handle;
  return true;
}

void Server::Stop() {
  if (serverHandle_ == 0) return;
  QnIPC_StopServer(serverHandle_);
  serverHandle_ = 0;
}

uint32_t __stdcall Server::OnMessage(uint32_t id, const void* body, uint32_t bodySize,
                                     void* message, void* context) {
  // The library calls this on its own threads: nothing may escape.
  return CallGuarded<uint32_t>(QnVarnApiError_Failure, [&] {
    return static_cast<Server*>(context)->ProcessMessage(id, body, bodySize, message);
  });
}

uint32_t Server::ProcessMessage(uint32_t id, const void* body, uint32_t bodySize,
                                void* message) {
  nlohmann::json value;
  QnVarnApiError_enum status = ValidateMessage(body, bodySize, message, value);
  const wchar_t* senderText = QnIPC_MessageGetSenderChannel(message);
  // Constructing a wstring from a null pointer is undefined, so a missing sender becomes an empty
  // name.
  const std::wstring sender = senderText != nullptr ? senderText : L"";
  std::string response;
  status = HandleMessage(status, id, sender, value, response);
  if (!response.empty()) {
    QnIPC_MessageSetResponse(message, response.data(), static_cast<uint32_t>(response.size()));
  }
  return status;
}

QnVarnApiError_enum Server::ValidateMessage(const void* body, uint32_t bodySize, void* message,
                                            nlohmann::json& value) {
  // Admission comes before parsing, so a refused sender's bytes do not reach the JSON parser. An
  // admitted message without a body succeeds and leaves the value null, which handlers must
  // expect.
  if (!QnIPC_MessageIsClientCurrentUser(message)) return QnVarnApiError_AccessDenied;
  if (!CheckClientProcess(QnIPC_MessageGetClientProcessId(message))) {
    return QnVarnApiError_AccessDenied;
  }
  if (body != nullptr && bodySize != 0) {
    std::string reason;
    if (!ParseRequestBody(static_cast<const uint8_t*>(body), bodySize, value, reason)) {
      QN_ORB_LOG(QnOrbLogging::Level::kWarning, L"Failed to parse request: %hs", reason.c_str());
      // Drops whatever the failed parse may have left behind.
      value = nullptr;
      return QnVarnApiError_BadRequest;
    }
  }
  return QnVarnApiError_Success;
}

QnVarnApiError_enum Server::HandleMessage(QnVarnApiError_enum status, Id id,
                                          const std::wstring& sender,
                                          const nlohmann::json& body, std::string& response) {
  // Calling an empty std::function would throw, so a server built without a handler answers every
  // message with a failure.
  if (!handler_) return QnVarnApiError_Failure;
  return handler_(status, id, sender, body, response);
}

bool Server::CheckClientProcess(uint32_t processId) {
  const ClientAdmission::Judgement judgement = admission_.Judge(processId);
  if (judgement.installPathError != RegistryError::kSuccess) {
    QN_ORB_LOG(QnOrbLogging::Level::kWarning, L"Failed to read installation path, error=%d", static_cast<int>(judgement.installPathError));
    return false;
  }
  return judgement.admitted;
}

bool IsInsideInstallFolder(std::wstring_view imagePath, std::wstring_view installPath) {
  return IsInsideFolder(std::wstring(imagePath), std::wstring(installPath));
}

}  // namespace Qn::Varn::Ipc
