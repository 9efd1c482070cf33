// PipeServer: one running (namespace, channel) of the stand-in IPC library.
//
// Create makes the channel's first pipe instance (with FILE_FLAG_FIRST_PIPE_INSTANCE, so
// creation fails when any other process already owns the name); every instance has a
// DACL that admits the current user only and rejects remote clients. All instances share
// one I/O completion port, served by `instanceCount` threads, which are also the threads
// that call the message callback (at most that many callbacks run at once).
//
// A connection holds no thread while it waits: for its client's request, for a free
// serving thread, for the client to read its reply. A thread runs only when an I/O step
// completes, and the callback once the whole request frame has arrived. So connections
// that send nothing, or trickle, cost a pipe instance and a little memory, never a
// serving thread, and admitted clients get through whatever they do. Their cost is bound:
//  - a request frame must be complete within kFrameTimeoutMs of the connect (plus time
//    for its announced size), or the connection is closed;
//  - one client process may hold at most kMaxUnsentPerProcess connections whose request
//    is incomplete; a further one is closed at once (the client may try again);
//  - all processes together at most kMaxUnsentConnections: a newcomer beyond that closes
//    the oldest of them, so a crowd of idle connections cannot keep one out.
//
// Once the callback runs the server writes the byte kServing, in the reply's own write
// when the callback is done within a sweep (50 ms), else from the sweeping thread: a
// client that has not received it by its deadline reports "busy" (nothing was
// delivered), and the server does not start a request whose client will give up within
// 250 ms (the request carries how long the client waits; a request that names no wait
// gets no signal). After the reply the connection stays open until the client has closed
// its end (it has read everything then), at most until the reply deadline: unread reply
// bytes are never discarded while the client still has time to read them. A malformed or
// oversized frame closes that connection only.
//
// How many instances listen, when a connect makes one more, when a finished one listens
// again and when spares are closed is InstancePolicy's to decide (instance_policy.h).
//
// Stop (also run by the destructor) returns only after every thread has ended: no
// callback runs or will run afterwards. It must not be called from a callback.
#pragma once

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_resource.h"
#include "product/qn_orb_ipc_32.h"
#include "standin/ipc/instance_policy.h"
#include "standin/ipc/slim_lock.h"

namespace QnIpcStandin {

// What the message handle of a callback points to; valid during the callback only.
struct Message {
  DWORD clientProcessId = 0;
  bool clientIsCurrentUser = false;
  std::wstring senderChannel;
  // The reply frame as it goes out: room for its header, then the response bytes (so a
  // response of many megabytes is copied once, from the callback's buffer).
  std::vector<uint8_t> reply;
  // The size of a response refused as beyond kMaxPayloadBytes; 0 when none was.
  uint32_t oversizedResponse = 0;

  // Keeps a copy of the response; false, keeping nothing, when `count` exceeds
  // kMaxPayloadBytes (oversizedResponse records it). (nullptr, 0) clears it.
  [[nodiscard]] bool SetResponse(const uint8_t* bytes, uint32_t count);
  uint32_t ResponseSize() const;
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
  struct Connection;
  using Connections = std::list<std::unique_ptr<Connection>>;
  PipeServer() = default;
  Qn::UniqueHandle CreateInstance(bool first) const;
  bool ClientIsCurrentUser(HANDLE pipe) const;

  void WorkLoop();
  void SweepLoop();
  // Writes kServing for a request whose callback runs (lock_ held).
  void SendSignal(Connection& connection);
  // A new listening instance; false when it cannot be made.
  bool AddListener(Qn::UniqueHandle pipe);
  // Steps of a connection, each run by the thread that holds its reference.
  void Listen(Connection& connection);
  void OnConnected(Connection& connection);
  void OnRead(Connection& connection, DWORD bytes);
  void Serve(Connection& connection);
  void IssueRead(Connection& connection);
  // Writes what is left of the reply, then waits for the client's close.
  void WriteReply(Connection& connection);
  void AwaitClose(Connection& connection);
  // Drops the reference of the calling thread; the last one ends the connection.
  void Release(Connection& connection);
  // The connection is at rest: listen on its instance again, or close it.
  void Recycle(Connection& connection);
  // Stops counting the connection among those whose request is incomplete.
  void Uncount(Connection& connection);

  std::wstring namespace_;
  std::wstring channel_;
  std::wstring pipeName_;
  QnIPC_MessageCallback callback_ = nullptr;
  void* context_ = nullptr;
  std::vector<uint8_t> userSid_;
  Qn::UniqueHandle port_;
  Qn::UniqueHandle stopEvent_;
  std::atomic<bool> stopped_{false};

  // Every connection (listening ones too), the count of listening instances, and the
  // bookkeeping of the bounds above.
  SlimLock lock_;
  std::condition_variable_any allClosed_;
  Connections connections_;
  InstancePolicy instancePolicy_;
  std::list<Connection*> unsent_;  // request incomplete, oldest first
  std::map<DWORD, uint32_t> unsentByProcess_;

  std::vector<std::thread> workers_;
  std::thread sweeper_;
};

}  // namespace QnIpcStandin
