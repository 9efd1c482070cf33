#include "tools/varnfuzz/request_generator.h"

#include <cstdio>
#include <utility>

#include "platform/encoding.h"
#include "service/request_table.h"
#include "tools/varnctl/shell_command_table.h"
#include "tools/varnfuzz/body_maker.h"
#include "tools/varnfuzz/fuzz_random.h"

namespace {

using VarnFuzz::BodyMaker;
using VarnFuzz::Members;
using VarnFuzz::Serialise;

// Percent of requests per shape, in RequestShape order (kRawFrame takes the rest).
constexpr uint32_t kWellFormedPercent = 25;
// The five shares add up to 94, which leaves 6 percent for raw frames; a sum of 100 or more would
// end them.
constexpr uint32_t kMutatedPercent = 40;
constexpr uint32_t kNonObjectPercent = 10;
constexpr uint32_t kDamagedPercent = 15;
constexpr uint32_t kUnknownIdPercent = 4;
constexpr size_t kMaxSenderChars = 256;
constexpr uint32_t kPayloadLimit = 8u * 1024 * 1024;
constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;
constexpr uint64_t kFnvPrime = 0x100000001B3ull;

// Repeated entries add weight: 5 of the 15 are faults with a reply (two kTrailingBytes, three
// kOddSender). kNone is left out, so a raw frame always carries a fault.
RawFault PickFault(FuzzRandom& random) {
  static const std::vector<RawFault> kFaults = {
      RawFault::kShortHeader,   RawFault::kWrongMagic,    RawFault::kWrongKind,
      RawFault::kSenderTooLong, RawFault::kBodyTooLarge,  RawFault::kBodyCutShort,
      RawFault::kTrailingBytes, RawFault::kTrailingBytes, RawFault::kZeroInSender,
      RawFault::kOddSender,     RawFault::kOddSender,     RawFault::kOddSender,
      RawFault::kDropped,       RawFault::kHeldOpen,      RawFault::kHeldPartial};
  return random.Pick(kFaults);
}

}  // namespace

RequestGenerator::RequestGenerator(uint64_t seed, FuzzTargets targets)
    : seed_(seed), targets_(std::move(targets)) {}

// `position` must be below the number of tokens, as the index is not checked. Later Generate calls
// use the new token, so making an earlier request again needs the token of that time.
void RequestGenerator::SetToken(size_t position, const SessionToken& token) {
  targets_.tokens[position] = token;
}

FuzzRequest RequestGenerator::Generate(uint64_t index) const {
  FuzzRandom random = FuzzRandom::ForRequest(seed_, index);
  BodyMaker maker(targets_, random);
  const auto& commands = ShellCommands();
  const ShellCommand* picked = &commands[static_cast<size_t>(random.Below(commands.size()))];
  if (targets_.onlyId != 0) {
    for (const ShellCommand& row : commands) {
      if (row.id == targets_.onlyId) picked = &row;
    }
  }
  const ShellCommand& command = *picked;
  const size_t session = maker.PickSession();
  Members members = maker.WellFormed(command, session);

  FuzzRequest request;
  request.id = command.id;
  const uint64_t roll = random.Below(100);
  uint64_t bound = kWellFormedPercent;
  if (roll < bound) {
    request.shape = RequestShape::kWellFormed;
    request.hasBody = !members.empty() || random.Percent(50);
    request.body = request.hasBody ? Serialise(members) : std::string();
  } else if (roll < (bound += kMutatedPercent)) {
    request.shape = RequestShape::kMutatedMember;
    maker.Mutate(members, command);
    request.body = Serialise(members);
  } else if (roll < (bound += kNonObjectPercent)) {
    request.shape = RequestShape::kNonObject;
    request.body = maker.NonObject(members);
    request.hasBody = !random.Percent(10);
    if (!request.hasBody) request.body.clear();
  } else if (roll < (bound += kDamagedPercent)) {
    request.shape = RequestShape::kDamagedText;
    request.body = maker.Damage(Serialise(members));
  } else if (roll < (bound += kUnknownIdPercent)) {
    request.shape = RequestShape::kUnknownId;
    request.id = static_cast<uint32_t>(random.Pick(std::vector<uint64_t>{
        0, 1, 2, 979, 981, 989, 999, 1320, 1500, 3102, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF,
        random.Below(0x100000000ull), command.id + 1, command.id - 1}));
    request.body = Serialise(members);
  } else {
    request.shape = RequestShape::kRawFrame;
    request.fault = PickFault(random);
    request.body = random.Percent(50) ? Serialise(members) : maker.Damage(Serialise(members));
    // A session is proved by a message to the sender's channel, retried for seconds when
    // the channel does not exist: such requests always come from the fuzzer's channel.
    const Qn::Varn::RequestRow* row = Qn::Varn::RequestTable::Find(command.id);
    const bool provesChannel = row != nullptr && row->session == Qn::Varn::SessionMember::kNew;
    if (request.fault == RawFault::kOddSender && !provesChannel) {
      request.ownSender = false;
      switch (random.Below(5)) {
        case 0:
          request.sender.clear();
          break;
        case 1:
          request.sender.assign(kMaxSenderChars, L'A');
          break;
        case 2:
          request.sender = L"\x00E9\x4E2D\xD83D\xDE00";
          break;
        case 3:
          request.sender = L"\xD800 lone";
          break;
        default:
          request.sender = L"QnVarnApi_1";
          break;
      }
    }
    if (request.fault == RawFault::kZeroInSender) {
      request.ownSender = false;
      request.sender = std::wstring(L"Var") + L'\0' + L"nfuzz";
    }
  }
  if (request.body.size() > kPayloadLimit) request.body.resize(kPayloadLimit);
  return request;
}

std::string_view ShapeName(RequestShape shape) {
  switch (shape) {
    case RequestShape::kWellFormed:
      return "well-formed";
    case RequestShape::kMutatedMember:
      return "mutated-member";
    case RequestShape::kNonObject:
      return "non-object";
    case RequestShape::kDamagedText:
      return "damaged-text";
    case RequestShape::kUnknownId:
      return "unknown-id";
    case RequestShape::kRawFrame:
      return "raw-frame";
  }
  return "?";
}

// With no default case, a compiler can warn when a new fault lacks a name.
std::string_view FaultName(RawFault fault) {
  switch (fault) {
    case RawFault::kNone:
      return "none";
    case RawFault::kShortHeader:
      return "short-header";
    case RawFault::kWrongMagic:
      return "wrong-magic";
    case RawFault::kWrongKind:
      return "wrong-kind";
    case RawFault::kSenderTooLong:
      return "sender-too-long";
    case RawFault::kBodyTooLarge:
      return "body-too-large";
    case RawFault::kBodyCutShort:
      return "body-cut-short";
    case RawFault::kTrailingBytes:
      return "trailing-bytes";
    case RawFault::kZeroInSender:
      return "zero-in-sender";
    case RawFault::kOddSender:
      return "odd-sender";
    case RawFault::kDropped:
      return "dropped";
    case RawFault::kHeldOpen:
      return "held-open";
    case RawFault::kHeldPartial:
      return "held-partial";
  }
  return "?";
}

bool FaultIsAnswered(RawFault fault) {
  return fault == RawFault::kTrailingBytes || fault == RawFault::kOddSender;
}

// A `previous` of 0 starts a new chain. Each result feeds the next call, so the order of requests
// matters as well as their content.
uint64_t RequestDigest(uint64_t previous, const FuzzRequest& request) {
  uint64_t hash = previous == 0 ? kFnvOffset : previous;
  auto mix = [&hash](const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * kFnvPrime;
  };
  // A plain array of 32-bit values has no padding, so no undefined bytes reach the hash.
  const uint32_t fields[] = {
      static_cast<uint32_t>(request.shape), request.id, static_cast<uint32_t>(request.hasBody),
      static_cast<uint32_t>(request.fault), static_cast<uint32_t>(request.ownSender)};
  mix(fields, sizeof(fields));
  mix(request.body.data(), request.body.size());
  mix(request.sender.data(), request.sender.size() * sizeof(wchar_t));
  return hash;
}

// `limit` counts input bytes, not output characters, and an escaped byte takes four. With limit 2,
// the bytes 61 0A 62 give a\x0a...(3 bytes).
std::string Printable(std::string_view text, size_t limit) {
  std::string out;
  for (size_t i = 0; i < text.size() && i < limit; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    // The backslash is escaped too, so a \x in the output always starts an escape.
    if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
      out += static_cast<char>(byte);
    } else {
      char escape[8];
      std::snprintf(escape, sizeof(escape), "\\x%02x", byte);
      out += escape;
    }
  }
  if (text.size() > limit) out += "...(" + std::to_string(text.size()) + " bytes)";
  return out;
}
