#include "plugin/varn_api_plugin.h"

#include "logging/qn_orb_log.h"
#include "platform/delay_load_manager.h"
#include "product/qn_orb_ipc_32.h"
#include "product/qn_orb_velda_32.h"
#include "product/qn_varnlib_32.h"

VarnApiPlugin::VarnApiPlugin() : scheduler_(std::make_shared<Qn::TaskScheduler>()) {}

VarnApiPlugin::~VarnApiPlugin() {
  // The scheduler goes first: a task it still holds may refer to the members below.
  scheduler_.reset();
  // A server still running is stopped by its destructor before the handlers' state goes.
  server_.reset();
}

QnDockelPluginApiError_ VarnApiPlugin::PluginInitialize() {
  QnOrbLogging::OpenLog(GetNamespace().c_str(), L"TARN", L"VarnApiPlugin", 4, 0);
  if (!DelayLoad()) return QnDockelPluginApiError_Failure;

  server_ = std::make_unique<Qn::Varn::Ipc::Server>(
      GetNamespace(), Qn::Varn::Ipc::BuildChannelName(),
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
    if (Qn::CallDelayLoadInitializer(GetNamespace().c_str(), initializer, &result) != 0) {
      QN_ORB_LOG(2, L"Failed to load '%hs': %d", result.dllName, result.code);
      return false;
    }
  }
  return true;
}

int32_t VarnApiPlugin::PluginMain() {
  QN_ORB_LOG(4, L"Running");
  scheduler_->Run();
  QN_ORB_LOG(4, L"Stopping");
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
