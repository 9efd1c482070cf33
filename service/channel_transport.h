// The IPC library's send to a client's channel. Inside the plug-in only the client
// channels' senders call it (service/client_channels.cpp): everything else queues its
// messages on the channel's queue (service/channel_queue.h), so that no request, callback
// or task waits for a client. Tests and tools that speak to a channel themselves use it
// too.
#pragma once

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "service/ipc_ids.h"
#include "service/varn_api_error.h"

namespace Qn::Varn::Ipc {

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

}  // namespace Qn::Varn::Ipc
