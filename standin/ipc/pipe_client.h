// One request over a fresh connection to a (namespace, channel), with one deadline for
// the whole exchange: connect and send the request until the server signals that it
// takes it (QnIPC_ChannelBusy when the deadline comes first: nothing was delivered),
// then read the reply. The result is a QnIPC_Result; status and response are
// filled on QnIPC_Ok, status alone on QnIPC_ResponseTooLarge (the target answered, but its
// response was beyond kMaxPayloadBytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace QnIpcStandin {

uint32_t SendRequest(const wchar_t* namespaceName, const wchar_t* targetChannel,
                     const std::wstring& senderChannel, uint32_t messageId, const void* body,
                     uint32_t bodySize, uint32_t timeoutMs, uint32_t& status,
                     std::vector<uint8_t>& response);

}  // namespace QnIpcStandin
