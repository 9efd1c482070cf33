#include "plugin/varn_api_plugin.h"

#include "logging/qn_orb_log.h"
#include "platform/delay_load_manager.h"
#include "product/qn_orb_ipc_32.h"
#include "product/qn_orb_velda_32.h"
#include "product/qn_varnlib_32.h"
#include "service/ipc_channel.h"

using QnOrbLogging::Level;

VarnApiPlugin::VarnApiPlugin() : scheduler_(std::make_shared<Qn::TaskScheduler>()) {}

VarnApiPlugin::~VarnApiPlugin() {
  // A host may destroy the plug-in without uninitializing it. Serving stops first, so
  // that no request handler runs against the scheduler or any member that goes below;
  // then the scheduler, whose queued tasks may refer to the remaining members.
  server_.reset();
  scheduler_.reset();
}

QnDockelPluginApiError_ VarnApiPlugin::PluginInitialize() {
  QnOrbLogging::OpenLog(namespaceName().c_str(), L"TARN", L"VarnApiPlugin", 4, 0);
  if (!DelayLoad()) return QnDockelPluginApiError_Failure;

  server_ = std::make_unique<Qn::Varn::Ipc::Server>(
      namespaceName(), Qn::Varn::Ipc::BuildChannelName(),
      [this](QnVarnApiError_enum status, Qn::Varn::Ipc::Id id, const std::wstring& sender,
             const nlohmann::json& body, std::string& response) {
        return Dispatch(status, id, sender, body, response);
      });
  if (!server_->Start()) return QnDockelPluginApiError_Failure;
  return QnDockelPluginApiError_Success;
}

// Loads the IPC, vault and settings libraries in this order; the first failure stops.
bool VarnApiPlugin::DelayLoad() {
  static constexpr Qn::DelayLoadInitializer kInitializers[] = {
      &QnIPC_DelayLoadInitialize, &QnVarn_DelayLoadInitialize, &OrbVelda_DelayLoadInitialize};
  Qn::DelayLoadResult result{};
  for (Qn::DelayLoadInitializer initializer : kInitializers) {
    if (Qn::CallDelayLoadInitializer(namespaceName().c_str(), initializer, &result) != 0) {
      QN_ORB_LOG(Level::kError, L"Failed to load '%hs': %d", result.dllName, result.code);
      return false;
    }
  }
  return true;
}

int32_t VarnApiPlugin::PluginMain() {
  QN_ORB_LOG(Level::kInfo, L"Running");
  scheduler_->Run();
  QN_ORB_LOG(Level::kInfo, L"Stopping");
  return 0;
}

void VarnApiPlugin::PluginUninitialize() {
  // First: once Stop returns no request handler starts or runs any more.
  if (server_) {
    server_->Stop();
    server_.reset();
  }
}

QnVarnApiError_enum VarnApiPlugin::Dispatch(QnVarnApiError_enum status, Qn::Varn::Ipc::Id id,
                                            const std::wstring& sender,
                                            const nlohmann::json& body, std::string& response) {
  return dispatcher_.Dispatch(status, id, sender, body, response);
}

void VarnApiPlugin::PluginStop() { scheduler_->Stop(false); }
