// StackOverflowPlugin_32.dll: a plug-in whose main overflows its thread's stack, for the
// host's crash report. It has the plug-in's one export and context record; initialize
// succeeds and main recurses until the stack is used up (an exception no handler takes).
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "plugin/dockel_plugin.h"

namespace {

// Never equal to a depth: it only keeps the compiler from seeing an endless recursion.
volatile int g_stopDepth = -1;
int g_plugin = 0;

// Each call keeps a frame of its own on the stack: the array is volatile and is read
// after the inner call returns, so neither inlining nor a tail call removes it.
int Recurse(const volatile char* outer, int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  frame[sizeof(frame) - 1] = outer != nullptr ? outer[0] : 0;
  if (depth == g_stopDepth) return frame[0];
  return Recurse(frame, depth + 1) + frame[sizeof(frame) - 1];
}

uint32_t __stdcall Initialize(QnDockelPlugin*, const QnDockelHostCallbacks*) {
  return QnDockelPluginApiError_Success;
}
int32_t __stdcall Main(QnDockelPlugin*, uint32_t) { return Recurse(nullptr, 0); }
void __stdcall Stop(QnDockelPlugin*) {}
void __stdcall Uninitialize(QnDockelPlugin*, uint32_t) {}
void __stdcall Destroy(QnDockelPlugin*) {}
uint32_t __stdcall Notify(QnDockelPlugin*, const QnDockelHostCallbacks*, uint32_t) {
  return QnDockelPluginApiError_Success;
}

}  // namespace

extern "C" void* __stdcall DockelPluginCreateContext(void* buffer, uint32_t size) {
  const QnDockelPluginContext context = {reinterpret_cast<QnDockelPlugin*>(&g_plugin),
                                         &Initialize, &Main, &Stop, &Uninitialize, &Destroy,
                                         &Notify};
  if (buffer != nullptr) std::memcpy(buffer, &context, size < sizeof(context) ? size : sizeof(context));
  return buffer;
}
