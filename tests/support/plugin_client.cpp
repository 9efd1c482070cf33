#include "tests/support/plugin_client.h"

#include <chrono>
#include <utility>

#include "platform/encoding.h"
#include "product/qn_orb_ipc_32.h"
#include "service/ipc_channel.h"
#include "service/ipc_ids.h"

namespace TestSupport {

PluginClient::PluginClient(std::wstring namespaceName, std::wstring pluginChannel,
                           std::wstring ownChannel, bool serveNow)
    : namespace_(std::move(namespaceName)),
      pluginChannel_(std::move(pluginChannel)),
      ownChannel_(std::move(ownChannel)) {
  if (serveNow) Serve();
}

// A server that already runs counts as success, so a repeated call starts no second one. The
// library gets `this` as callback context, so the object must stay at its address while the server
// runs.
bool PluginClient::Serve() {
  return server_ != 0 || QnIPC_RunServer(&server_, namespace_.c_str(), ownChannel_.c_str(), 4,
                                         &OnMessage, this, 0) == QnIPC_Ok;
}

PluginClient::~PluginClient() { StopServing(); }

void PluginClient::StopServing() {
  if (server_ != 0) QnIPC_StopServer(std::exchange(server_, 0));
}

uint32_t __stdcall PluginClient::OnMessage(uint32_t id, const void* body, uint32_t size,
                                           void*, void* context) {
  auto* self = static_cast<PluginClient*>(context);
  nlohmann::json value = nullptr;
  if (body != nullptr && size != 0) {
    const auto* bytes = static_cast<const char*>(body);
    value = nlohmann::json::parse(bytes, bytes + size, nullptr, false);
  }
  DWORD delayMs = 0;
  uint32_t answer = 0;
  {
    std::lock_guard lock(self->mutex_);
    self->messages_.push_back({id, std::move(value)});
    self->changed_.notify_all();
    delayMs = self->delayMs_;
    answer = self->answer_;
  }
  if (delayMs != 0) Sleep(delayMs);
  return answer;
}

uint32_t PluginClient::Request(uint32_t id, const nlohmann::json& body, std::string* response) {
  // A json null is sent as an empty body, not as the text "null".
  const std::string text = body.is_null() ? std::string() : Qn::Varn::Ipc::CompactJson(body);
  uint32_t status = 0;
  void* bytes = nullptr;
  uint32_t size = 0;
  const uint32_t result = QnIPC_Request(namespace_.c_str(), pluginChannel_.c_str(),
                                        ownChannel_.c_str(), id, text.data(),
                                        static_cast<uint32_t>(text.size()), 30000, &status,
                                        &bytes, &size);
  // The copy has to be made before the buffer is freed below. A null buffer gives an empty string,
  // whatever `size` holds.
  if (response != nullptr) {
    response->assign(static_cast<const char*>(bytes), bytes != nullptr ? size : 0);
  }
  QnIPC_FreeResponse(bytes);
  // An IPC result of 2 comes back as 1002, so callers that compare with 0 see a failed transport
  // as a failure too.
  return result == QnIPC_Ok ? status : 1000 + result;
}

bool PluginClient::CreateSession(const std::string& sessionId, DWORD timeoutMs) {
  const size_t before = Messages(Qn::Varn::Ipc::MessageId::kSessionValidation).size();
  sessionId_ = sessionId;
  if (Request(Qn::Varn::Ipc::RequestId::kCreateSession, {{"1", sessionId}}) != 0) return false;
  return WaitForSession(before, timeoutMs);
}

bool PluginClient::JoinSession(const std::string& sessionId, const std::string& joinToken,
                               DWORD timeoutMs) {
  const size_t before = Messages(Qn::Varn::Ipc::MessageId::kSessionValidation).size();
  sessionId_ = sessionId;
  if (Request(Qn::Varn::Ipc::RequestId::kJoinStorage, {{"1", sessionId}, {"2", joinToken}}) != 0) {
    return false;
  }
  return WaitForSession(before, timeoutMs);
}

bool PluginClient::WaitForSession(size_t validationsBefore, DWORD timeoutMs) {
  if (!WaitForMessages(Qn::Varn::Ipc::MessageId::kSessionValidation, validationsBefore + 1,
                       timeoutMs)) {
    return false;
  }
  const nlohmann::json body = Messages(Qn::Varn::Ipc::MessageId::kSessionValidation).back();
  const std::vector<uint8_t> token = Qn::Base64Decode(body.value("2", std::string()));
  if (token.size() != token_.size()) return false;
  std::copy(token.begin(), token.end(), token_.begin());
  // The plug-in enters the session once this 989 was taken. A request naming the
  // session is answered only after that, so once it is, the session is in the table
  // (unless the plug-in refused it) for this client and for the test alike.
  Request(Qn::Varn::Ipc::RequestId::kIsLocked, {{"1", sessionId_}});
  return true;
}

std::string PluginClient::Encode(const std::string& plain) const {
  std::string mixed = plain;
  // The token repeats every 32 bytes: character 32 is mixed with token_[0] again.
  for (size_t i = 0; i < mixed.size(); ++i) mixed[i] ^= static_cast<char>(token_[i % 32]);
  return Qn::Base64Encode(mixed.data(), mixed.size());
}

std::string PluginClient::Decode(const std::string& encoded) const {
  const std::vector<uint8_t> bytes = Qn::Base64Decode(encoded);
  std::string plain(bytes.begin(), bytes.end());
  // The same XOR undoes Encode: 0x41 with token byte 0x0F gives 0x4E, and 0x4E with 0x0F gives
  // 0x41.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] ^= static_cast<char>(token_[i % 32]);
  return plain;
}

std::vector<nlohmann::json> PluginClient::Messages(uint32_t id) const {
  std::lock_guard lock(mutex_);
  std::vector<nlohmann::json> bodies;
  for (const Message& message : messages_) {
    if (message.id == id) bodies.push_back(message.body);
  }
  return bodies;
}

bool PluginClient::WaitForMessages(uint32_t id, size_t count, DWORD timeoutMs) const {
  std::unique_lock lock(mutex_);
  // `count` is a total since the object was made, not since this call, so messages that came
  // earlier satisfy the wait at once. On timeout the result is the condition's last value.
  return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    size_t seen = 0;
    for (const Message& message : messages_) seen += message.id == id ? 1 : 0;
    return seen >= count;
  });
}

void PluginClient::SetDelay(DWORD delayMs) {
  std::lock_guard lock(mutex_);
  delayMs_ = delayMs;
}

void PluginClient::SetAnswer(uint32_t status) {
  std::lock_guard lock(mutex_);
  answer_ = status;
}

}  // namespace TestSupport
