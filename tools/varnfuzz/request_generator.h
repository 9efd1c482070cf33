// RequestGenerator: the requests of one fuzzing run. Request `index` of a run is a pure
// function of the run's seed, the index and the targets (session ids, their tokens, the
// known password, the scratch folder), so a run can be repeated and any single request
// made again. Every request id of the shell's command table is covered, with bodies of
// these shapes:
//   kWellFormed      positional arguments of the right kinds (secrets encoded with the
//                    named session's token), values taken from pools that reach the
//                    handlers' inner paths
//   kMutatedMember   a well-formed body with one change: a member missing, of another
//                    kind, at or beyond the 32-bit edges, a floating value, an empty,
//                    huge or invalid-UTF-8 string, a secret that is not Base64, deep
//                    nesting, extra or oddly named or duplicated members
//   kNonObject       arrays, scalars, no body, white space only, deep nesting
//   kDamagedText     a well-formed text truncated, with trailing text, a byte order
//                    mark, comments, quotes changed, bytes flipped or zero bytes
//   kUnknownId       an id outside the table (or a message id) with some body
//   kRawFrame        a frame written straight to the channel's pipe: short, lying about
//                    its lengths, over the limits, a zero in the sender, an odd sender,
//                    a connection dropped at once or held open without sending
// Texts that the plug-in uses as paths (export target, import source) stay inside the
// scratch folder (or are not texts at all); only damaged text can name another path,
// which then lies in a folder that does not exist. The anchor and
// keeper sessions of the runner are not among the targets and so are never named.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/varnctl/session_token.h"

enum class RequestShape {
  kWellFormed,
  kMutatedMember,
  kNonObject,
  kDamagedText,
  kUnknownId,
  kRawFrame
};

enum class RawFault {
  kNone,
  kShortHeader,    // fewer bytes than a header, then closed
  kWrongMagic,     // a whole frame with another magic
  kWrongKind,      // a whole frame of the reply kind
  kSenderTooLong,  // sender length over the limit
  kBodyTooLarge,   // body length over the limit
  kBodyCutShort,   // body length larger than the bytes sent, then closed
  kTrailingBytes,  // more bytes than the body length says (answered)
  kZeroInSender,   // a zero unit inside the sender's name
  kOddSender,      // a well-formed frame from an odd sender (answered)
  kDropped,        // connected and closed without a byte
  kHeldOpen,       // connected and held open without a byte
  kHeldPartial,    // half a header, then held open
};

struct FuzzRequest {
  RequestShape shape = RequestShape::kWellFormed;
  uint32_t id = 0;
  bool hasBody = true;  // false: sent with no body at all
  std::string body;
  RawFault fault = RawFault::kNone;
  bool ownSender = true;  // raw frames: from the fuzzer's channel, else `sender`
  std::wstring sender;
};

struct FuzzTargets {
  uint32_t onlyId = 0;                  // not 0: every request uses the row of this id
  std::vector<std::string> sessionIds;  // the sessions requests may name
  std::vector<SessionToken> tokens;     // their tokens, in the same order
  std::string knownPassword;
  std::string scratchFolder;  // UTF-8, no trailing backslash
};

class RequestGenerator {
 public:
  RequestGenerator(uint64_t seed, FuzzTargets targets);

  FuzzRequest Generate(uint64_t index) const;
  // Replaces the token of target session `position` (after it was created again).
  void SetToken(size_t position, const SessionToken& token);
  const FuzzTargets& targets() const { return targets_; }

 private:
  uint64_t seed_;
  FuzzTargets targets_;
};

std::string_view ShapeName(RequestShape shape);
std::string_view FaultName(RawFault fault);
// True for the faults the server answers (a reply is expected).
bool FaultIsAnswered(RawFault fault);
// FNV-1a over everything that makes up the request; the run's digest chains these.
uint64_t RequestDigest(uint64_t previous, const FuzzRequest& request);
// `text` with bytes outside printable ASCII as \xNN, cut to `limit` bytes with "...".
std::string Printable(std::string_view text, size_t limit);
