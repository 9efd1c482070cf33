// Stand-in of the account library: the exports of product/qn_orb_client_auth_32.h over
// the registry record store (auth_store.h) and AuthClient, plus counters for tests
// (exported undecorated, cdecl). See README.md beside this file.
//
// A filled ServiceInfo points into one heap block per call, owned here until
// OrbClientAuth_FreeServiceInfo gives it back; the block is found by the record's
// base URL pointer.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <cwchar>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "product/qn_orb_client_auth_32.h"
#include "standin/auth/auth_client.h"
#include "standin/auth/auth_store.h"

using AuthStandin::AuthClient;

namespace {

constexpr wchar_t kServiceName[] = L"password_management";
constexpr wchar_t kInterfaceName[] = L"api";
constexpr uint32_t kServiceInfoSize = sizeof(ServiceInfo);
constexpr wchar_t kInitializeError[] = L"InitializeError";
constexpr wchar_t kSubscribeError[] = L"SubscribeError";
constexpr wchar_t kError[] = L"Error";

// What a filled ServiceInfo points into.
struct RecordBlock {
  // Owns the strings that the two arrays below point into, so it must stay unchanged once they are
  // built.
  AuthStandin::Record record;
  std::vector<ServiceInfoPair> first;
  std::vector<ServiceInfoPair> second;
};

std::mutex g_lock;  // guards the three below; never held while a callback runs
std::map<OrbClientAuthHandle, std::shared_ptr<AuthClient>> g_clients;
OrbClientAuthHandle g_nextHandle = 1;
std::map<const wchar_t*, std::unique_ptr<RecordBlock>> g_records;
std::string g_lastApplicationName;
std::atomic<int32_t> g_serviceInfoCalls{0};

std::shared_ptr<AuthClient> FindClient(OrbClientAuthHandle handle) {
  std::lock_guard<std::mutex> guard(g_lock);
  const auto found = g_clients.find(handle);
  return found != g_clients.end() ? found->second : nullptr;
}

std::vector<ServiceInfoPair> PairArray(const AuthStandin::Pairs& pairs) {
  std::vector<ServiceInfoPair> array;
  // Stores borrowed pointers: `pairs` must outlive the array and keep its strings unchanged.
  for (const auto& [name, value] : pairs) array.push_back({name.c_str(), value.c_str()});
  return array;
}

// A stored non-zero error number for `name`, or 0.
int32_t StoredError(const std::wstring& keyPath, const wchar_t* name) {
  // An absent or mistyped value reads as 0, which callers take as no error.
  return static_cast<int32_t>(AuthStandin::ReadNumber(keyPath, name).value_or(0));
}

template <typename Body>
int32_t Guarded(Body&& body) {
  // Keeps C++ exceptions from crossing the exported C interface; a failed allocation, for
  // instance, is answered with kStoreFailure.
  try {
    return body();
  } catch (...) {
    return AuthStandin::kStoreFailure;
  }
}

}  // namespace

extern "C" {

void __stdcall OrbClientAuth_DelayLoadInitialize() {}

int32_t __stdcall OrbClientAuth_Initialize(const char* applicationName,
                                           const wchar_t* namespaceName,
                                           OrbClientAuthHandle* handle) {
  return Guarded([&]() -> int32_t {
    if (handle == nullptr) return AuthStandin::kInvalidArgument;
    const auto keyPath = AuthStandin::StoreKeyPath(namespaceName);
    if (!keyPath) return AuthStandin::kInvalidArgument;
    if (!AuthStandin::CreateStoreKey(*keyPath)) return AuthStandin::kStoreFailure;
    if (const int32_t error = StoredError(*keyPath, kInitializeError)) return error;
    auto client = std::make_shared<AuthClient>(*keyPath);
    std::lock_guard<std::mutex> guard(g_lock);
    g_lastApplicationName = applicationName != nullptr ? applicationName : "";
    *handle = g_nextHandle++;
    g_clients.emplace(*handle, std::move(client));
    return AuthStandin::kSuccess;
  });
}

int32_t __stdcall OrbClientAuth_SubscribeNotifications(OrbClientAuthHandle handle, uint32_t,
                                                       OrbClientAuthNotificationCallback callback,
                                                       void* userData) {
  return Guarded([&]() -> int32_t {
    const auto client = FindClient(handle);
    if (!client) return AuthStandin::kInvalidHandle;
    // Answered before Subscribe, so a stored error adds no subscription and starts no watcher.
    if (const int32_t error = StoredError(client->keyPath(), kSubscribeError)) return error;
    return client->Subscribe(callback, userData);
  });
}

int32_t __stdcall OrbClientAuth_UnsubscribeNotifications(OrbClientAuthHandle handle, uint32_t) {
  return Guarded([&]() -> int32_t {
    const auto client = FindClient(handle);
    if (!client) return AuthStandin::kInvalidHandle;
    // Waits for a callback running on the watcher thread, unless called from that callback. The
    // client and its watcher stay, so a later subscription uses the same thread.
    client->Unsubscribe();
    return AuthStandin::kSuccess;
  });
}

int32_t __stdcall OrbClientAuth_Uninitialize(OrbClientAuthHandle handle) {
  return Guarded([&]() -> int32_t {
    std::shared_ptr<AuthClient> client;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      const auto found = g_clients.find(handle);
      if (found == g_clients.end()) return AuthStandin::kInvalidHandle;
      // From its own callback the watcher would wait for itself.
      if (found->second->IsWatcherThread()) return AuthStandin::kInvalidArgument;
      client = std::move(found->second);
      g_clients.erase(found);
    }
    client.reset();  // stops the watcher, outside the lock
    return AuthStandin::kSuccess;
  });
}

int32_t __stdcall OrbClientAuth_GetApiServiceInfo(const wchar_t* namespaceName, uint32_t,
                                                  const wchar_t* serviceName,
                                                  const wchar_t* interfaceName,
                                                  ServiceInfo* info) {
  ++g_serviceInfoCalls;
  return Guarded([&]() -> int32_t {
    if (info == nullptr || info->size != kServiceInfoSize) return AuthStandin::kInvalidArgument;
    const auto keyPath = AuthStandin::StoreKeyPath(namespaceName);
    if (!keyPath || serviceName == nullptr || interfaceName == nullptr) {
      return AuthStandin::kInvalidArgument;
    }
    if (std::wcscmp(serviceName, kServiceName) != 0 ||
        std::wcscmp(interfaceName, kInterfaceName) != 0) {
      return AuthStandin::kUnknownService;
    }
    if (const int32_t error = StoredError(*keyPath, kError)) return error;
    auto record = AuthStandin::ReadRecord(*keyPath);
    if (!record) return AuthStandin::kNoServiceRecord;

    auto block = std::make_unique<RecordBlock>();
    block->record = std::move(*record);
    block->first = PairArray(block->record.first);
    block->second = PairArray(block->record.second);
    info->baseUrl = block->record.baseUrl.c_str();
    info->firstCount = static_cast<uint32_t>(block->first.size());
    info->first = block->first.data();
    info->secondCount = static_cast<uint32_t>(block->second.size());
    info->second = block->second.data();
    std::lock_guard<std::mutex> guard(g_lock);
    g_records.emplace(info->baseUrl, std::move(block));
    return AuthStandin::kSuccess;
  });
}

int32_t __stdcall OrbClientAuth_FreeServiceInfo(ServiceInfo* info) {
  return Guarded([&]() -> int32_t {
    if (info == nullptr) return AuthStandin::kInvalidArgument;
    std::unique_ptr<RecordBlock> block;
    {
      std::lock_guard<std::mutex> guard(g_lock);
      const auto found = g_records.find(info->baseUrl);
      if (found == g_records.end()) return AuthStandin::kInvalidArgument;
      block = std::move(found->second);
      g_records.erase(found);
    }
    const uint32_t size = info->size;
    std::memset(info, 0, sizeof(*info));
    info->size = size;
    return AuthStandin::kSuccess;
  });
}

// Test counters and the last application name.
__declspec(dllexport) int32_t OrbClientAuthStandin_OpenHandles() {
  std::lock_guard<std::mutex> guard(g_lock);
  return static_cast<int32_t>(g_clients.size());
}
__declspec(dllexport) int32_t OrbClientAuthStandin_Subscriptions() {
  return AuthClient::Subscriptions();
}
__declspec(dllexport) int32_t OrbClientAuthStandin_OutstandingRecords() {
  std::lock_guard<std::mutex> guard(g_lock);
  return static_cast<int32_t>(g_records.size());
}
__declspec(dllexport) int32_t OrbClientAuthStandin_ServiceInfoCalls() { return g_serviceInfoCalls; }
__declspec(dllexport) int32_t OrbClientAuthStandin_NotificationsSent() {
  return AuthClient::NotificationsSent();
}
// Copies the application name of the last successful OrbClientAuth_Initialize
// (NUL-terminated, cut to fit); returns its full length.
__declspec(dllexport) uint32_t OrbClientAuthStandin_LastApplicationName(char* buffer,
                                                                       uint32_t size) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (buffer != nullptr && size != 0) {
    const size_t count = std::min<size_t>(g_lastApplicationName.size(), size - 1);
    std::memcpy(buffer, g_lastApplicationName.data(), count);
    buffer[count] = '\0';
  }
  return static_cast<uint32_t>(g_lastApplicationName.size());
}

}  // extern "C"
