// VarnApiPlugin: the plug-in object the host drives.
//
// It owns every long-lived object of the plug-in for its whole life. Start-up
// (PluginInitialize) runs its steps in a fixed order and stops at the first failure
// without rolling back; what was created stays until PluginUninitialize or destruction.
// PluginMain lends the host's thread to the task scheduler, so every scheduled task runs
// there, one at a time. PluginStop may come from any thread and only flags the scheduler.
//
// Lock order where several are needed: storageLock_, then sessionsLock_, then a
// session's own lock. Neither mutex is recursive.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "plugin/dockel_plugin.h"
#include "scheduler/task_scheduler.h"
#include "service/ipc_server.h"
#include "service/request_dispatcher.h"

class VarnApiPlugin : public QnDockelPlugin {
 public:
  VarnApiPlugin();
  ~VarnApiPlugin() override;

  QnDockelPluginApiError_ PluginInitialize() override;
  // Runs the scheduler on the calling thread; returns 0 once it stops.
  int32_t PluginMain() override;
  void PluginUninitialize() override;
  // Asks PluginMain to return; queued tasks stay queued.
  void PluginStop() override;

  const std::shared_ptr<Qn::TaskScheduler>& scheduler() const { return scheduler_; }

  // The request handler given to the server: routes one request by its id.
  QnVarnApiError_enum Dispatch(QnVarnApiError_enum status, Qn::Varn::Ipc::Id id,
                               const std::wstring& sender, const nlohmann::json& body,
                               std::string& response);

 private:
  // Start-up loading of the product libraries (step 2 of PluginInitialize).
  bool DelayLoad();

  uint32_t storageHandle_ = 0;  // guarded by storageLock_
  std::mutex storageLock_;
  std::mutex sessionsLock_;
  std::string storagePath_;  // UTF-8
  // Request handlers by id; filled by the constructor, read-only once the server runs.
  Qn::Varn::RequestDispatcher dispatcher_;
  std::unique_ptr<Qn::Varn::Ipc::Server> server_;
  std::shared_ptr<Qn::TaskScheduler> scheduler_;
};
