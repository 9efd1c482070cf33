// PipeServer: one running (namespace, channel) of the stand-in IPC library.
//
// Create makes the channel's first pipe instance with FILE_FLAG_FIRST_PIPE_INSTANCE, so
// creation fails when any other process already owns the name; every instance has a DACL
// that admits the current user only and rejects remote clients.
//
// Connections are taken in arrival order. One accepting thread keeps listening
// instances ready at all times: a client connects at once and waits, without retrying,
// until one of `instanceCount` serving threads takes its connection. The serving thread
// then writes the one-byte kServing signal, and only then does the client send its
// request; a client that gives up before the signal has delivered nothing, so a request
// is never carried out for a client that already reported the channel busy. From the
// signal on, the request frame must arrive within a short bound (far below the client's
// timeout), so a connection that sends nothing or trickles holds a serving thread only
// briefly. A well-formed request is handed to the message callback; a malformed or
// oversized frame closes that connection only. After the reply the thread waits until
// the client has closed its end (it has read everything then), at most until the reply
// deadline, before it lets the connection go: unread reply bytes are never discarded
// while the client still has time to read them.
//
// Stop (also run by the destructor) returns only after every thread has ended: no
// callback runs or will run afterwards. It must not be called from a callback.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_resource.h"
#include "product/qn_orb_ipc_32.h"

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

  // A running server, or null with the reason (a QnIPC_Result) in `result`.
  static std::unique_ptr<PipeServer> Create(const wchar_t* namespaceName,
                                            const wchar_t* channelName, uint32_t instanceCount,
                                            QnIPC_MessageCallback callback, void* context,
                                            uint32_t& result);

  void Stop();
  bool IsServerThread() const;
  const std::wstring& namespaceName() const { return namespace_; }
  const std::wstring& channelName() const { return channel_; }

 private:
  PipeServer() = default;
  struct Listener;
  Qn::UniqueHandle CreateInstance(bool first) const;
  void AcceptLoop(Qn::UniqueHandle first);
  // Issues the connect of a listening instance, handing on clients that are already
  // connected. False once the server stops.
  bool Arm(Listener& listener);
  // Queues the connected instance of `listener` and gives it a fresh one. False once
  // the server stops.
  bool HandOn(Listener& listener);
  void ServeLoop();
  void ServeConnection(HANDLE pipe, HANDLE ioEvent);
  bool ClientIsCurrentUser(HANDLE pipe) const;

  std::wstring namespace_;
  std::wstring channel_;
  std::wstring pipeName_;
  QnIPC_MessageCallback callback_ = nullptr;
  void* context_ = nullptr;
  std::vector<uint8_t> userSid_;
  Qn::UniqueHandle stopEvent_;
  std::atomic<bool> stopped_{false};

  // Connected instances waiting for a serving thread, oldest first.
  std::mutex queueLock_;
  std::condition_variable queueChanged_;
  std::deque<Qn::UniqueHandle> connected_;

  std::thread acceptor_;
  std::vector<std::thread> servers_;
};

}  // namespace QnIpcStandin
