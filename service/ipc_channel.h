// The plug-in's side of the IPC channels: the name of its own channel, the one
// serialisation of outgoing bodies and what a send's result means. The sends themselves
// are in service/channel_transport.h.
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

// The mapping of SendToChannel (service/channel_transport.h).
[[nodiscard]]
QnVarnApiError_enum TranslateSendResult(uint32_t result);

}  // namespace Qn::Varn::Ipc
