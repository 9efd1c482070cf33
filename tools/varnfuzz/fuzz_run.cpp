#include "tools/varnfuzz/fuzz_run.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <utility>

#include "base/units.h"
#include "platform/encoding.h"
#include "product/qn_orb_ipc_32.h"
#include "service/ipc_ids.h"
#include "service/varn_api_error.h"
#include "tools/varnctl/shell_command_table.h"
#include "tools/varnfuzz/fuzz_run_setup.h"
#include "tools/varnfuzz/status_check.h"

namespace {

namespace RequestId = Qn::Varn::Ipc::RequestId;

constexpr uint64_t kCheckEvery = 1000;
constexpr uint64_t kLongestWarmUp = 50000;
constexpr uint32_t kRequestTimeoutMs = 60000;
constexpr DWORD kConfirmTimeoutMs = 30000;
constexpr uint64_t kPrintedFindings = 100;
constexpr size_t kPrintedBodyBytes = 300;
constexpr size_t kTargetSessions = 3;
constexpr uint32_t kCheapIterations = 1000;  // the vault's smallest iteration count

// Both statuses count as an open storage, so callers must not compare with Success alone when they
// create or open one.
bool Opened(uint32_t status) {
  return status == QnVarnApiError_Success || status == QnVarnApiError_RegisteredElsewhere;
}

// Yields a complete JSON string with its quotes and escapes, ready to be pasted into a body. The
// library throws on text that is not valid UTF-8.
std::string JsonText(const std::string& text) { return nlohmann::json(text).dump(); }

}  // namespace

// The parameter is moved into options_, and the later initializers read options_ instead. This
// works because options_ is declared first in the class and members are initialized in declaration
// order. idCounts_ gets one slot per row of the command table, and SendOne relies on the two
// having the same indexes.
FuzzRun::FuzzRun(FuzzOptions options)
    : options_(std::move(options)),
      client_(options_.namespaceName, L""),
      channel_(options_.namespaceName),
      anchorId_(kAnchorSessionId),
      keeperId_(kKeeperSessionId),
      password_(KnownPassword(options_.seed)),
      idCounts_(ShellCommands().size(), 0) {}

// The folder name is still empty if set-up ended before making it, and RemoveTree then does
// nothing.
FuzzRun::~FuzzRun() { RemoveTree(scratch_); }

uint32_t FuzzRun::Ask(uint32_t id, const std::string& body, uint32_t& status,
                      std::string& response) {
  // Cleared so that a request that fails in transport does not leave the status of an earlier call
  // in a variable that callers reuse and print. The status means something only when the returned
  // result is QnIPC_Ok.
  status = 0;
  return client_.Request(id, body, kRequestTimeoutMs, status, response);
}

// Builds an object whose keys are the argument positions, with the session id as "1". The other
// arguments must already be JSON values, since they are inserted as they are: a session "s" with
// the arguments 5 and "x" in quotes gives {"1":"s","2":5,"3":"x"}.
std::string FuzzRun::Body(const std::string& sessionId,
                          const std::vector<std::string>& rest) const {
  std::string body = "{\"1\":" + JsonText(sessionId);
  for (size_t i = 0; i < rest.size(); ++i) body += ",\"" + std::to_string(i + 2) + "\":" + rest[i];
  return body + "}";
}

// Encodes with the token of the session that sends the request, so the token and the session id
// given to Body must belong together. The result is already quoted for Body.
std::string FuzzRun::Secret(const SessionToken& token, const std::string& plain) const {
  return JsonText(token.Encode(plain));
}

bool FuzzRun::CreateSession(const std::string& sessionId, std::optional<SessionToken>& token) {
  // Announced before the request goes out, because the token arrives over the fuzzer's own channel
  // and not in the reply, so it may come in before Ask returns.
  channel_.Expect(sessionId);
  uint32_t status = 0;
  std::string response;
  if (Ask(RequestId::kCreateSession, Body(sessionId, {}), status, response) != QnIPC_Ok ||
      status != QnVarnApiError_Success) {
    channel_.WaitToken(sessionId, 0);  // no longer expected
    return false;
  }
  // A successful reply is not enough: the session is usable only once its token has come, and a
  // wait that ends without one makes the creation fail.
  token = channel_.WaitToken(sessionId, kConfirmTimeoutMs);
  return token.has_value();
}

bool FuzzRun::SetUp() {
  if (const uint32_t served = channel_.Start(); served != QnIPC_Ok) {
    std::printf("varnfuzz: cannot serve the fuzzer's channel (error %u)\n", served);
    return false;
  }
  if (!CreateSession(anchorId_, anchorToken_)) {
    std::printf("varnfuzz: the plug-in of namespace %s did not confirm a session\n",
                Qn::Utf16ToUtf8(options_.namespaceName).c_str());
    return false;
  }
  if (!host_.Open(channel_.hostProcessId())) {
    std::printf("varnfuzz: cannot open the host process %lu\n", channel_.hostProcessId());
    return false;
  }
  FuzzTargets targets;
  for (size_t i = 0; i < kTargetSessions; ++i) {
    std::optional<SessionToken> token;
    targets.sessionIds.push_back(TargetSessionId(i));
    if (!CreateSession(targets.sessionIds.back(), token)) {
      std::printf("varnfuzz: session %s was not confirmed\n", targets.sessionIds.back().c_str());
      return false;
    }
    targets.tokens.push_back(*token);
  }
  if (!CreateSession(keeperId_, keeperToken_)) return false;
  scratch_ = MakeScratchFolder();
  if (scratch_.empty()) {
    std::printf("varnfuzz: cannot make a scratch folder\n");
    return false;
  }
  targets.knownPassword = password_;
  targets.onlyId = options_.onlyId;
  targets.scratchFolder = Qn::Utf16ToUtf8(scratch_);
  generator_.emplace(options_.seed, std::move(targets));
  raw_.emplace(options_.namespaceName, client_.targetChannel(), client_.ownChannel());
  if (!CreateStorage()) {
    std::printf("varnfuzz: cannot create the storage\n");
    return false;
  }
  std::printf("varnfuzz: seed %llu, namespace %s, host process %lu, %llu requests%s\n",
              static_cast<unsigned long long>(options_.seed),
              Qn::Utf16ToUtf8(options_.namespaceName).c_str(), host_.processId(),
              static_cast<unsigned long long>(options_.replay ? 1 : options_.count),
              options_.seconds ? (" or " + std::to_string(options_.seconds) + " s").c_str() : "");
  std::fflush(stdout);
  return true;
}

// Sends the creation from the keeper with the known password. It serves both the first creation
// and later ones, which is how the storage gets back to a known state whatever password it had
// before.
bool FuzzRun::CreateStorage() {
  uint32_t status = 0;
  std::string response;
  const std::string body =
      Body(keeperId_, {std::to_string(kCheapIterations), Secret(*keeperToken_, password_)});
  return Ask(RequestId::kCreateStorage, body, status, response) == QnIPC_Ok && Opened(status);
}

FuzzExit FuzzRun::Run() {
  if (!SetUp()) return FuzzExit::kSetupFailed;
  // Taken after SetUp, so the time bound and the printed rate leave out the time spent on creating
  // sessions and storage.
  startTick_ = GetTickCount64();
  // A fifth of the run, rounded down to a whole checkpoint and kept between 1000 and 50000. For
  // example, 10000 requests give 2000, 3000 give 600, which rounds to 0 and is raised to 1000, and
  // 500000 give 100000, which is cut to 50000.
  const uint64_t warmUpAt = std::clamp<uint64_t>(options_.count / 5 / kCheckEvery * kCheckEvery,
                                                 kCheckEvery, kLongestWarmUp);
  uint64_t done = 0;
  if (options_.replay) {
    const FuzzRequest request = generator_->Generate(*options_.replay);
    std::printf("varnfuzz: request %llu: id %u, %s, %s, body %s\n",
                static_cast<unsigned long long>(*options_.replay), request.id,
                std::string(ShapeName(request.shape)).c_str(),
                std::string(FaultName(request.fault)).c_str(),
                Printable(request.body, kPrintedBodyBytes).c_str());
    // SendOne generates the request again from the same index, so the one printed above is only
    // for display. The loop's checkpoints are skipped, hence a replay has no warm-up sample and no
    // growth check.
    SendOne(*options_.replay);
    done = 1;
  } else {
    const ULONGLONG deadline = startTick_ + options_.seconds * kMillisecondsPerSecond;
    for (uint64_t index = 0; index < options_.count && !hostGone_; ++index) {
      // Tested only between requests, so a slow request can carry the run past the deadline by up
      // to its own duration.
      if (options_.seconds != 0 && GetTickCount64() >= deadline) break;
      SendOne(index);
      ++done;
      if (done % kCheckEvery == 0) {
        Checkpoint(index);
        // Uses the sample that Checkpoint has just stored in last_. It is not taken once the host
        // has ended, which leaves warmUp_ empty.
        if (done == warmUpAt && !hostGone_) warmUp_ = last_;
      }
      if (options_.resetEvery != 0 && done % options_.resetEvery == 0 && !hostGone_) {
        ResetStorage(index);
      }
      if (options_.progressEvery != 0 && done % options_.progressEvery == 0) Progress(done, false);
    }
  }
  if (!hostGone_) {
    // Refreshes last_ so that the growth comparison below uses figures from the end of the run and
    // not from the last multiple of 1000.
    Checkpoint(done);
    ResetStorage(done);
  }
  // Runs that end before the first checkpoint have no baseline, so growth is judged only when a
  // warm-up sample exists.
  if (warmUp_ && !hostGone_) {
    // Growth up to and including the slack is accepted. With 300 handles after warm-up and a slack
    // of 64, 364 pass and 365 are a finding.
    if (last_.handles > warmUp_->handles + options_.handleSlack) {
      Finding(done, nullptr,
              "host handle count grew from " + std::to_string(warmUp_->handles) +
                  " after warm-up to " + std::to_string(last_.handles));
    }
    if (last_.privateBytes > warmUp_->privateBytes + options_.memorySlackBytes) {
      Finding(done, nullptr,
              "host private bytes grew from " + std::to_string(warmUp_->privateBytes) +
                  " after warm-up to " + std::to_string(last_.privateBytes));
    }
  }
  std::string firstBad;
  // The channel collects malformed messages during the whole run. They are reported once here, as
  // a single finding with the count and the first text, because they cannot be tied to one
  // request.
  if (const uint64_t bad = channel_.badMessages(firstBad)) {
    Finding(done, nullptr,
            std::to_string(bad) + " malformed messages from the plug-in, first: " +
                Printable(firstBad, kPrintedBodyBytes));
  }
  Progress(done, true);
  TearDown();
  return findings_ == 0 ? FuzzExit::kClean : FuzzExit::kFindings;
}

void FuzzRun::SendOne(uint64_t index) {
  const FuzzRequest request = generator_->Generate(index);
  const auto& commands = ShellCommands();
  // There is no break, so an id that occurs in several rows of the table counts for each of them.
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].id == request.id) ++idCounts_[i];
  }
  ++sent_;
  // Stays empty when no usable answer came. RestoreAfter treats that as an unknown outcome, not as
  // a failure, and so must not be given a default status here.
  std::optional<uint32_t> status;
  if (request.shape == RequestShape::kRawFrame) {
    ++rawSent_;
    const RawOutcome outcome = raw_->Send(request);
    CheckRaw(index, request, outcome);
    if (outcome.answered) status = outcome.status;
  } else {
    std::string response;
    uint32_t answered = 0;
    const uint32_t result =
        Ask(request.id, request.hasBody ? request.body : std::string(), answered, response);
    CheckAnswer(index, request, result, answered, response);
    if (result == QnIPC_Ok) status = answered;
  }
  if (!hostGone_) RestoreAfter(request, status);
}

// Checks an answer that came through the normal client. A missing answer ends the checks at once,
// since the status and response then mean nothing; with an answer, one request can produce two
// findings, for the status and for the response.
void FuzzRun::CheckAnswer(uint64_t index, const FuzzRequest& request, uint32_t result,
                          uint32_t status, const std::string& response) {
  if (result != QnIPC_Ok) {
    // Separates a host that has ended, which stops the run, from one that is running but did not
    // answer, after which the run goes on.
    if (!host_.Alive()) {
      hostGone_ = true;
      Finding(index, &request, "the host ended");
    } else {
      Finding(index, &request, "no answer (IPC result " + std::to_string(result) + ")");
    }
    return;
  }
  // The last slot collects everything that does not fit: with 32 slots, status 7 is counted in
  // slot 7, while 31, 40 and larger values share slot 31. An arbitrary value from the plug-in
  // therefore never indexes past the array.
  statusCounts_[std::min<uint32_t>(status, std::size(statusCounts_) - 1)]++;
  if (!IsPluginStatus(status)) {
    Finding(index, &request, "status " + std::to_string(status) + " outside the enumeration");
  }
  if (status != QnVarnApiError_Success && !response.empty()) {
    Finding(index, &request,
            "a response beside status " + std::to_string(status) + ": " +
                Printable(response, kPrintedBodyBytes));
  }
}

// Judges a raw frame by its fault, since what counts as correct differs: a whole frame needs a
// reply with a sound status, and a malformed one needs its connection closed.
void FuzzRun::CheckRaw(uint64_t index, const FuzzRequest& request, const RawOutcome& outcome) {
  if (!outcome.connected) {
    if (!host_.Alive()) {
      hostGone_ = true;
      Finding(index, &request, "the host ended");
    } else {
      Finding(index, &request, "the channel's pipe could not be opened");
    }
    return;
  }
  switch (request.fault) {
    case RawFault::kTrailingBytes:
    case RawFault::kOddSender:
      // Bytes past the frame are a protocol error of the client: the server may end the
      // connection on them before the reply was read.
      if (!outcome.answered && request.fault == RawFault::kTrailingBytes && host_.Alive()) return;
      // Reached without an answer in two cases: an odd sender, whose frame is whole and must get a
      // reply, or trailing bytes with a host that has ended.
      if (!outcome.answered) {
        hostGone_ = !host_.Alive();
        Finding(index, &request, hostGone_ ? "the host ended" : "no reply to a whole frame");
        return;
      }
      statusCounts_[std::min<uint32_t>(outcome.status, std::size(statusCounts_) - 1)]++;
      if (!IsPluginStatus(outcome.status)) {
        Finding(index, &request,
                "status " + std::to_string(outcome.status) + " outside the enumeration");
      }
      if (outcome.status != QnVarnApiError_Success && outcome.responseSize != 0) {
        Finding(index, &request, "a response beside status " + std::to_string(outcome.status));
      }
      return;
    case RawFault::kWrongMagic:
    case RawFault::kWrongKind:
    case RawFault::kSenderTooLong:
    case RawFault::kBodyTooLarge:
    case RawFault::kZeroInSender:
      // The sender sets this flag when its write failed or the server closed the connection within
      // the wait, so either of them passes.
      if (!outcome.closedByServer) {
        Finding(index, &request, "a malformed frame was answered or its connection kept");
      }
      return;
    // For the dropped, held and cut-short faults the sender reads nothing back, so the outcome
    // holds nothing to compare.
    default:
      return;
  }
}

// Picks the cheapest repair that is sure to be enough. A target is probed before it is created
// again, and the storage is recreated outright only when the request may have succeeded in
// changing its password; otherwise RestoreStorage first looks at what is there.
void FuzzRun::RestoreAfter(const FuzzRequest& request, std::optional<uint32_t> status) {
  // Without an answer (a raw frame the server dropped) anything may have happened.
  const bool opened = status && Opened(*status);
  const bool noSession = status && *status == QnVarnApiError_NoSession;
  switch (request.id) {
    case RequestId::kDestroySession:
      // The session goes even when detaching it from the vault fails.
      if (!status || (*status != QnVarnApiError_BadRequest && !noSession)) RestoreTargets();
      break;
    case RequestId::kCreateStorage:
      // Creation closes the open storage before it reads the password: any failure past
      // the session check (3 for an empty password too) leaves no storage open.
      if (!noSession) RestoreStorage(opened);
      break;
    case RequestId::kMigrateToZRV:
      // Only 7 (a valid storage is open) is sure to have changed nothing.
      if (!noSession && !(status && *status == QnVarnApiError_StorageOpen)) RestoreStorage(opened);
      break;
    case RequestId::kChangePassword:
      // A refused change leaves the password as it was and needs no repair. A success forces a new
      // storage, and a missing answer leads to a probe.
      if (opened || !status) RestoreStorage(opened);
      break;
    case RequestId::kOpenStorage:
    case RequestId::kCloseStorage:
      // Neither request sets a password, so it is enough to check that the storage is open and to
      // open it again if need be.
      if (opened || !status) RestoreStorage(false);
      break;
    default:
      break;
  }
}

// Goes through all targets, because the id that a request destroyed is not passed in. Each is
// asked a harmless question, and only a NoSession status leads to a new session; an unanswered
// probe leaves the target alone.
void FuzzRun::RestoreTargets() {
  const FuzzTargets& targets = generator_->targets();
  for (size_t i = 0; i < targets.sessionIds.size(); ++i) {
    uint32_t status = 0;
    std::string response;
    const std::string& id = targets.sessionIds[i];
    if (Ask(RequestId::kIsLocked, Body(id, {}), status, response) != QnIPC_Ok ||
        status != QnVarnApiError_NoSession) {
      continue;
    }
    std::optional<SessionToken> token;
    if (CreateSession(id, token)) {
      // The new session has a new token. Without this, later requests for the target would go on
      // encoding their secrets with the token of the destroyed one.
      generator_->SetToken(i, *token);
      ++restores_;
    } else {
      Finding(sent_, nullptr, "session " + id + " could not be created again");
    }
  }
}

void FuzzRun::RestoreStorage(bool recreate) {
  uint32_t status = 0;
  std::string response;
  if (!recreate) {
    if (Ask(RequestId::kIsLocked, Body(keeperId_, {}), status, response) != QnIPC_Ok) return;
    if (status == QnVarnApiError_StorageOpen) {
      if (Ask(RequestId::kIsValidPassword, Body(keeperId_, {Secret(*keeperToken_, password_)}),
              status, response) == QnIPC_Ok &&
          status == QnVarnApiError_Success) {
        return;  // the storage as the fuzzer made it
      }
    } else if (Ask(RequestId::kOpenStorage, Body(keeperId_, {Secret(*keeperToken_, password_)}),
                   status, response) == QnIPC_Ok &&
               Opened(status)) {
      ++restores_;
      return;
    }
  }
  ++restores_;
  if (!CreateStorage()) Finding(sent_, nullptr, "the storage could not be created again");
}

void FuzzRun::Checkpoint(uint64_t index) {
  raw_->Release();
  if (!host_.Alive()) {
    hostGone_ = true;
    Finding(index, nullptr, "the host ended");
    return;
  }
  uint32_t status = 0;
  std::string response;
  // The known requests: the storage is open, its file valid, its password the known one.
  const uint32_t locked = Ask(RequestId::kIsLocked, Body(anchorId_, {}), status, response);
  if (locked != QnIPC_Ok || status != QnVarnApiError_StorageOpen) {
    Finding(index, nullptr,
            "is-locked from the anchor answered " +
                (locked == QnIPC_Ok ? "status " + std::to_string(status)
                                    : "nothing (IPC result " + std::to_string(locked) + ")"));
  }
  if (Ask(RequestId::kIsValidStorage, Body(anchorId_, {}), status, response) != QnIPC_Ok ||
      status != QnVarnApiError_Success) {
    Finding(index, nullptr,
            "the storage file is not valid (status " + std::to_string(status) + ")");
  }
  if (Ask(RequestId::kIsValidPassword, Body(anchorId_, {Secret(*anchorToken_, password_)}), status,
          response) != QnIPC_Ok ||
      status != QnVarnApiError_Success) {
    Finding(index, nullptr,
            "the known password was refused (status " + std::to_string(status) + ")");
  }
  HostSample sample;
  if (host_.Sample(sample)) last_ = sample;
}

// Walks the storage through close, validity check, open and creation, in that order: the file is
// checked while it is closed, and opening it proves that the password still fits before the
// storage is replaced. A failed step is recorded but does not stop the rest, so one fault can give
// several findings.
void FuzzRun::ResetStorage(uint64_t index) {
  uint32_t status = 0;
  std::string response;
  if (Ask(RequestId::kCloseStorage, Body(keeperId_, {}), status, response) != QnIPC_Ok ||
      status != QnVarnApiError_Success) {
    Finding(index, nullptr, "the storage did not close (status " + std::to_string(status) + ")");
  }
  if (Ask(RequestId::kIsValidStorage, Body(anchorId_, {}), status, response) != QnIPC_Ok ||
      status != QnVarnApiError_Success) {
    Finding(index, nullptr,
            "the closed storage file is not valid (status " + std::to_string(status) + ")");
  }
  if (Ask(RequestId::kOpenStorage, Body(keeperId_, {Secret(*keeperToken_, password_)}), status,
          response) != QnIPC_Ok ||
      !Opened(status)) {
    Finding(index, nullptr,
            "the storage did not open with its password (status " + std::to_string(status) + ")");
  }
  if (!CreateStorage()) Finding(index, nullptr, "the storage could not be created anew");
}

void FuzzRun::Finding(uint64_t index, const FuzzRequest* request, const std::string& what) {
  // The counter rises even when nothing is printed. After the first 100 findings the text stops,
  // but the summary and the exit code still reflect the full number.
  if (findings_++ >= kPrintedFindings) return;
  if (request != nullptr) {
    std::printf("varnfuzz: finding at request %llu (id %u, %s, %s): %s; body %s\n",
                static_cast<unsigned long long>(index), request->id,
                std::string(ShapeName(request->shape)).c_str(),
                std::string(FaultName(request->fault)).c_str(), what.c_str(),
                Printable(request->body, kPrintedBodyBytes).c_str());
  } else {
    std::printf("varnfuzz: finding after request %llu: %s\n",
                static_cast<unsigned long long>(index), what.c_str());
  }
  // Flushed at once so that the line is already out if the run is cut off later.
  std::fflush(stdout);
}

void FuzzRun::Progress(uint64_t done, bool last) {
  const uint64_t elapsedMs = std::max<uint64_t>(GetTickCount64() - startTick_, 1);
  const uint64_t rate = done * kMillisecondsPerSecond / elapsedMs;
  if (!last) {
    std::printf(
        "varnfuzz: %llu/%llu requests, %llu s, %llu/s, handles %lu, private %.1f MiB, "
        "findings %llu\n",
        static_cast<unsigned long long>(done), static_cast<unsigned long long>(options_.count),
        static_cast<unsigned long long>(elapsedMs / kMillisecondsPerSecond),
        static_cast<unsigned long long>(rate), last_.handles,
        static_cast<double>(last_.privateBytes) / static_cast<double>(kBytesPerMiB),
        static_cast<unsigned long long>(findings_));
    std::fflush(stdout);
    return;
  }
  std::printf(
      "varnfuzz: summary: seed %llu, requests %llu (raw frames %llu), %.1f s, %llu/s, "
      "restores %llu\n",
      static_cast<unsigned long long>(options_.seed), static_cast<unsigned long long>(sent_),
      static_cast<unsigned long long>(rawSent_),
      static_cast<double>(elapsedMs) / kMillisecondsPerSecond,
      static_cast<unsigned long long>(rate), static_cast<unsigned long long>(restores_));
  std::string statuses;
  for (size_t i = 0; i < std::size(statusCounts_); ++i) {
    if (statusCounts_[i] != 0)
      statuses += " " + std::to_string(i) + "=" + std::to_string(statusCounts_[i]);
  }
  std::printf("varnfuzz: statuses:%s\n", statuses.c_str());
  const HostSample warm = warmUp_.value_or(HostSample{});
  std::printf("varnfuzz: host: handles warm-up %lu end %lu, private bytes warm-up %llu end %llu\n",
              warm.handles, last_.handles, static_cast<unsigned long long>(warm.privateBytes),
              static_cast<unsigned long long>(last_.privateBytes));
  std::printf("varnfuzz: messages from the plug-in %llu, refused validations %llu\n",
              static_cast<unsigned long long>(channel_.events()),
              static_cast<unsigned long long>(channel_.refusedValidations()));
  const size_t covered = static_cast<size_t>(
      std::count_if(idCounts_.begin(), idCounts_.end(), [](uint64_t n) { return n != 0; }));
  std::printf("varnfuzz: ids covered %zu of %zu\n", covered, idCounts_.size());
  std::printf("varnfuzz: findings %llu\n", static_cast<unsigned long long>(findings_));
  std::fflush(stdout);
}

void FuzzRun::TearDown() {
  if (raw_) raw_->Release();
  // With the host gone there is nobody left to answer, and each request below could only fail.
  if (hostGone_ || !generator_) return;
  uint32_t status = 0;
  std::string response;
  // The storage is closed first, so that once the last session has gone the plug-in
  // stops at once, as after any client's last session.
  Ask(RequestId::kCloseStorage, Body(keeperId_, {}), status, response);
  // Copied because the two maintenance sessions are appended, while the generator's own list must
  // hold only targets.
  std::vector<std::string> ids = generator_->targets().sessionIds;
  ids.push_back(keeperId_);
  ids.push_back(anchorId_);  // last
  for (const std::string& id : ids) Ask(RequestId::kDestroySession, Body(id, {}), status, response);
}
