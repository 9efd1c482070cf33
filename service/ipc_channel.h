// The plug-in's side of the IPC channels: the name of its own channel and the IPC
// library's send to a client's channel. Inside the plug-in only a channel's sender
// (service/channel_queue.h) calls the sends: everything else queues its messages there.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "service/ipc_ids.h"
#include "service/varn_api_error.h"

namespace Qn::Varn::Ipc {

// "QnVarnApi_" followed by the Windows session id of this process (0 if unknown).
std::wstring BuildChannelName();

// The one serialisation of outgoing bodies and result objects: compact, non-ASCII
// written as UTF-8, invalid UTF-8 replaced rather than thrown on.
std::string CompactJson(const nlohmann::json& value);

// Sends one message with a compact JSON body to a client's channel and waits for the
// client's acceptance. Maps the library's result: 0 delivered and accepted, 6 refused,
// 4 channel missing or busy (temporary: a caller may retry), 1 anything else.
[[nodiscard]]
QnVarnApiError_enum SendToChannel(const std::wstring& namespaceName,
                                  const std::wstring& targetChannel, Id id,
                                  const nlohmann::json& value);

// The same send, answering the library's own result (QnIPC_Result), for a caller that
// must tell a channel that no longer exists (QnIPC_NoSuchChannel) from a busy one.
[[nodiscard]]
uint32_t SendToChannelForResult(const std::wstring& namespaceName,
                                const std::wstring& targetChannel, Id id,
                                const nlohmann::json& value);
// The same send with a body already serialised (CompactJson).
[[nodiscard]]
uint32_t SendBytesToChannel(const std::wstring& namespaceName, const std::wstring& targetChannel,
                            Id id, const std::string& body);
// The mapping of SendToChannel.
[[nodiscard]]
QnVarnApiError_enum TranslateSendResult(uint32_t result);

}  // namespace Qn::Varn::Ipc
