// PipeServer: one running (namespace, channel) of the stand-in IPC library.
//
// Create makes every pipe instance of the channel up front (the first with
// FILE_FLAG_FIRST_PIPE_INSTANCE, so creation fails when any other process already owns
// the name), each with a DACL that admits the current user only and rejecting remote
// clients; one serving thread per instance serves one connection at a time and calls the
// message callback for each well-formed request.
//
// When every instance is busy a client goes to the channel's waiting room, a second pipe
// (WaitingRoomName) whose connections one accepting thread takes in arrival order. While
// anyone waits there, a serving thread that becomes free takes the oldest waiting
// connection instead of listening on its instance again, so the channel stays busy for
// newcomers and they join the line: clients are served in order, without the retries
// that a crowd of clients waking on WaitNamedPipeW makes. A waiting client sends its
// request only after the serving thread has written the one byte kServing: one that gives
// up before has delivered nothing.
//
// A request frame must be complete within a short bound after the serving thread takes
// the connection (far below the client's timeout), so a connection that sends nothing,
// or trickles, holds a serving thread only briefly. A malformed or oversized frame closes
// that connection only. After the reply the thread waits until the client has closed its
// end (it has read everything then), at most until the reply deadline, before it lets
// the connection go: unread reply bytes are never discarded while the client still has
// time to read them.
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
  // The size of a response that QnIPC_MessageSetResponse refused as beyond
  // kMaxPayloadBytes; 0 when none was.
  uint32_t oversizedResponse = 0;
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
  struct Listener;
  PipeServer() = default;
  Qn::UniqueHandle CreateInstance(const std::wstring& name, DWORD maxInstances,
                                  bool first) const;
  void ServeLoop(HANDLE pipe);
  // Takes the oldest waiting connection and serves it; false when none waits.
  bool ServeWaiting(HANDLE ioEvent);
  // Serves the oldest waiting connection, whose semaphore count this thread holds.
  void ServeOwnedWaiting(HANDLE ioEvent);
  void ServeConnection(HANDLE pipe, HANDLE ioEvent, bool waited);
  bool ClientIsCurrentUser(HANDLE pipe) const;

  void AcceptLoop(Qn::UniqueHandle first);
  // Issues the connect of a waiting-room instance, queueing clients that are already
  // connected. False once the server stops.
  bool Arm(Listener& listener);
  // Queues the connected instance of `listener` and gives it a fresh one. False once
  // the server stops.
  bool HandOn(Listener& listener);

  std::wstring namespace_;
  std::wstring channel_;
  std::wstring pipeName_;
  std::wstring waitingRoomName_;
  QnIPC_MessageCallback callback_ = nullptr;
  void* context_ = nullptr;
  std::vector<uint8_t> userSid_;
  Qn::UniqueHandle stopEvent_;
  std::atomic<bool> stopped_{false};

  // Waiting-room connections not yet taken, oldest first. `waiting_` is a semaphore
  // whose count is the queue's length: a thread that acquires it owns one entry.
  std::mutex queueLock_;
  std::condition_variable queueChanged_;
  std::deque<Qn::UniqueHandle> connected_;
  Qn::UniqueHandle waiting_;

  std::vector<Qn::UniqueHandle> pipes_;
  std::vector<std::thread> servers_;
  std::thread acceptor_;
};

}  // namespace QnIpcStandin
