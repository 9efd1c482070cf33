/*
 * Sends one request as hand-built bytes over a fresh pipe connection, so that the frame can break
 * the protocol in ways the normal client would not. Send opens the pipe, describes an honest
 * header, then lets the fault either end the exchange early or falsify one field. Frames that go
 * on are written in full, after which it waits for the server's close or reads a reply header.
 * Held connections stay in a bounded queue until Release or a newer one pushes them out.
 */
#include "tools/varnfuzz/raw_frame_sender.h"

#include <cstring>
#include <utility>
#include <vector>

#include "standin/ipc/ipc_frame.h"
#include "standin/ipc/pipe_io.h"
#include "tests/support/ipc_test_util.h"

namespace {

using QnIpcStandin::RequestHeader;

// How long an answer or the server's close may take; the server's own bound on a frame
// is far shorter.
constexpr DWORD kReplyWaitMs = 10000;
constexpr uint32_t kCutShortExtra = 1000;
constexpr size_t kSenderTooLong = QnIpcStandin::kMaxSenderChars + 1;

// The frame of `sender` and `body` under `header`, whose fields may lie about them.
std::vector<uint8_t> Frame(const RequestHeader& header, const std::wstring& sender,
                           const std::string& body) {
  std::vector<uint8_t> frame = IpcTest::RequestFrame(header.messageId, sender, body);
  // The frame is first built with honest lengths, then its leading header is overwritten. The
  // sender and body bytes keep their real size, whatever the header claims.
  memcpy(frame.data(), &header, sizeof(header));
  return frame;
}

}  // namespace

RawFrameSender::RawFrameSender(std::wstring namespaceName, std::wstring channel,
                               std::wstring ownChannel)
    : namespace_(std::move(namespaceName)),
      channel_(std::move(channel)),
      ownChannel_(std::move(ownChannel)) {}

void RawFrameSender::Release() { held_.clear(); }

void RawFrameSender::Hold(Qn::UniqueHandle pipe) {
  // Drops the oldest connection first, and closes it by destroying its handle, so the number held
  // stays within kMaxHeld.
  if (held_.size() >= kMaxHeld) held_.pop_front();
  held_.push_back(std::move(pipe));
}

RawOutcome RawFrameSender::Send(const FuzzRequest& request) {
  RawOutcome outcome;
  Qn::UniqueHandle pipe = IpcTest::OpenRawPipe(namespace_, channel_);
  if (!pipe) return outcome;
  outcome.connected = true;

  const std::wstring& sender = request.ownSender ? ownChannel_ : request.sender;
  RequestHeader header = {QnIpcStandin::kFrameMagic, QnIpcStandin::kKindRequest, request.id,
                          static_cast<uint32_t>(sender.size()),
                          static_cast<uint32_t>(request.body.size())};
  std::vector<uint8_t> bytes;
  switch (request.fault) {
    case RawFault::kDropped:
      return outcome;
    case RawFault::kHeldOpen:
      Hold(std::move(pipe));
      return outcome;
    case RawFault::kHeldPartial:
      IpcTest::WriteRaw(pipe.get(), &header, sizeof(header) / 2);
      Hold(std::move(pipe));
      return outcome;
    case RawFault::kShortHeader:
      bytes = Frame(header, sender, request.body);
      // Keeps between 1 byte and one less than a header, so the header is never complete. An empty
      // body gives 1 byte.
      bytes.resize(1 + request.body.size() % (sizeof(header) - 1));
      IpcTest::WriteRaw(pipe.get(), bytes.data(), static_cast<uint32_t>(bytes.size()));
      return outcome;  // closed by us: nothing to wait for
    case RawFault::kBodyCutShort:
      header.bodySize += kCutShortExtra;
      bytes = Frame(header, sender, request.body);
      IpcTest::WriteRaw(pipe.get(), bytes.data(), static_cast<uint32_t>(bytes.size()));
      return outcome;
    case RawFault::kWrongMagic:
      header.magic ^= 0x01010101u;
      break;
    case RawFault::kWrongKind:
      header.kind = QnIpcStandin::kKindReply;
      break;
    case RawFault::kSenderTooLong:
      // The parity of the body size picks the extreme value or the one just past the limit, so the
      // choice repeats with the request.
      header.senderChars =
          request.body.size() % 2 ? 0xFFFFFFFFu : static_cast<uint32_t>(kSenderTooLong);
      break;
    case RawFault::kBodyTooLarge:
      header.bodySize = request.body.size() % 2 ? 0xFFFFFFFFu : QnIpcStandin::kMaxPayloadBytes + 1;
      break;
    case RawFault::kTrailingBytes:
      // Announces half the body: of 10 bytes, 5 belong to the frame and 5 trail it.
      header.bodySize = static_cast<uint32_t>(request.body.size() / 2);
      break;
    case RawFault::kNone:
    case RawFault::kZeroInSender:
    case RawFault::kOddSender:
      break;
  }
  bytes = Frame(header, sender, request.body);
  if (!IpcTest::WriteRaw(pipe.get(), bytes.data(), static_cast<uint32_t>(bytes.size()))) {
    // The server may close a malformed frame's connection before it was all written.
    outcome.closedByServer = true;
    return outcome;
  }
  if (!FaultIsAnswered(request.fault)) {
    outcome.closedByServer = IpcTest::ServerClosed(pipe.get(), kReplyWaitMs);
    return outcome;
  }
  Qn::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  QnIpcStandin::ReplyHeader reply = {};
  if (!QnIpcStandin::ReadExact(pipe.get(), event.get(), nullptr, &reply, sizeof(reply),
                               GetTickCount64() + kReplyWaitMs)) {
    outcome.closedByServer = true;
    return outcome;
  }
  // Only the reply header is read. The response size comes from it, and the response itself is
  // left in the pipe.
  outcome.answered =
      reply.magic == QnIpcStandin::kFrameMagic && reply.kind == QnIpcStandin::kKindReply;
  outcome.status = reply.status;
  outcome.responseSize = reply.responseSize;
  return outcome;
}
