#include "tools/varnfuzz/fuzz_channel.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <utility>

#include "product/qn_orb_ipc_32.h"
#include "service/ipc_ids.h"
#include "service/varn_api_error.h"
#include "tools/varnctl/varnctl_client.h"
#include "tools/varnfuzz/status_check.h"

namespace {

constexpr uint32_t kServerInstances = 8;

// {"1": number, "2": status} (1320) or {"1": task id, ..., last: status} (1500).
bool WellFormedMessage(uint32_t id, const nlohmann::json& body) {
  if (!body.is_object()) return false;
  auto member = [&body](const char* name) {
    auto found = body.find(name);
    return found != body.end() && found->is_number_integer() ? &*found : nullptr;
  };
  const nlohmann::json* status = nullptr;
  if (id == Qn::Varn::Ipc::MessageId::kEventNotification) {
    if (member("1") == nullptr) return false;
    status = member("2");
  } else {
    if (member("1") == nullptr) return false;
    status = body.contains("4") ? member("4") : member("2");
  }
  return status != nullptr && IsPluginStatus(status->get<int64_t>());
}

}  // namespace

FuzzChannel::FuzzChannel(std::wstring namespaceName) : namespace_(std::move(namespaceName)) {}

FuzzChannel::~FuzzChannel() {
  if (server_ != 0) QnIPC_StopServer(server_);
}

uint32_t FuzzChannel::Start() {
  const uint32_t result = QnIPC_RunServer(&server_, namespace_.c_str(), VarnctlOwnChannel().c_str(),
                                          kServerInstances, &FuzzChannel::OnMessage, this, 0);
  // Zero means not serving, so the destructor does not stop a server that never started.
  if (result != QnIPC_Ok) server_ = 0;
  return result;
}

void FuzzChannel::Expect(const std::string& sessionId) {
  std::lock_guard lock(lock_);
  // A validation that arrives before this entry exists is refused. Repeating the call drops a
  // token that was not yet collected.
  expected_[sessionId].reset();
}

std::optional<SessionToken> FuzzChannel::WaitToken(const std::string& sessionId, DWORD timeoutMs) {
  std::unique_lock lock(lock_);
  tokenArrived_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    auto found = expected_.find(sessionId);
    // A missing entry also ends the wait, since no token can arrive for an id that is not
    // expected.
    return found == expected_.end() || found->second.has_value();
  });
  auto found = expected_.find(sessionId);
  if (found == expected_.end()) return std::nullopt;
  std::optional<SessionToken> token = std::move(found->second);
  // The entry goes on a timeout too, so a validation that comes late is refused.
  expected_.erase(found);
  return token;
}

DWORD FuzzChannel::hostProcessId() const {
  std::lock_guard lock(lock_);
  return hostProcessId_;
}

uint64_t FuzzChannel::events() const {
  std::lock_guard lock(lock_);
  return events_;
}

uint64_t FuzzChannel::refusedValidations() const {
  std::lock_guard lock(lock_);
  return refused_;
}

uint64_t FuzzChannel::badMessages(std::string& first) const {
  std::lock_guard lock(lock_);
  first = firstBad_;
  return bad_;
}

uint32_t __stdcall FuzzChannel::OnMessage(uint32_t id, const void* body, uint32_t bodySize,
                                          void* message, void* context) {
  try {
    const std::string_view text(static_cast<const char*>(body), body != nullptr ? bodySize : 0);
    return static_cast<FuzzChannel*>(context)->HandleMessage(id, text, message);
  } catch (...) {
    return QnVarnApiError_Failure;
  }
}

uint32_t FuzzChannel::HandleMessage(uint32_t id, std::string_view body, void* message) {
  if (!QnIPC_MessageIsClientCurrentUser(message)) return QnVarnApiError_AccessDenied;
  const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  std::lock_guard lock(lock_);
  if (id == Qn::Varn::Ipc::MessageId::kSessionValidation) {
    const auto session = value.is_object() ? value.find("1") : value.end();
    const auto token = value.is_object() ? value.find("2") : value.end();
    if (session != value.end() && token != value.end() && session->is_string() &&
        token->is_string()) {
      auto expected = expected_.find(session->get<std::string>());
      std::optional<SessionToken> accepted =
          SessionToken::FromBase64(token->get_ref<const std::string&>());
      if (expected != expected_.end() && accepted) {
        expected->second = std::move(accepted);
        hostProcessId_ = QnIPC_MessageGetClientProcessId(message);
        tokenArrived_.notify_all();
        return QnVarnApiError_Success;
      }
    }
    ++refused_;
    return QnVarnApiError_AccessDenied;
  }
  ++events_;
  if (!WellFormedMessage(id, value)) {
    if (bad_++ == 0) firstBad_ = "message " + std::to_string(id) + " " + std::string(body);
  }
  return QnVarnApiError_Success;
}
