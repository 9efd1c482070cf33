// RawFrameSender: frames written straight to the plug-in channel's pipe of the stand-in
// IPC library, past its client call, as a faulty or hostile client would: short frames,
// lengths that lie or exceed the limits, zero units in the sender, odd senders,
// connections dropped at once and connections held open without sending.
//
// Send reports what came back: for the faults the server answers (FaultIsAnswered), the
// reply's status and response size (after trailing bytes the server may also end the
// connection before the reply was read); for the others, whether the server closed the
// connection without a reply. Held connections are kept (at most kMaxHeld, the oldest
// let go first) until Release or destruction, and never written to again.
// Not synchronised: one thread uses an instance.
#pragma once

#include <windows.h>

#include <cstdint>
#include <deque>
#include <string>

#include "base/unique_resource.h"
#include "tools/varnfuzz/request_generator.h"

struct RawOutcome {
  bool connected = false;
  bool answered = false;        // a whole reply header came
  bool closedByServer = false;  // the server ended the connection without a reply
  uint32_t status = 0;
  uint32_t responseSize = 0;
};

class RawFrameSender {
 public:
  static constexpr size_t kMaxHeld = 6;

  RawFrameSender(std::wstring namespaceName, std::wstring channel, std::wstring ownChannel);

  RawOutcome Send(const FuzzRequest& request);
  void Release();
  size_t held() const { return held_.size(); }

 private:
  void Hold(Qn::UniqueHandle pipe);

  std::wstring namespace_;
  std::wstring channel_;
  std::wstring ownChannel_;
  std::deque<Qn::UniqueHandle> held_;
};
