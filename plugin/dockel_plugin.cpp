/*
 * Adapts the host's plain __stdcall calls to the virtual methods of the plug-in object.
 * FillDockelPluginContext hands out the entry points, and each one forwards inside CallGuarded, so
 * a C++ exception ends there instead of unwinding into the host.
 */
#include "plugin/dockel_plugin.h"

#include "logging/call_guarded.h"

bool QnDockelPlugin::PluginNotify(bool) { return true; }

QnDockelPlugin::~QnDockelPlugin() = default;

void QnDockelPlugin::RefreshHostData(const QnDockelHostCallbacks* callbacks) {
  hostCallbacks_ = callbacks;
  const wchar_t* hostNamespace = callbacks->getNamespace(callbacks->hostContext);
  // The copy must precede freeString, which ends the life of the host's string.
  namespace_ = hostNamespace;
  callbacks->freeString(hostNamespace);
}

namespace {

using Qn::CallGuarded;

uint32_t __stdcall DockelInitialize(QnDockelPlugin* plugin,
                                    const QnDockelHostCallbacks* callbacks) {
  return CallGuarded<uint32_t>(QnDockelPluginApiError_Failure, [&]() -> uint32_t {
    // Must come first: PluginInitialize opens the log and loads libraries under this namespace.
    plugin->RefreshHostData(callbacks);
    return plugin->PluginInitialize();
  });
}

int32_t __stdcall DockelMain(QnDockelPlugin* plugin, uint32_t) {
  // The 1 is returned when PluginMain throws.
  return CallGuarded<int32_t>(1, [&] { return plugin->PluginMain(); });
}

void __stdcall DockelStop(QnDockelPlugin* plugin) {
  CallGuarded([&] { plugin->PluginStop(); });
}

void __stdcall DockelUninitialize(QnDockelPlugin* plugin, uint32_t) {
  CallGuarded([&] { plugin->PluginUninitialize(); });
}

void __stdcall DockelDestroy(QnDockelPlugin* plugin) {
  CallGuarded([&] { delete plugin; });
}

uint32_t __stdcall DockelNotify(QnDockelPlugin* plugin, const QnDockelHostCallbacks* callbacks,
                                uint32_t flag) {
  return CallGuarded<uint32_t>(QnDockelPluginApiError_Failure, [&]() -> uint32_t {
    plugin->RefreshHostData(callbacks);
    // A flag of 2 also arrives as true; the answer is inverted, true becoming 0.
    return plugin->PluginNotify(flag != 0) ? QnDockelPluginApiError_Success
                                           : QnDockelPluginApiError_Failure;
  });
}

}  // namespace

void FillDockelPluginContext(QnDockelPlugin* plugin, QnDockelPluginContext& context) {
  // May be null; the entry points are filled in regardless.
  context.plugin = plugin;
  context.initialize = &DockelInitialize;
  context.main = &DockelMain;
  context.stop = &DockelStop;
  context.uninitialize = &DockelUninitialize;
  context.destroy = &DockelDestroy;
  context.notify = &DockelNotify;
}
