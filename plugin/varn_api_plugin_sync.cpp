// Synchronisation: 1220, 1246, 1411, 1412, 1600, the completions of the two sync-code
// calls and the endpoint handler's availability callback.
//
// A sync-code call hands the vault library a TaskContext, which holds the requesting
// session in shared ownership: a session that its client destroys meanwhile stays alive
// until the completion has run, and the completion then sends to a channel that may be
// gone (the result of a send is ignored). The context is destroyed exactly once: by the
// handler when the library refused the call, else by the completion, which the library
// makes once for every accepted call.
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "logging/call_guarded.h"
#include "platform/process.h"
#include "logging/qn_orb_log.h"
#include "plugin/varn_api_plugin.h"
#include "service/handler_answers.h"
#include "service/request_arguments.h"

using QnOrbLogging::Level;
using namespace Qn::Varn;

// The endpoint handler's availability event travels as the plug-in's own event number.
static_assert(Qn::Varn::ServiceEndpointHandler::kAvailabilityChangedEvent ==
              Qn::Varn::Ipc::EventId::kSyncAvailabilityChanged);

namespace {

// The vault library's context of one sync-code call in flight. Its task id is in the
// session's task table for exactly the context's life: Start enters it, or refuses (null)
// when the id is already in flight.
class TaskContext {
 public:
  static std::unique_ptr<TaskContext> Start(VarnApiPlugin::SessionPtr session, uint32_t taskId) {
    if (!session->AddTask(taskId)) return nullptr;
    return std::unique_ptr<TaskContext>(new TaskContext(std::move(session), taskId));
  }
  ~TaskContext() { session_->RemoveTask(taskId_); }
  TaskContext(const TaskContext&) = delete;
  TaskContext& operator=(const TaskContext&) = delete;

  // Takes over the context a completion received; null stays null.
  static std::unique_ptr<TaskContext> Adopt(void* context) {
    return std::unique_ptr<TaskContext>(static_cast<TaskContext*>(context));
  }

  // Runs `send`(session, task id) unless the task was terminated.
  template <class Send>
  void Report(Send&& send) const {
    if (!session_->IsTaskTerminated(taskId_)) std::forward<Send>(send)(*session_, taskId_);
  }

 private:
  TaskContext(VarnApiPlugin::SessionPtr session, uint32_t taskId)
      : session_(std::move(session)), taskId_(taskId) {}

  const VarnApiPlugin::SessionPtr session_;
  const uint32_t taskId_;
};

constexpr uint32_t kNoTask = 0;

bool IsAccepted(QnVarnApiError_enum status) {
  return status == QnVarnApiError_Success || status == QnVarnApiError_Pending;
}

}  // namespace

QnVarnApiError_enum VarnApiPlugin::OnSynchronize(const std::wstring&, const nlohmann::json& body,
                                                 std::string&) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  StorageGuard storage(storageLock_);
  QnVarnStorageHandle handle = 0;
  if (const QnVarnApiError_enum status = GetStorageHandle(storage, std::get<0>(*args), handle)) {
    return status;
  }
  return TranslateVaultCode(QnVarn_Synchronize(handle));
}

QnVarnApiError_enum VarnApiPlugin::OnIsSyncEnabled(const std::wstring&,
                                                   const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  if (!FindSession(std::get<0>(*args))) return NoSession(QN_ORB_FUNCTION_NAME);
  return endpointHandler_ && endpointHandler_->syncAvailable() ? QnVarnApiError_Success
                                                               : QnVarnApiError_NotAvailable;
}

QnVarnApiError_enum VarnApiPlugin::OnGetSyncCode(const std::wstring&, const nlohmann::json& body,
                                                 std::string&) {
  auto args = ReadArguments<Arg::Text, Arg::Number>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, taskId] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  StorageGuard storage(storageLock_);
  if (!storage_.isOpen()) return QnVarnApiError_StorageNotOpen;
  if (taskId == kNoTask) return QnVarnApiError_BadRequest;
  return StartSyncTask(storage, session, taskId, [this](void* context) {
    return QnVarn_GetSyncCode(storage_.handle(), &OnSyncCodeReady, context);
  });
}

QnVarnApiError_enum VarnApiPlugin::OnEnterSyncCode(const std::wstring&,
                                                   const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text, Arg::Number, Arg::Secret>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, taskId, encodedCode] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  StorageGuard storage(storageLock_);
  if (!storage_.isOpen()) return QnVarnApiError_StorageNotOpen;
  // Wiped when it goes, like every decoded secret.
  const SecretBuffer code = DecodeSecret(encodedCode, *session);
  if (taskId == kNoTask || code.empty() || code.HoldsNul()) return QnVarnApiError_BadRequest;
  return StartSyncTask(storage, session, taskId, [this, &code](void* context) {
    return QnVarn_EnterSyncCode(storage_.handle(), &OnSyncCodeEntered, context, code.c_str());
  });
}

QnVarnApiError_enum VarnApiPlugin::OnTerminateTask(const std::wstring&,
                                                   const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text, Arg::Number>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  auto& [sessionId, taskId] = *args;
  const SessionPtr session = FindSession(sessionId);
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  // The vault's operation goes on; only its result is no longer delivered.
  if (taskId != kNoTask) session->TerminateTask(taskId);
  return QnVarnApiError_Success;
}

QnVarnApiError_enum VarnApiPlugin::StartSyncTask(
    const StorageGuard&, const SessionPtr& session, uint32_t taskId,
    const std::function<QnVarnResult(void* context)>& start) {
  // The library completes an accepted call once, on its own thread, possibly after the
  // host has uninitialized and unloaded the plug-in: from the first such call on, the
  // plug-in's module stays loaded for the rest of the process, so that completion never
  // lands in unloaded code.
  static const bool pinned = Qn::PinModuleContaining(reinterpret_cast<const void*>(&OnSyncCodeReady));
  (void)pinned;
  // The task is in the table before the call, so an early completion finds it.
  auto context = TaskContext::Start(session, taskId);
  if (!context) return QnVarnApiError_BadRequest;
  const QnVarnApiError_enum status = TranslateVaultCode(start(context.get()));
  // Accepted: the library owns the context now and its completion may already have
  // destroyed it, so it is not touched again here.
  if (IsAccepted(status)) context.release();
  return status;
}

void __stdcall VarnApiPlugin::OnSyncCodeReady(void* context, const char* code, int32_t number,
                                              QnVarnResult result) {
  Qn::CallGuarded([&] {
    const std::unique_ptr<TaskContext> task = TaskContext::Adopt(context);
    if (!task) return;
    task->Report([&](const Session& session, uint32_t taskId) {
      const std::optional<std::string_view> text =
          code != nullptr ? std::optional<std::string_view>(code) : std::nullopt;
      session.Complete(taskId, text, static_cast<uint32_t>(number), TranslateVaultCode(result));
    });
  });
}

void __stdcall VarnApiPlugin::OnSyncCodeEntered(void* context, QnVarnResult result) {
  Qn::CallGuarded([&] {
    const std::unique_ptr<TaskContext> task = TaskContext::Adopt(context);
    if (!task) return;
    task->Report([&](const Session& session, uint32_t taskId) {
      session.Complete(taskId, TranslateVaultCode(result));
    });
  });
}

void __stdcall VarnApiPlugin::OnSyncAvailabilityChanged(void* userData, int32_t event,
                                                        int32_t code) {
  Qn::CallGuarded([&] {
    auto* plugin = static_cast<VarnApiPlugin*>(userData);
    if (plugin == nullptr) return;
    const int32_t status = TranslateVaultCode(static_cast<uint32_t>(code));
    plugin->TellEverySession(event, status);
  });
}
