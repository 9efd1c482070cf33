#include "service/client_admission.h"

#include <utility>

#include "logging/call_guarded.h"
#include "platform/process.h"
#include "platform/product_registry.h"
#include "service/ipc_server.h"

namespace Qn::Varn::Ipc {

namespace {

constexpr wchar_t kInstallPathValue[] = L"InstallPath";
// The parent sees the installation key's creation and deletion as a change of its
// names, and the key's values through the subtree.
constexpr DWORD kWatchedChanges = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;
constexpr DWORD kProcessAccess = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

std::wstring ParentPath(const std::wstring& keyPath) {
  const size_t slash = keyPath.rfind(L'\\');
  return slash == std::wstring::npos ? std::wstring() : keyPath.substr(0, slash);
}

// Arms a one-shot notification of `changes` under `key` that signals `event`. The
// registration outlives the calling thread where the system allows it (the library's
// threads come and go); where the flag is refused, a thread's end signals the event,
// which only costs one more read.
bool ArmWatch(HKEY key, HANDLE event) {
  LONG status = RegNotifyChangeKeyValue(key, TRUE, kWatchedChanges | REG_NOTIFY_THREAD_AGNOSTIC,
                                        event, TRUE);
  if (status == ERROR_INVALID_PARAMETER) {
    status = RegNotifyChangeKeyValue(key, TRUE, kWatchedChanges, event, TRUE);
  }
  return status == ERROR_SUCCESS;
}

}  // namespace

ClientAdmission::ClientAdmission(std::wstring namespaceName)
    : keyPath_(ProductKeyPath(namespaceName)), watchedPath_(ParentPath(keyPath_)) {}

ClientAdmission::~ClientAdmission() {
  std::unordered_map<uint32_t, std::unique_ptr<KnownProcess>> records;
  {
    std::lock_guard lock(processLock_);
    records.swap(processes_);
  }
  // Outside the lock: a callback that already runs takes it, finds nothing and ends,
  // and the blocking unregistration waits for it before its record goes.
  for (auto& entry : records) UnregisterWaitEx(entry.second->endWait, INVALID_HANDLE_VALUE);
}

ClientAdmission::Judgement ClientAdmission::Judge(uint32_t processId) {
  const std::shared_ptr<const InstallPath> installPath = CurrentInstallPath();
  bool admitted = false;
  if (!JudgeKnown(processId, installPath->path, admitted)) {
    admitted = IsInsideInstallFolder(Learn(processId), installPath->path);
  }
  if (installPath->error != RegistryError::kSuccess) return {false, installPath->error};
  return {admitted, RegistryError::kSuccess};
}

size_t ClientAdmission::KnownProcessCount() {
  std::lock_guard lock(processLock_);
  return processes_.size();
}

std::shared_ptr<const ClientAdmission::InstallPath> ClientAdmission::CurrentInstallPath() {
  // A read is current while its own watch has not fired: the watch was armed before
  // the value was read, so no change since then can have gone unnoticed.
  const auto isCurrent = [](const std::shared_ptr<const InstallPath>& read) {
    return read && read->changed && WaitForSingleObject(read->changed.get(), 0) == WAIT_TIMEOUT;
  };
  std::shared_ptr<const InstallPath> read;
  {
    std::lock_guard lock(currentLock_);
    read = current_;
  }
  if (isCurrent(read)) return read;
  std::lock_guard refresh(refreshLock_);
  {
    std::lock_guard lock(currentLock_);
    read = current_;
  }
  // Another request may have read it meanwhile.
  if (isCurrent(read)) return read;
  read = ReadInstallPath();
  std::lock_guard lock(currentLock_);
  current_ = read;
  return read;
}

std::shared_ptr<const ClientAdmission::InstallPath> ClientAdmission::ReadInstallPath() const {
  auto read = std::make_shared<InstallPath>();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, watchedPath_.c_str(), 0, KEY_NOTIFY | KEY_WOW64_32KEY,
                    &key) == ERROR_SUCCESS) {
    read->watchedKey.reset(key);
    read->changed.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!read->changed || !ArmWatch(read->watchedKey.get(), read->changed.get())) {
      read->changed.reset();
    }
  }
  read->error = ReadProductString(keyPath_, kInstallPathValue, read->path);
  // Without the value the watch's parent may itself go away unnoticed; such a state is
  // read again for every request, as refused requests always were.
  if (read->error != RegistryError::kSuccess) read->changed.reset();
  return read;
}

bool ClientAdmission::JudgeKnown(uint32_t processId, const std::wstring& installPath,
                                 bool& admitted) {
  std::lock_guard lock(processLock_);
  const auto found = processes_.find(processId);
  if (found == processes_.end()) return false;
  admitted = IsInsideInstallFolder(found->second->imagePath, installPath);
  return true;
}

std::wstring ClientAdmission::Learn(uint32_t processId) {
  auto record = std::make_unique<KnownProcess>();
  record->owner = this;
  record->processId = processId;
  // The handle first: the path read after it belongs to the process it holds.
  record->process.reset(OpenProcess(kProcessAccess, FALSE, processId));
  record->imagePath = GetProcessImagePath(processId);
  std::wstring imagePath = record->imagePath;
  if (!record->process || imagePath.empty()) return imagePath;
  std::lock_guard lock(processLock_);
  if (processes_.count(processId) != 0) return imagePath;  // another request was first
  // Registered under the lock, so that a callback for an already ended process finds
  // its record (it waits for the lock).
  KnownProcess* const entry = record.get();
  if (!RegisterWaitForSingleObject(&entry->endWait, entry->process.get(),
                                   &ClientAdmission::OnProcessEnded, entry, INFINITE,
                                   WT_EXECUTEONLYONCE)) {
    return imagePath;
  }
  processes_.emplace(processId, std::move(record));
  return imagePath;
}

void CALLBACK ClientAdmission::OnProcessEnded(void* context, BOOLEAN /*timedOut*/) {
  // A thread-pool callback: nothing may escape.
  CallGuarded([&] {
    auto* record = static_cast<KnownProcess*>(context);
    record->owner->Forget(record);
  });
}

void ClientAdmission::Forget(KnownProcess* record) {
  std::unique_ptr<KnownProcess> ended;
  {
    std::lock_guard lock(processLock_);
    const auto found = processes_.find(record->processId);
    if (found == processes_.end() || found->second.get() != record) return;  // destructor owns it
    ended = std::move(found->second);
    processes_.erase(found);
  }
  // Inside its own callback only the non-blocking form may be used; the wait has fired
  // once and will not fire again.
  UnregisterWait(ended->endWait);
}

}  // namespace Qn::Varn::Ipc
