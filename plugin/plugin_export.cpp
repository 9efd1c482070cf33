// The DLL's one export. Its name and argument size come from VarnApiPlugin_32.def; the
// function is deliberately not marked dllexport, which would add a second export.
#include <algorithm>
#include <cstring>
#include <new>

#include "plugin/varn_api_plugin.h"

extern "C" void* __stdcall DockelPluginCreateContext(void* buffer, uint32_t size) {
  QnDockelPluginContext context{};
  QnDockelPlugin* plugin = nullptr;
  try {
    plugin = new (std::nothrow) VarnApiPlugin();
  } catch (...) {
    // A constructor that throws counts as an allocation failure: word 0 stays 0.
    plugin = nullptr;
  }
  FillDockelPluginContext(plugin, context);
  if (buffer != nullptr) {
    std::memcpy(buffer, &context, std::min<uint32_t>(size, sizeof(context)));
  }
  return buffer;
}
