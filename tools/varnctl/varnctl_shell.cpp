/*
 * Drives one plug-in session from input lines: Run loads the secrets, opens the session and passes
 * each line to RunLine, whose LineResult decides whether the loop goes on and which exit code
 * results. Requests leave through client_, while the plug-in's own messages come in through
 * OnMessage on another thread. The two directions meet in token_, which AcceptValidation fills and
 * CurrentToken copies, both under stateMutex_. The shell's own server must run before the session
 * is requested, because the confirmation that carries the token arrives there as a message.
 */
#include "tools/varnctl/varnctl_shell.h"

#include <fcntl.h>
#include <io.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <utility>

#include <nlohmann/json.hpp>

#include "platform/encoding.h"
#include "product/qn_orb_ipc_32.h"
#include "service/varn_api_error.h"
#include "tools/varnctl/console_interrupt.h"
#include "tools/varnctl/shell_request_builder.h"
#include "tools/varnctl/varn_api_status_table.h"

namespace {

using Qn::Varn::Ipc::MessageId;
using Qn::Varn::Ipc::RequestId;

constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
// Has the same value as kExitUsage, so a caller cannot tell the two apart by the code alone, only
// by the message.
constexpr int kExitRefusedLine = 1;
constexpr int kExitUnreachable = 2;
constexpr int kExitFailedStatus = 4;

constexpr uint32_t kServerInstances = 4;
// Opening or creating a storage derives a key slowly; a request may take a while.
constexpr uint32_t kRequestTimeoutMs = 30000;
// Closing a console leaves a handler about five seconds before Windows ends the process.
constexpr uint32_t kInterruptDestroyTimeoutMs = 3000;
// How long an aborted console read waits for the control handler to say it runs.
constexpr DWORD kInterruptGraceMs = 1000;
constexpr DWORD kMillisecondsPerSecond = 1000;
// The size of one read, not a limit on the line: ReadConsoleLine joins as many reads as a line
// needs.
constexpr DWORD kConsoleReadChars = 4096;
constexpr char kPrompt[] = "varnctl> ";

// The process id keeps shells running side by side apart, and the tick count separates later runs
// that get the same process id. Process 4312 started at tick 98765 gives "varnctl_4312_98765".
std::string MakeSessionId() {
  return "varnctl_" + std::to_string(GetCurrentProcessId()) + "_" +
         std::to_string(GetTickCount64());
}

// Also false for a value that is not an object or that failed to parse, since find then returns
// end(). HandleMessage relies on this and passes its parse result here unchecked.
bool HasNumbers(const nlohmann::json& body, std::initializer_list<const char*> members) {
  for (const char* member : members) {
    auto found = body.find(member);
    if (found == body.end() || !found->is_number()) return false;
  }
  return true;
}

// Call it only after HasNumbers has accepted the member: operator[] on a const object with an
// absent key is undefined. A fraction is cut off, so 2.7 becomes 2, and an unsigned value above
// the int64_t range comes out negative.
int64_t NumberOf(const nlohmann::json& body, const char* member) {
  return body[member].is_number_unsigned() ? static_cast<int64_t>(body[member].get<uint64_t>())
                                           : body[member].get<int64_t>();
}

enum class ConsoleRead { kLine, kEnd, kAborted };

// One line typed at the console, as UTF-8 without its line break; kEnd at end of input
// (Ctrl+Z, Enter), kAborted when the read failed or returned nothing (as Ctrl+C makes it).
ConsoleRead ReadConsoleLine(std::string& line) {
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  std::wstring typed;
  // A read returns at most 4096 UTF-16 units, so a line of 5000 characters takes two rounds. The
  // line break marks the last one.
  for (;;) {
    wchar_t buffer[kConsoleReadChars];
    DWORD read = 0;
    if (!ReadConsoleW(input, buffer, kConsoleReadChars, &read, nullptr) || read == 0) {
      // Text collected by earlier rounds is still returned as a line when a later read fails. Only
      // a failure with nothing collected counts as aborted.
      if (typed.empty()) return ConsoleRead::kAborted;
      break;
    }
    typed.append(buffer, read);
    if (typed.back() == L'\n') break;
  }
  while (!typed.empty() && (typed.back() == L'\n' || typed.back() == L'\r')) typed.pop_back();
  // The console's end-of-input: Ctrl+Z at the start of a line.
  if (!typed.empty() && typed.front() == 0x1A) return ConsoleRead::kEnd;
  // Converting the whole line at once, not each read, keeps a surrogate pair intact that was split
  // between two reads.
  line = Qn::Utf16ToUtf8(typed);
  // SecureZeroMemory is not optimised away, as a plain fill of a string about to be destroyed
  // could be.
  SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
  return ConsoleRead::kLine;
}

}  // namespace

// client_ and printer_ are built from options_, not from the moved-from parameter. Members
// initialise in declaration order, so options_ must stay declared before both.
VarnctlShell::VarnctlShell(VarnctlShellOptions options)
    : options_(std::move(options)),
      client_(options_.namespaceName, options_.targetChannel),
      printer_(options_.format) {
  if (options_.sessionId.empty()) options_.sessionId = MakeSessionId();
}

VarnctlShell::~VarnctlShell() {
  // Stopping here, before any member is destroyed, means a callback still running finds the mutex,
  // token and printer alive. A zero server_ means that no server was started.
  if (server_ != 0) QnIPC_StopServer(server_);
}

int VarnctlShell::Run(std::istream& input, bool console) {
  std::string error;
  // Secrets are loaded before the session opens, so an unreadable file or unset variable ends the
  // run with nothing to destroy in the plug-in.
  for (const std::wstring& path : options_.secretFiles) {
    if (!secrets_.AddFile(path, error)) {
      printer_.Error("varnctl: " + error);
      return kExitUsage;
    }
  }
  for (const std::wstring& name : options_.secretEnvironment) {
    if (!secrets_.AddEnvironment(name, error)) {
      printer_.Error("varnctl: " + error);
      return kExitUsage;
    }
  }
  // Set up before StartSession, so an interruption during the wait for the confirmation also leads
  // to OnInterrupt.
  const ConsoleInterrupt interrupt([this] { OnInterrupt(); });
  if (!StartSession()) return kExitUnreachable;
  if (console) printer_.Error("varnctl: type help for the commands, exit to end the session");
  int exitCode = kExitDone;
  std::string line;
  for (;;) {
    if (console) printer_.Text(kPrompt, false);
    bool read = false;
    if (!console) {
      read = static_cast<bool>(std::getline(input, line));
    } else {
      const ConsoleRead result = ReadConsoleLine(line);
      // An aborted read alone does not prove an interruption, so the handler gets a second to
      // report itself. If it does, this thread must not go on, or it would send a second destroy
      // request and compete over the exit code. If it does not, the read counts as end of input
      // and the session is destroyed normally.
      if (result == ConsoleRead::kAborted && interrupt.Arrived(kInterruptGraceMs)) {
        // The handler destroys the session and ends the process with its own code.
        Sleep(INFINITE);
      }
      read = result == ConsoleRead::kLine;
    }
    if (!read) break;
    // Counts blank and comment lines too, so the number in a message matches the line in the
    // script file.
    ++lineNumber_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const LineResult result = RunLine(line);
    WipeText(line);  // it may have held a secret in plain text
    // Leaves without DestroySession, which would send its request to the same channel that has
    // just failed.
    if (result == LineResult::kUnreachable) return kExitUnreachable;
    if (result == LineResult::kEnd) break;
    if (result == LineResult::kFailedStatus) exitCode = kExitFailedStatus;
    if (result == LineResult::kRefused && !options_.scriptPath.empty()) {
      // A script that says what it did not mean must not look like one that ran.
      if (exitCode == kExitDone) exitCode = kExitRefusedLine;
      if (!options_.keepGoing) break;
    }
    // SendAndPrint returns kFailedStatus only when failOnStatus is set. Without a script the
    // session goes on after it, but still ends with 4.
    if (result == LineResult::kFailedStatus && !options_.scriptPath.empty() &&
        !options_.keepGoing) {
      break;
    }
  }
  WipeText(line);
  // A destroy request that cannot be delivered replaces whatever exit code the lines had produced.
  if (!DestroySession(kRequestTimeoutMs)) return kExitUnreachable;
  return exitCode;
}

// True means that the plug-in answered. The status it answered with is not examined, so a session
// it no longer knows gives true as well.
bool VarnctlShell::DestroySession(uint32_t timeoutMs) {
  const nlohmann::json body = {{"1", options_.sessionId}};
  uint32_t status = 0;
  std::string response;
  const uint32_t result =
      client_.Request(RequestId::kDestroySession, body.dump(), timeoutMs, status, response);
  if (result != QnIPC_Ok) {
    printer_.Error("varnctl: the plug-in could not be reached to destroy session " +
                   options_.sessionId + " (error " + std::to_string(result) + ")");
    return false;
  }
  return true;
}

// Runs while the reading thread may be inside a read or a request. The echo is restored first
// because the console outlives this process and keeps its mode, and the destroy request after it
// may use up its whole timeout.
void VarnctlShell::OnInterrupt() {
  RestoreConsoleInput();  // a secret being typed leaves echo off
  if (DestroySession(kInterruptDestroyTimeoutMs)) {
    printer_.Error("varnctl: interrupted; session " + options_.sessionId + " destroyed");
  }
}

bool VarnctlShell::StartSession() {
  // Passes this as the context, which OnMessage casts back, so the shell must stay at the same
  // address while the server runs.
  const uint32_t served = QnIPC_RunServer(&server_, options_.namespaceName.c_str(),
                                          client_.ownChannel().c_str(), kServerInstances,
                                          &VarnctlShell::OnMessage, this, 0);
  if (served != QnIPC_Ok) {
    // Keeps the destructor from stopping a server that never started.
    server_ = 0;
    printer_.Error("varnctl: cannot serve channel " + Qn::Utf16ToUtf8(client_.ownChannel()) +
                   " (error " + std::to_string(served) + ")");
    return false;
  }
  // Creating and joining share this body and differ only in the request id and the join token
  // added as "2".
  nlohmann::json body = {{"1", options_.sessionId}};
  Qn::Varn::Ipc::Id id = RequestId::kCreateSession;
  if (options_.joinToken) {
    body["2"] = *options_.joinToken;
    id = RequestId::kJoinStorage;
  }
  uint32_t status = 0;
  std::string response;
  const uint32_t result = client_.Request(id, body.dump(), kRequestTimeoutMs, status, response);
  if (result != QnIPC_Ok) {
    printer_.Error("varnctl: the plug-in could not be reached on channel " +
                   Qn::Utf16ToUtf8(client_.targetChannel()) + " of namespace " +
                   Qn::Utf16ToUtf8(options_.namespaceName) + " (error " +
                   std::to_string(result) + "; is the host running there?)");
    return false;
  }
  if (status != QnVarnApiError_Success) {
    printer_.Error(std::string("varnctl: the plug-in refused to ") +
                   (options_.joinToken ? "join" : "create") + " session " +
                   options_.sessionId + " (status " + std::to_string(status) + ")");
    return false;
  }
  std::unique_lock<std::mutex> lock(stateMutex_);
  // The confirmation may have arrived already, even while the request was being answered. The
  // predicate is checked before the first wait, so a notification sent earlier is not missed.
  if (!confirmed_.wait_for(lock, std::chrono::milliseconds(options_.confirmTimeoutMs),
                           [&] { return token_.has_value(); })) {
    // Releases the mutex before printing, so a confirmation arriving late is not held up by the
    // output.
    lock.unlock();
    printer_.Error("varnctl: the plug-in did not confirm session " + options_.sessionId +
                   " within " +
                   std::to_string(options_.confirmTimeoutMs / kMillisecondsPerSecond) + " s");
    return false;
  }
  return true;
}

VarnctlShell::LineResult VarnctlShell::Refuse(const std::string& reason) {
  std::string line = "varnctl: ";
  if (!options_.scriptPath.empty()) line += "line " + std::to_string(lineNumber_) + ": ";
  printer_.Error(line + reason);
  return LineResult::kRefused;
}

// Words handled here are tested before the command table, so a table entry named help, raw, exit
// or quit would never be reached. Blank lines and lines whose first word starts with # count as
// done and send nothing.
VarnctlShell::LineResult VarnctlShell::RunLine(std::string_view line) {
  std::string_view name;
  std::string_view rest;
  SplitCommandName(line, name, rest);
  if (name.empty() || name.front() == '#') return LineResult::kDone;
  if (name == "exit" || name == "quit") return LineResult::kEnd;
  if (name == "help") {
    if (!rest.empty() && rest != "statuses") {
      return Refuse("help: unknown topic \"" + std::string(rest) + "\" (help statuses lists the statuses)");
    }
    PrintHelp(rest);
    return LineResult::kDone;
  }
  if (name == "raw") {
    std::string_view idText;
    std::string_view json;
    SplitCommandName(rest, idText, json);
    uint32_t id = 0;
    if (!ParseRequestId(idText, id)) return Refuse("raw: usage: raw <id (number)> [<json>]");
    // The JSON goes out as typed: no session id is added, and the response is printed without
    // decoding, whatever the request.
    return SendAndPrint(id, std::string(json), false);
  }
  const ShellCommand* command = FindShellCommand(name);
  if (command == nullptr) {
    return Refuse("unknown command \"" + std::string(name) + "\" (help lists the commands)");
  }
  // Gives BuildShellRequestBody a way to fetch secrets without knowing where they come from. The
  // label names the command and the argument, so a prompt or an error can say which secret is
  // meant.
  const SecretReader readSecret = [this, command](const ShellArgument& argument,
                                                  std::string& error) {
    return secrets_.Next(std::string(command->name) + " " + std::string(argument.name),
                         argument.newSecret, error);
  };
  std::string error;
  std::optional<std::string> body = BuildShellRequestBody(*command, rest, options_.sessionId,
                                                          CurrentToken(), error, readSecret);
  // Nothing has been sent at this point, so a malformed line leaves the plug-in's session as it
  // was.
  if (!body) return Refuse(std::string(command->name) + ": " + error);
  return SendAndPrint(command->id, *body, command->encodedResponse);
}

VarnctlShell::LineResult VarnctlShell::SendAndPrint(Qn::Varn::Ipc::Id id, const std::string& body,
                                                    bool encodedResponse) {
  uint32_t status = 0;
  std::string response;
  const uint32_t result = client_.Request(id, body, kRequestTimeoutMs, status, response);
  // Must be tested before the general failure below, which would report the plug-in as unreachable
  // and end the run without destroying a session that is still alive.
  if (result == QnIPC_ResponseTooLarge) {
    // The plug-in answered and the session goes on; only this response could not travel.
    printer_.Answer(status, std::string());
    return Refuse("request " + std::to_string(id) +
                  ": the response exceeds the IPC library's limit of 64 MiB; nothing of it arrived");
  }
  if (result != QnIPC_Ok) {
    printer_.Error("varnctl: the plug-in could not be reached on channel " +
                   Qn::Utf16ToUtf8(client_.targetChannel()) + " of namespace " +
                   Qn::Utf16ToUtf8(options_.namespaceName) + " (error " +
                   std::to_string(result) + ")");
    return LineResult::kUnreachable;
  }
  // Only a successful, non-empty response of a command marked as encoded is decoded; any other
  // response is printed as it arrived.
  if (encodedResponse && status == QnVarnApiError_Success && !response.empty()) {
    std::string plain = CurrentToken().Decode(response);
    printer_.Answer(status, plain);
    WipeText(plain);
  } else {
    printer_.Answer(status, response);
  }
  if (status != QnVarnApiError_Success && options_.failOnStatus) {
    std::string line = "varnctl: ";
    if (!options_.scriptPath.empty()) line += "line " + std::to_string(lineNumber_) + ": ";
    printer_.Error(line + "request " + std::to_string(id) + " answered status " +
                   std::to_string(status) + " (" + std::string(VarnApiStatusName(status)) + ")");
    return LineResult::kFailedStatus;
  }
  return LineResult::kDone;
}

std::string ShellHelpText() {
  std::string text =
      "commands (the shell supplies the session id; the last argument takes the rest of\n"
      "the line):\n"
      "  help                  this text\n"
      "  help statuses         every status with its name and meaning\n"
      "  exit, quit            destroy the session and end (so does end of input: Ctrl+Z\n"
      "                        then Enter at a console; Ctrl+C or closing the console\n"
      "                        destroys the session and exits 130)\n"
      "  raw <id (number)> [<json>]\n";
  // Table commands appear here without an edit, but those RunLine handles itself must be listed by
  // hand in the text above.
  for (const ShellCommand& command : ShellCommands()) {
    text += "  " + ShellCommandUsage(command) + "\n";
  }
  text +=
      "quoting:\n"
      "  'C:\\temp\\new.qnv'     single quotes: the text exactly as it stands\n"
      "  \"two words \\u00e9\"    double quotes: a JSON string literal with its escapes;\n"
      "                        an escape that makes a control character (\"C:\\temp\\new\"\n"
      "                        holds \\t and \\n) is refused: use single quotes\n"
      "secrets:\n"
      "  open-storage -        a bare - asks for the secret with echo off (a new master\n"
      "                        password twice), or takes the next one of --secret-file\n"
      "                        or --secret-env";
  return text;
}

// RunLine lets only an empty topic or "statuses" through, so any other text would simply show the
// general help.
void VarnctlShell::PrintHelp(std::string_view topic) {
  if (topic == "statuses") {
    std::string listing = VarnApiStatusListing();
    // pop_back on an empty string is undefined, so the listing must hold at least one character.
    listing.pop_back();
    printer_.Text(listing);
    return;
  }
  printer_.Text(ShellHelpText());
}

// Bridges the IPC library's plain callback to the object passed as context. An exception must not
// unwind into the library's frames, so it becomes a failure status here.
uint32_t __stdcall VarnctlShell::OnMessage(uint32_t id, const void* body, uint32_t bodySize,
                                           void* message, void* context) {
  try {
    // A null body is read as empty text, whatever size comes with it.
    const std::string_view text(static_cast<const char*>(body), body != nullptr ? bodySize : 0);
    return static_cast<VarnctlShell*>(context)->HandleMessage(id, text, message);
  } catch (...) {
    return QnVarnApiError_Failure;
  }
}

uint32_t VarnctlShell::HandleMessage(uint32_t id, std::string_view body, void* message) {
  // Another user's process has no business with this session's token or output.
  if (!QnIPC_MessageIsClientCurrentUser(message)) return QnVarnApiError_AccessDenied;
  if (id == MessageId::kSessionValidation) {
    return AcceptValidation(body) ? QnVarnApiError_Success : QnVarnApiError_BadRequest;
  }
  // With exceptions turned off, malformed text gives a discarded value. It fails the HasNumbers
  // tests below and ends up printed as a plain message.
  const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (id == MessageId::kEventNotification && HasNumbers(value, {"1", "2"})) {
    printer_.Event(NumberOf(value, "1"), NumberOf(value, "2"));
    return QnVarnApiError_Success;
  }
  // A completion has two forms. A string in "2" with numbers in "3" and "4" carries encoded text,
  // which is decoded and wiped after printing; a number in "2" carries only a result, so
  // {"1":7,"2":0} prints 7 and 0.
  if (id == MessageId::kAsyncCompletion && HasNumbers(value, {"1"})) {
    auto text = value.find("2");
    if (HasNumbers(value, {"3", "4"}) && text != value.end() && text->is_string()) {
      std::string plain = CurrentToken().Decode(text->get<std::string>());
      printer_.Completion(NumberOf(value, "1"), plain, NumberOf(value, "3"), NumberOf(value, "4"));
      WipeText(plain);
      return QnVarnApiError_Success;
    }
    if (HasNumbers(value, {"2"})) {
      printer_.Completion(NumberOf(value, "1"), NumberOf(value, "2"));
      return QnVarnApiError_Success;
    }
  }
  // Unknown ids and known ids with an unexpected body are shown rather than dropped, and still
  // answered with success.
  printer_.Message(id, body);
  return QnVarnApiError_Success;
}

// Each check comes before any change of state, so a rejected message leaves token_ alone and
// StartSession waiting. The session id must match exactly.
bool VarnctlShell::AcceptValidation(std::string_view body) {
  const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (!value.is_object()) return false;
  auto session = value.find("1");
  auto token = value.find("2");
  if (session == value.end() || token == value.end() || !session->is_string() ||
      !token->is_string() || session->get_ref<const std::string&>() != options_.sessionId) {
    return false;
  }
  std::optional<SessionToken> accepted =
      SessionToken::FromBase64(token->get_ref<const std::string&>());
  if (!accepted) return false;
  {
    std::lock_guard<std::mutex> lock(stateMutex_);
    // A second confirmation of an id in use (the shell's create-session or join-storage
    // with the same id) leaves the plug-in's first session and token in place, so the
    // shell keeps the token it has: the new one encodes nothing the plug-in decodes.
    if (!token_) token_ = std::move(accepted);
  }
  // Notifies after the lock is released, so the woken thread does not block on it at once.
  confirmed_.notify_all();
  printer_.Session(options_.sessionId);
  return true;
}

// Returns a copy, so the caller can decode without holding the lock while a message thread sets
// token_. Before the confirmation it returns a token made from no bytes.
SessionToken VarnctlShell::CurrentToken() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return token_ ? *token_ : SessionToken(std::vector<uint8_t>{});
}

int RunVarnctlShell(VarnctlShellOptions options) {
  // A script is never treated as a console, so no prompt appears even when the shell was started
  // from one. The path is used before options is moved into the shell.
  if (!options.scriptPath.empty()) {
    std::ifstream in(options.scriptPath.c_str(), std::ios::binary);
    if (!in) {
      std::fputs(("varnctl: cannot read the script file " +
                  Qn::Utf16ToUtf8(options.scriptPath) + "\n").c_str(),
                 stderr);
      return kExitUsage;
    }
    VarnctlShell shell(std::move(options));
    return shell.Run(in, false);
  }
  DWORD mode = 0;
  // GetConsoleMode fails for a pipe or a file, so its success shows that ReadConsoleW can be used
  // on this handle.
  const bool console = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
  // Piped lines arrive as bytes unchanged; "\r" before "\n" is dropped per line.
  if (!console) _setmode(_fileno(stdin), _O_BINARY);
  VarnctlShell shell(std::move(options));
  return shell.Run(std::cin, console);
}
