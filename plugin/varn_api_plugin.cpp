#include "plugin/varn_api_plugin.h"

#include "logging/qn_orb_log.h"

VarnApiPlugin::VarnApiPlugin() : scheduler_(std::make_shared<Qn::TaskScheduler>()) {}

VarnApiPlugin::~VarnApiPlugin() {
  // The scheduler goes first: a task it still holds may refer to the members below.
  scheduler_.reset();
}

QnDockelPluginApiError_ VarnApiPlugin::PluginInitialize() {
  QnOrbLogging::OpenLog(GetNamespace().c_str(), L"TARN", L"VarnApiPlugin", 4, 0);
  return QnDockelPluginApiError_Success;
}

int32_t VarnApiPlugin::PluginMain() {
  QN_ORB_LOG(4, L"Running");
  scheduler_->Run();
  QN_ORB_LOG(4, L"Stopping");
  return 0;
}

void VarnApiPlugin::PluginUninitialize() {}

void VarnApiPlugin::PluginStop() { scheduler_->Stop(false); }
