// The IPC calls that service/session.cpp links: sessions in the fuzz build have no
// client to send to, so every send finds no channel, as for a client that has gone
// (the library's QnIPC_NoSuchChannel; 4 in the plug-in's own codes).
#include "service/ipc_channel.h"

#include "product/qn_orb_ipc_32.h"

namespace Qn::Varn::Ipc {

QnVarnApiError_enum SendToChannel(const std::wstring&, const std::wstring&, Id,
                                  const nlohmann::json&) {
  return QnVarnApiError_NotAvailable;
}

uint32_t SendToChannelForResult(const std::wstring&, const std::wstring&, Id,
                                const nlohmann::json&) {
  return QnIPC_NoSuchChannel;
}

}  // namespace Qn::Varn::Ipc
