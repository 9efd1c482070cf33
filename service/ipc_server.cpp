#include "service/ipc_server.h"

#include <windows.h>

#include <cstring>
#include <string>
#include <utility>

#include "logging/call_guarded.h"
#include "logging/qn_orb_log.h"
#include "product/qn_orb_ipc_32.h"
#include "service/install_path_reader.h"
#include "platform/path_helpers.h"
#include "base/unique_resource.h"

namespace Qn::Varn::Ipc {

namespace {

constexpr uint32_t kServerInstances = 16;
constexpr uint32_t kSendKind = 3;
constexpr uint32_t kSendTimeoutMs = 3000;

using QueryFullProcessImageNameWFn = BOOL(WINAPI*)(HANDLE, DWORD, LPWSTR, PDWORD);
using GetProcessImageFileNameWFn = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD);

// Before Vista: the image name by psapi, loaded from the system folder only.
std::wstring ImagePathFromPsapi(uint32_t processId) {
  UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, processId));
  if (!process) return {};
  UniqueModule psapi(LoadLibraryW(JoinPath(Qn::GetSystemDirectory(), L"psapi.dll").c_str()));
  if (!psapi) return {};
  auto getName = reinterpret_cast<GetProcessImageFileNameWFn>(
      reinterpret_cast<void*>(GetProcAddress(psapi.get(), "GetProcessImageFileNameW")));
  if (getName == nullptr) return {};
  wchar_t buffer[MAX_PATH] = {};
  const DWORD copied = getName(process.get(), buffer, MAX_PATH);
  return std::wstring(buffer, copied);
}

}  // namespace

Server::Server(std::wstring namespaceName, std::wstring channelName, RequestHandler handler)
    : namespace_(std::move(namespaceName)),
      channelName_(std::move(channelName)),
      handler_(std::move(handler)) {}

Server::~Server() { Stop(); }

bool Server::Start() {
  if (serverHandle_ != 0) return true;
  uint32_t handle = 0;
  const uint32_t result =
      QnIPC_RunServer(&handle, namespace_.c_str(),
                      channelName_.empty() ? nullptr : channelName_.c_str(), kServerInstances,
                      &Server::OnMessage, this, 0);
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
  if (!QnIPC_MessageIsClientCurrentUser(message)) return QnVarnApiError_AccessDenied;
  if (!CheckClientProcess(QnIPC_MessageGetClientProcessId(message))) {
    return QnVarnApiError_AccessDenied;
  }
  if (body != nullptr && bodySize != 0) {
    const auto* first = static_cast<const uint8_t*>(body);
    try {
      value = nlohmann::json::parse(first, first + bodySize, nullptr, true, false);
    } catch (const nlohmann::json::exception& e) {
      QN_ORB_LOG(3, L"Failed to parse request: %hs", e.what());
      value = nullptr;
      return QnVarnApiError_BadRequest;
    }
    // The parser takes a NUL byte between tokens for the end of the input, so a value
    // followed by a NUL and anything at all would pass. A NUL is never part of a JSON
    // text (inside a string the parser already refuses it), so the body is not one.
    const void* nul = std::memchr(first, 0, bodySize);
    if (nul != nullptr) {
      const std::string reason =
          "syntax error at byte " +
          std::to_string(static_cast<const uint8_t*>(nul) - first + 1) +
          ": unexpected NUL byte; expected end of input";
      QN_ORB_LOG(3, L"Failed to parse request: %hs", reason.c_str());
      value = nullptr;
      return QnVarnApiError_BadRequest;
    }
  }
  return QnVarnApiError_Success;
}

QnVarnApiError_enum Server::HandleMessage(QnVarnApiError_enum status, Id id,
                                          const std::wstring& sender,
                                          const nlohmann::json& body, std::string& response) {
  if (!handler_) return QnVarnApiError_Failure;
  return handler_(status, id, sender, body, response);
}

bool Server::CheckClientProcess(uint32_t processId) {
  const std::wstring imagePath = GetProcessImagePath(processId);
  std::wstring installPath;
  const uint32_t error = ReadInstallPath(namespace_, installPath);
  if (error != 0) {
    QN_ORB_LOG(3, L"Failed to read installation path, error=%d", static_cast<int>(error));
    return false;
  }
  return IsInsideInstallFolder(imagePath, installPath);
}

bool IsInsideInstallFolder(std::wstring_view imagePath, std::wstring_view installPath) {
  if (installPath.empty() ||
      !StartsWith(std::wstring(imagePath), std::wstring(installPath), /*ignoreCase=*/true)) {
    return false;
  }
  return installPath.back() == L'\\' ||
         (imagePath.size() > installPath.size() && imagePath[installPath.size()] == L'\\');
}

std::wstring GetProcessImagePath(uint32_t processId) {
  if (!IsWindowsVistaOrLater(0)) return ImagePathFromPsapi(processId);
  UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
  if (!process) return {};
  HMODULE kernel32 = GetModuleHandleW(L"kernel32");
  auto query = kernel32 != nullptr
                   ? reinterpret_cast<QueryFullProcessImageNameWFn>(reinterpret_cast<void*>(
                         GetProcAddress(kernel32, "QueryFullProcessImageNameW")))
                   : nullptr;
  if (query == nullptr) return {};
  wchar_t buffer[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (!query(process.get(), 0, buffer, &size)) return {};
  return std::wstring(buffer, size);
}

std::wstring BuildChannelName() {
  DWORD session = 0;
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 0;
  return L"QnVarnApi_" + std::to_wstring(session);
}

QnVarnApiError_enum SendToChannel(const std::wstring& namespaceName,
                                  const std::wstring& targetChannel, Id id,
                                  const nlohmann::json& value) {
  const std::string body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  QnIPC_SendOptions options = {sizeof(QnIPC_SendOptions), kSendTimeoutMs, 0, 0, 0, 1, {0, 0, 0}};
  const uint32_t result =
      QnIPC_Send(namespaceName.c_str(), targetChannel.c_str(), kSendKind, id, body.data(),
                 static_cast<uint32_t>(body.size()), 0, &options);
  switch (result) {
    case 0: return QnVarnApiError_Success;
    case 5: return QnVarnApiError_AccessDenied;
    case 6:
    case 7: return QnVarnApiError_NotAvailable;
    default: return QnVarnApiError_Failure;
  }
}

}  // namespace Qn::Varn::Ipc
