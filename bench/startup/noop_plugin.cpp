// NoopPlugin_32.dll: the start-up benchmark's baseline. It has the plug-in's one export
// and context record and does nothing a plug-in must do beyond serving: initialize puts
// the plug-in's channel of the host's namespace on the IPC library (imported directly,
// from beside the host) with a callback that answers 3 to every message, as a plug-in
// with an empty route table would; main waits for stop; uninitialize stops serving.
// Nothing here may let an exception reach the host. The guard is a plain try/catch: the
// baseline does not carry the logging library that Qn::CallGuarded logs through.
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "plugin/dockel_plugin.h"
#include "product/qn_orb_ipc_32.h"

namespace {

constexpr uint32_t kServerInstances = 16;
constexpr uint32_t kNoHandler = 3;

struct NoopState {
  uint32_t server = 0;
  HANDLE stop = nullptr;
};

NoopState g_state;
// Only the address is handed out: the host's calls give it back as their first argument.
QnDockelPlugin* const g_plugin = reinterpret_cast<QnDockelPlugin*>(&g_state);

uint32_t __stdcall AnswerNoHandler(uint32_t, const void*, uint32_t, void*, void*) { return kNoHandler; }

uint32_t __stdcall Initialize(QnDockelPlugin*, const QnDockelHostCallbacks* callbacks) {
  try {
    if (callbacks == nullptr || callbacks->getNamespace == nullptr) return QnDockelPluginApiError_Failure;
    const wchar_t* lent = callbacks->getNamespace(callbacks->hostContext);
    const std::wstring ns = lent != nullptr ? lent : L"";
    if (lent != nullptr && callbacks->freeString != nullptr) callbacks->freeString(lent);
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    const std::wstring channel = L"QnVarnApi_" + std::to_wstring(session);
    g_state.stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (g_state.stop == nullptr) return QnDockelPluginApiError_Failure;
    return QnIPC_RunServer(&g_state.server, ns.c_str(), channel.c_str(), kServerInstances,
                           &AnswerNoHandler, nullptr, 0) == 0
               ? QnDockelPluginApiError_Success
               : QnDockelPluginApiError_Failure;
  } catch (...) {
    return QnDockelPluginApiError_Failure;
  }
}

int32_t __stdcall Main(QnDockelPlugin*, uint32_t) {
  if (g_state.stop != nullptr) WaitForSingleObject(g_state.stop, INFINITE);
  return 0;
}

void __stdcall Stop(QnDockelPlugin*) {
  if (g_state.stop != nullptr) SetEvent(g_state.stop);
}

void __stdcall Uninitialize(QnDockelPlugin*, uint32_t) {
  if (g_state.server != 0) QnIPC_StopServer(g_state.server);
  g_state.server = 0;
  if (g_state.stop != nullptr) CloseHandle(g_state.stop);
  g_state.stop = nullptr;
}

void __stdcall Destroy(QnDockelPlugin*) {}

uint32_t __stdcall Notify(QnDockelPlugin*, const QnDockelHostCallbacks*, uint32_t) {
  return QnDockelPluginApiError_Success;
}

}  // namespace

extern "C" void* __stdcall DockelPluginCreateContext(void* buffer, uint32_t size) {
  const QnDockelPluginContext context = {g_plugin, &Initialize, &Main, &Stop, &Uninitialize, &Destroy, &Notify};
  if (buffer != nullptr) std::memcpy(buffer, &context, size < sizeof(context) ? size : sizeof(context));
  return buffer;
}
