// The one IPC call that service/session.cpp links: sessions in the fuzz build have no
// client to send to, so every send reports a missing channel (4), as for a client that
// has gone.
#include "service/ipc_channel.h"

namespace Qn::Varn::Ipc {

QnVarnApiError_enum SendToChannel(const std::wstring&, const std::wstring&, Id,
                                  const nlohmann::json&) {
  return static_cast<QnVarnApiError_enum>(4);
}

}  // namespace Qn::Varn::Ipc
