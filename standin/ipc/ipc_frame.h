// Wire format of the stand-in IPC library, shared by its server and client side (and by
// tests that speak to a pipe directly).
//
// One connection carries one request and its reply. The client writes its request at
// once. When the request says until when its client waits (waitUntil), the server writes
// the one byte kServing once the callback has started, in front of the reply or, while
// the callback runs on, by itself first: a client that has not received kServing by its
// deadline has delivered nothing. A request with waitUntil 0 gets no kServing. Request: RequestHeader, then
// senderChars UTF-16 units of the sender's channel name (no terminating zero), then
// bodySize body bytes. Reply: ReplyHeader of kind kKindReply, then responseSize bytes; or,
// when the callback's response exceeded kMaxPayloadBytes, a ReplyHeader of kind
// kKindReplyTooLarge with the callback's status and the size it could not carry, and no
// bytes after it. A frame whose magic
// or kind is wrong, whose sizes exceed the limits, or whose sender name holds a zero
// unit is malformed: the receiving side closes that connection and nothing else.
#pragma once

#include <cstdint>

namespace QnIpcStandin {

constexpr uint32_t kFrameMagic = 0x43504951;  // "QIPC"
constexpr uint32_t kKindRequest = 1;
constexpr uint32_t kKindReply = 2;
constexpr uint32_t kKindReplyTooLarge = 3;
constexpr uint32_t kMaxSenderChars = 256;
// Bodies and responses: as large as a storage file of the vault library may grow, so a
// reply that lists a whole storage (entries, an export) always fits.
constexpr uint32_t kMaxPayloadBytes = 64u * 1024 * 1024;
constexpr uint8_t kServing = 0x53;  // 'S'

// Statuses the library itself reads: a callback's 0 is "accepted" (QnIPC_Send answers
// QnIPC_Ok, anything else QnIPC_Refused); a callback that throws answers kStatusFailure.
constexpr uint32_t kStatusAccepted = 0;
constexpr uint32_t kStatusFailure = 1;


struct RequestHeader {
  uint32_t magic;
  uint32_t kind;
  uint32_t messageId;
  uint32_t senderChars;
  uint32_t bodySize;
  // The tick count (milliseconds since start-up, low 32 bits, the same in every process)
  // until which the client waits for kServing; 0: no bound, and no kServing.
  uint32_t waitUntil = 0;
};

struct ReplyHeader {
  uint32_t magic;
  uint32_t kind;
  uint32_t status;
  uint32_t responseSize;
};

}  // namespace QnIpcStandin
