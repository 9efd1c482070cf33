#include "service/ipc_channel.h"
#include "service/channel_transport.h"

#include <windows.h>

#include "product/qn_orb_ipc_32.h"

namespace Qn::Varn::Ipc {

namespace {
constexpr uint32_t kSendKind = 3;
constexpr uint32_t kSendTimeoutMs = 3000;
// The send waits for the target's status, which a confirmation's answer depends on.
constexpr uint8_t kWaitForReply = 1;
constexpr uint32_t kSendReserved = 0;
}  // namespace

std::string CompactJson(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::wstring BuildChannelName() {
  DWORD session = 0;
  // A failed call resets the number, so the name is still well formed; session 2 gives
  // "QnVarnApi_2".
  if (!ProcessIdToSessionId(GetCurrentProcessId(), &session)) session = 0;
  return L"QnVarnApi_" + std::to_wstring(session);
}

QnVarnApiError_enum SendToChannel(const std::wstring& namespaceName,
                                  const std::wstring& targetChannel, Id id,
                                  const nlohmann::json& value) {
  return TranslateSendResult(SendToChannelForResult(namespaceName, targetChannel, id, value));
}

uint32_t SendToChannelForResult(const std::wstring& namespaceName,
                                const std::wstring& targetChannel, Id id,
                                const nlohmann::json& value) {
  return SendBytesToChannel(namespaceName, targetChannel, id, CompactJson(value));
}

uint32_t SendBytesToChannel(const std::wstring& namespaceName, const std::wstring& targetChannel,
                            Id id, const std::string& body) {
  QnIPC_SendOptions options{};
  options.size = sizeof(QnIPC_SendOptions);
  options.timeoutMs = kSendTimeoutMs;
  options.waitForReply = kWaitForReply;
  return QnIPC_Send(namespaceName.c_str(), targetChannel.c_str(), kSendKind, id, body.data(),
                    static_cast<uint32_t>(body.size()), kSendReserved, &options);
}

QnVarnApiError_enum TranslateSendResult(uint32_t result) {
  switch (result) {
    case QnIPC_Ok: return QnVarnApiError_Success;
    case QnIPC_Refused: return QnVarnApiError_AccessDenied;
    case QnIPC_NoSuchChannel:
    case QnIPC_ChannelBusy: return QnVarnApiError_NotAvailable;
    // Library results without a case of their own end here, so a raw library number is not
    // mistaken for one of this API's statuses.
    default: return QnVarnApiError_Failure;
  }
}

}  // namespace Qn::Varn::Ipc
