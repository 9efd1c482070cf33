// The binary interface between the Dockel host and this plug-in.
//
// Call order the host follows (every function here is __stdcall: arguments pushed
// right to left, the callee pops them, so the argument counts are part of the ABI):
//   1. _DockelPluginCreateContext@8(buffer, size)  once; fills the context record
//   2. initialize(plugin, callbacks)               0 = serving, 1 = unusable
//   3. main(plugin, unused)                        on a host thread; returns after a stop
//   4. stop(plugin)                                from any thread; makes main return
//   5. uninitialize(plugin, unused)                after main has returned
//   6. destroy(plugin)                             0 is accepted and ignored
//   notify(plugin, callbacks, flag) may come at any time after initialize.
// initialize and notify refresh the namespace from the host before doing anything else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Result of PluginInitialize and of the initialize and notify entry points. No other
// value is ever returned.
enum QnDockelPluginApiError_ : uint32_t {
  QnDockelPluginApiError_Success = 0,
  QnDockelPluginApiError_Failure = 1,
};

class QnDockelPlugin;

using QnDockelGetNamespaceFn = const wchar_t*(__stdcall*)(void* hostContext);
using QnDockelFreeStringFn = void(__stdcall*)(const wchar_t* text);

// The host's callback record. It belongs to the host and outlives the plug-in; the
// plug-in keeps only its address and reads words 1, 2 and 5, never the others.
struct QnDockelHostCallbacks {
  uint32_t hostWord0;
  void* hostContext;
  QnDockelGetNamespaceFn getNamespace;
  uint32_t hostWord3;
  uint32_t hostWord4;
  QnDockelFreeStringFn freeString;
};

using QnDockelInitializeFn = uint32_t(__stdcall*)(QnDockelPlugin* plugin,
                                                  const QnDockelHostCallbacks* callbacks);
using QnDockelMainFn = int32_t(__stdcall*)(QnDockelPlugin* plugin, uint32_t unused);
using QnDockelStopFn = void(__stdcall*)(QnDockelPlugin* plugin);
using QnDockelUninitializeFn = void(__stdcall*)(QnDockelPlugin* plugin, uint32_t unused);
using QnDockelDestroyFn = void(__stdcall*)(QnDockelPlugin* plugin);
using QnDockelNotifyFn = uint32_t(__stdcall*)(QnDockelPlugin* plugin,
                                              const QnDockelHostCallbacks* callbacks,
                                              uint32_t flag);

// The context record of seven 32-bit words that the export copies to the host.
struct QnDockelPluginContext {
  QnDockelPlugin* plugin;  // 0 when the object could not be allocated
  QnDockelInitializeFn initialize;
  QnDockelMainFn main;
  QnDockelStopFn stop;
  QnDockelUninitializeFn uninitialize;
  QnDockelDestroyFn destroy;
  QnDockelNotifyFn notify;
};

static_assert(sizeof(void*) == 4, "the host interface is 32-bit");
static_assert(sizeof(QnDockelPluginContext) == 28);
static_assert(offsetof(QnDockelHostCallbacks, hostContext) == 4);
static_assert(offsetof(QnDockelHostCallbacks, getNamespace) == 8);
static_assert(offsetof(QnDockelHostCallbacks, freeString) == 20);

// Abstract base of the plug-in object. The entry points forward to these virtual
// operations, in this slot order.
class QnDockelPlugin {
 public:
  QnDockelPlugin() = default;
  QnDockelPlugin(const QnDockelPlugin&) = delete;
  QnDockelPlugin& operator=(const QnDockelPlugin&) = delete;

  virtual QnDockelPluginApiError_ PluginInitialize() = 0;
  virtual int32_t PluginMain() = 0;
  virtual void PluginUninitialize() = 0;
  virtual void PluginStop() = 0;
  // Answers true and does nothing else.
  virtual bool PluginNotify(bool flag);
  virtual ~QnDockelPlugin();

  // Stores `callbacks`, then copies the namespace that the host returns now and hands
  // the host's string straight back through freeString.
  void RefreshHostData(const QnDockelHostCallbacks* callbacks);

  const QnDockelHostCallbacks* hostCallbacks() const { return hostCallbacks_; }
  const std::wstring& namespaceName() const { return namespace_; }

 private:
  const QnDockelHostCallbacks* hostCallbacks_ = nullptr;
  std::wstring namespace_;
};

// Fills `context` with `plugin` and the six entry points, in record order.
void FillDockelPluginContext(QnDockelPlugin* plugin, QnDockelPluginContext& context);
