#include "standin/ipc/pipe_identity.h"

#include "base/unique_resource.h"

namespace QnIpcStandin {

std::vector<uint8_t> TokenUserSid(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  if (size == 0) return {};
  std::vector<uint8_t> buffer(size);
  if (!GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  if (!IsValidSid(sid)) return {};
  const DWORD length = GetLengthSid(sid);
  const auto* first = static_cast<const uint8_t*>(sid);
  return std::vector<uint8_t>(first, first + length);
}

namespace {

std::vector<uint8_t> ProcessUserSid(HANDLE process) {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &raw)) return {};
  Qn::UniqueHandle token(raw);
  return TokenUserSid(token.get());
}

}  // namespace

std::vector<uint8_t> CurrentUserSid() {
  // A process's user never changes: look it up once (again only while that fails).
  static const std::vector<uint8_t> cached = ProcessUserSid(GetCurrentProcess());
  return cached.empty() ? ProcessUserSid(GetCurrentProcess()) : cached;
}

bool ServerIsCurrentUser(HANDLE pipe) {
  ULONG serverProcessId = 0;
  if (!GetNamedPipeServerProcessId(pipe, &serverProcessId)) return false;
  Qn::UniqueHandle server(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, serverProcessId));
  if (!server) return false;
  const std::vector<uint8_t> serverSid = ProcessUserSid(server.get());
  return !serverSid.empty() && serverSid == CurrentUserSid();
}

}  // namespace QnIpcStandin
