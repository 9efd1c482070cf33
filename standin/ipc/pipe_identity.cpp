#include "standin/ipc/pipe_identity.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "base/unique_resource.h"
#include "standin/ipc/slim_lock.h"
#include "standin/ipc/test_seams.h"

namespace QnIpcStandin {

std::vector<uint8_t> TokenUserSid(HANDLE token) {
  // Room for the largest SID, so one query does (the server asks this for every request).
  alignas(TOKEN_USER) uint8_t buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof(buffer), &size)) return {};
  PSID sid = reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid;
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

namespace {

// Server processes already judged, newest last. Each entry holds its process open: while
// it does, no other process can get that id, so a pipe whose server has this id is served
// by the process judged (or by nobody, once it has ended).
struct KnownServer {
  DWORD processId;
  Qn::UniqueHandle process;
  bool currentUser;
};

struct KnownServers {
  SlimLock lock;
  std::vector<KnownServer> entries;
};

KnownServers& Known() {
  static KnownServers* known = new KnownServers();  // outlives every static destructor
  return *known;
}

}  // namespace

bool ServerIsCurrentUser(HANDLE pipe) {
  ULONG serverProcessId = 0;
  if (!GetNamedPipeServerProcessId(pipe, &serverProcessId)) return false;
  KnownServers& known = Known();
  {
    std::lock_guard<SlimLock> lock(known.lock);
    for (const KnownServer& entry : known.entries) {
      if (entry.processId == serverProcessId) return entry.currentUser;
    }
  }
  // A process not judged yet, or one that ended and whose id came again: judge it anew.
  Qn::UniqueHandle server(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                      serverProcessId));
  if (!server) return false;
  const std::vector<uint8_t> serverSid = ProcessUserSid(server.get());
  if (serverSid.empty()) return false;  // not judged: asked again next time
  const bool currentUser = serverSid == CurrentUserSid();
  std::vector<Qn::UniqueHandle> dropped;  // closed outside the lock
  {
    std::lock_guard<SlimLock> lock(known.lock);
    auto& entries = known.entries;
    // Entries of ended processes go first, so their ids can be given out again.
    for (auto it = entries.begin(); it != entries.end();) {
      if (WaitForSingleObject(it->process.get(), 0) != WAIT_TIMEOUT) {
        dropped.push_back(std::move(it->process));
        it = entries.erase(it);
      } else {
        ++it;
      }
    }
    const bool present = std::any_of(entries.begin(), entries.end(), [&](const KnownServer& e) {
      return e.processId == serverProcessId;
    });
    if (!present) {
      if (entries.size() >= kKnownServers) {
        dropped.push_back(std::move(entries.front().process));
        entries.erase(entries.begin());
      }
      entries.push_back({serverProcessId, std::move(server), currentUser});
    }
  }
  return currentUser;
}

namespace {

std::atomic<uint32_t> g_otherUserReports{0};

}  // namespace

void ReportClientsAsOtherUser(uint32_t count) { g_otherUserReports.store(count); }

bool TakeOtherUserReport() {
  uint32_t left = g_otherUserReports.load();
  for (;;) {
    if (left == 0) return false;
    if (left == kQnIpcStandinEveryClient) return true;
    if (g_otherUserReports.compare_exchange_weak(left, left - 1)) return true;
  }
}

}  // namespace QnIpcStandin
