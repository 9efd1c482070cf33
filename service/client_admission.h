// Qn::Varn::Ipc::ClientAdmission judges whether a client process may talk to the server
// of one namespace, without reading the registry or the process table on every request.
//
// The judgement is the one of reading, for each request, "InstallPath" of the
// namespace's installation key (HKLM, 32-bit view) and the client's image path, and
// asking IsInsideInstallFolder; only what has not changed since it was last read is
// remembered:
// - "InstallPath" is read at the first request and again after a change under the
//   installation key's parent (a subtree watch: values of the key, the key's creation
//   and deletion). A change made before a request begins is seen by that request: the
//   watch of the value a request uses is checked first, and each read arms a new watch
//   before it reads. While the value cannot be read (no key, no value, another type)
//   it is read again for every request, and the request is refused with the reason.
// - A client's image path is read at its first request and kept, with a handle to the
//   process, until the process ends (a thread-pool wait drops the record then). The
//   handle keeps the process id from being given to another process while the record
//   exists, so a kept path always belongs to the process that now holds the id; after
//   the end a new process with the same id is read afresh. A process whose handle or
//   image path cannot be had is judged from a fresh read each time and not kept.
//
// Threads: Judge may run on any number of threads at once. A request that finds the
// value current takes two short locks (a pointer copy, a table look-up) and makes one
// system call (the state of the watch's event); the locks are never held across a call
// that waits on another process. The destructor waits for a running end-of-process
// callback of this object and must not run on one.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

#include "base/unique_resource.h"
#include "platform/win32_registry.h"

namespace Qn::Varn::Ipc {

class ClientAdmission {
 public:
  struct Judgement {
    bool admitted = false;
    // Why "InstallPath" could not be read (the client is then refused), else kSuccess.
    RegistryError installPathError = RegistryError::kSuccess;
  };

  explicit ClientAdmission(std::wstring namespaceName);
  ~ClientAdmission();
  ClientAdmission(const ClientAdmission&) = delete;
  ClientAdmission& operator=(const ClientAdmission&) = delete;

  [[nodiscard]] Judgement Judge(uint32_t processId);

  // Client processes whose image path is kept now (for tests of the record's end).
  size_t KnownProcessCount();

 private:
  // One read of "InstallPath" and the watch that tells when it may have changed.
  struct InstallPath {
    std::wstring path;
    RegistryError error = RegistryError::kSuccess;
    UniqueRegKey watchedKey;  // the notification lives as long as this handle
    UniqueHandle changed;     // signalled by a change; empty: read again every time
  };
  struct KnownProcess {
    ClientAdmission* owner = nullptr;
    uint32_t processId = 0;
    std::wstring imagePath;
    UniqueHandle process;  // keeps the id taken while the record exists
    HANDLE endWait = nullptr;
  };

  std::shared_ptr<const InstallPath> CurrentInstallPath();
  std::shared_ptr<const InstallPath> ReadInstallPath() const;
  // The judgement for a known process; false when the process is not known.
  bool JudgeKnown(uint32_t processId, const std::wstring& installPath, bool& admitted);
  // Reads the process's image path and keeps it when the process can be watched.
  std::wstring Learn(uint32_t processId);
  static void CALLBACK OnProcessEnded(void* context, BOOLEAN timedOut);
  void Forget(KnownProcess* record);

  const std::wstring keyPath_;
  const std::wstring watchedPath_;  // the installation key's parent

  std::mutex refreshLock_;  // one read at a time; held across registry calls only
  std::mutex currentLock_;  // guards current_ (a pointer copy under it)
  std::shared_ptr<const InstallPath> current_;

  std::mutex processLock_;  // guards processes_
  std::unordered_map<uint32_t, std::unique_ptr<KnownProcess>> processes_;
};

}  // namespace Qn::Varn::Ipc
