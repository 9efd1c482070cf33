/*
 * Names the two channels once, at construction, then sends each request between them and copies
 * the library's answer into the caller's string.
 */
#include "tools/varnctl/varnctl_client.h"

#include <windows.h>

#include "product/qn_orb_ipc_32.h"

std::wstring VarnctlOwnChannel() { return L"Varnctl_" + std::to_wstring(GetCurrentProcessId()); }

VarnctlClient::VarnctlClient(std::wstring namespaceName, std::wstring targetChannel)
    : namespace_(std::move(namespaceName)),
      targetChannel_(std::move(targetChannel)),
      ownChannel_(VarnctlOwnChannel()) {
  if (targetChannel_.empty()) {
    DWORD session = 0;
    // Without a session id the name falls back to session 0, giving "QnVarnApi_0".
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 0;
    targetChannel_ = L"QnVarnApi_" + std::to_wstring(session);
  }
}

uint32_t VarnctlClient::Request(uint32_t id, const std::string& body, uint32_t timeoutMs,
                                uint32_t& status, std::string& response) const {
  void* bytes = nullptr;
  uint32_t size = 0;
  const uint32_t result =
      QnIPC_Request(namespace_.c_str(), targetChannel_.c_str(), ownChannel_.c_str(), id,
                    body.empty() ? nullptr : body.data(), static_cast<uint32_t>(body.size()),
                    timeoutMs, &status, &bytes, &size);
  // Cleared whatever the result, so no bytes of an earlier answer remain. The library's buffer is
  // copied before it is handed back.
  response.clear();
  if (bytes != nullptr) {
    response.assign(static_cast<const char*>(bytes), size);
    QnIPC_FreeResponse(bytes);
  }
  return result;
}
