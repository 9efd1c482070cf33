// PipeServer: one running (namespace, channel) of the stand-in IPC library.
//
// Create makes every pipe instance up front (the first with FILE_FLAG_FIRST_PIPE_INSTANCE,
// so creation fails when any other process already owns the name), each with a DACL that
// admits the current user only and rejecting remote clients; one thread per instance then
// serves one connection at a time and calls the message callback for each well-formed
// request. A malformed or oversized frame closes that connection only.
// Stop (also run by the destructor) returns only after every thread has ended: no
// callback runs or will run afterwards. It must not be called from a callback.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "product/qn_orb_ipc_32.h"
#include "base/unique_resource.h"

namespace QnIpcStandin {

// What the message handle of a callback points to; valid during the callback only.
struct Message {
  DWORD clientProcessId = 0;
  bool clientIsCurrentUser = false;
  std::wstring senderChannel;
  std::vector<uint8_t> response;
};

class PipeServer {
 public:
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // QnIPC_Ok and a running server in `server`, or the reason it could not start.
  static uint32_t Create(const wchar_t* namespaceName, const wchar_t* channelName,
                         uint32_t instanceCount, QnIPC_MessageCallback callback, void* context,
                         std::unique_ptr<PipeServer>& server);

  void Stop();
  bool IsServerThread() const;
  const std::wstring& namespaceName() const { return namespace_; }
  const std::wstring& channelName() const { return channel_; }

 private:
  PipeServer() = default;
  void InstanceLoop(HANDLE pipe);
  void ServeConnection(HANDLE pipe, HANDLE ioEvent);
  bool ClientIsCurrentUser(HANDLE pipe) const;

  std::wstring namespace_;
  std::wstring channel_;
  QnIPC_MessageCallback callback_ = nullptr;
  void* context_ = nullptr;
  std::vector<uint8_t> userSid_;
  Qn::UniqueHandle stopEvent_;
  std::vector<Qn::UniqueHandle> pipes_;
  std::vector<std::thread> threads_;
  std::vector<DWORD> threadIds_;
  std::atomic<bool> stopped_{false};
};

}  // namespace QnIpcStandin
