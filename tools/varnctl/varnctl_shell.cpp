#include "tools/varnctl/varnctl_shell.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <sstream>
#include <fstream>
#include <iostream>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/units.h"
#include "platform/encoding.h"
#include "product/qn_orb_ipc_32.h"
#include "service/varn_api_error.h"
#include "service/request_table.h"
#include "standin/vault/vault_codes.h"
#include "tools/varnctl/console_interrupt.h"
#include "tools/varnctl/nearest_name.h"
#include "tools/varnctl/number_names.h"
#include "tools/varnctl/shell_request_builder.h"
#include "tools/varnctl/storage_locator.h"
#include "tools/varnctl/text_file_reader.h"
#include "tools/varnctl/varnctl_exit_codes.h"
#include "tools/varnctl/varn_api_status_table.h"

namespace {

namespace MessageId = Qn::Varn::Ipc::MessageId;
namespace RequestId = Qn::Varn::Ipc::RequestId;

constexpr uint32_t kServerInstances = 4;
// Opening or creating a storage derives a key slowly; a request may take a while.
constexpr uint32_t kRequestTimeoutMs = 30000;
// Closing a console leaves a handler about five seconds before Windows ends the process.
constexpr uint32_t kInterruptDestroyTimeoutMs = 3000;
// How long an aborted console read waits for the control handler to say it runs.
constexpr DWORD kInterruptGraceMs = 1000;
constexpr DWORD kConsoleReadChars = 4096;
constexpr char kPrompt[] = "varnctl> ";
// Typed in place of a line, these end the input as the end of a pipe does: Ctrl+D (as a
// Unix terminal passes it on) and Ctrl+Z (as a Windows console does).
constexpr char kEndOfTransmission = 0x04;
constexpr char kSubstitute = 0x1A;
// Before create-storage's or migrate-to-zrv's arguments: replace a valid storage without
// asking.
constexpr std::string_view kForce = "--force";
constexpr std::string_view kCreateStorage = "create-storage";
constexpr std::string_view kMigrate = "migrate-to-zrv";

std::string Lower(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

// A word as it may be shown: a JSON string literal, so a control character typed by
// mistake shows as an escape rather than acting on the terminal.
std::string Shown(std::string_view word) {
  return nlohmann::json(std::string(word)).dump(-1, ' ', false,
                                                nlohmann::json::error_handler_t::replace);
}

// The shell's own words beside the request commands, for "did you mean".
std::vector<std::string> KnownCommandNames() {
  std::vector<std::string> names = {"help", "exit", "quit", "raw"};
  for (const ShellCommand& command : ShellCommands()) names.emplace_back(command.name);
  return names;
}

// `text` broken at spaces into lines of at most 88 columns, the later ones after `indent`.
std::string Wrapped(const std::string& text, const std::string& indent) {
  constexpr size_t kColumns = 88;
  std::string out;
  std::string line;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start + 1);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(start, end - start);
    if (!line.empty() && line.size() + word.size() > kColumns && line != indent) {
      out += line + "\n";
      line = indent + word.substr(word.front() == ' ' ? 1 : 0);
    } else {
      line += word;
    }
    start = end;
  }
  return out + line + "\n";
}

const ShellCommand* FindShellCommandById(Qn::Varn::Ipc::Id id) {
  for (const ShellCommand& command : ShellCommands()) {
    if (command.id == id) return &command;
  }
  return nullptr;
}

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

VarnctlShell::VarnctlShell(VarnctlShellOptions options)
    : options_(std::move(options)),
      client_(options_.namespaceName, options_.targetChannel),
      printer_(options_.format, options_.namedStatuses) {
  if (options_.sessionId.empty()) options_.sessionId = MakeSessionId();
}

VarnctlShell::~VarnctlShell() {
  // Stopping here, before any member is destroyed, means a callback still running finds the mutex,
  // token and printer alive. A zero server_ means that no server was started.
  if (server_ != 0) QnIPC_StopServer(server_);
}

int VarnctlShell::Run(std::istream& input, bool console) {
  std::string error;
  for (const std::wstring& path : options_.secretFiles) {
    if (!secrets_.AddFile(path, error)) {
      printer_.Error(error);
      return VarnctlExit::kUsage;
    }
  }
  for (const std::wstring& name : options_.secretEnvironment) {
    if (!secrets_.AddEnvironment(name, error)) {
      printer_.Error(error);
      return VarnctlExit::kUsage;
    }
  }
  console_ = console;
  const ConsoleInterrupt interrupt([this] { OnInterrupt(); });
  if (!StartSession()) return VarnctlExit::kUnreachable;
  if (console && printer_.format() == AnswerPrinter::Format::kText) {
    printer_.Error("type help for the commands, exit to end the session");
  }
  int exitCode = VarnctlExit::kOk;
  std::string line;
  for (;;) {
    if (console) printer_.Text(kPrompt, false);
    bool read = false;
    if (!console) {
      read = static_cast<bool>(std::getline(input, line));
    } else {
      const ConsoleRead result = ReadConsoleLine(line);
      if (result == ConsoleRead::kAborted && interrupt.Arrived(kInterruptGraceMs)) {
        // The handler destroys the session and ends the process with its own code.
        Sleep(INFINITE);
      }
      read = result == ConsoleRead::kLine;
    }
    if (!read) break;
    ++lineNumber_;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    LineResult result = LineResult::kDone;
    if (lineNumber_ == 1 && !console && TextFileReader::StartsAsUtf16(line)) {
      // Lines split at a byte 0x0A are no lines of UTF-16: nothing of it can be run.
      result = Refuse("the input is UTF-16; give it as UTF-8, or as a file with --script "
                      "FILE, which reads UTF-16");
      exitCode = VarnctlExit::kRefusedLine;
      WipeText(line);
      break;
    }
    if (lineNumber_ == 1) TextFileReader::DropUtf8Mark(line);
    result = RunLine(line);
    WipeText(line);  // it may have held a secret in plain text
    if (result == LineResult::kUnreachable) return VarnctlExit::kUnreachable;
    if (result == LineResult::kEnd) break;
    if (result == LineResult::kFailedStatus) exitCode = VarnctlExit::kFailedStatus;
    if (result == LineResult::kRefused && !console) {
      // Input that says what it did not mean must not look like input that ran, piped or
      // from a script; a person at the console sees the refusal and types again.
      if (exitCode == VarnctlExit::kOk) exitCode = VarnctlExit::kRefusedLine;
      if (!options_.scriptPath.empty() && !options_.keepGoing) break;
    }
    if (result == LineResult::kFailedStatus && !options_.scriptPath.empty() &&
        !options_.keepGoing) {
      break;
    }
  }
  WipeText(line);
  // Input that ends while an interrupt is handled (its line printed, the process about
  // to end) leaves the destroy to the handler: the session is destroyed once.
  if (interrupt.Arrived(0)) Sleep(INFINITE);
  if (!DestroySession(kRequestTimeoutMs)) return VarnctlExit::kUnreachable;
  return exitCode;
}

bool VarnctlShell::DestroySession(uint32_t timeoutMs) {
  const nlohmann::json body = {{"1", options_.sessionId}};
  uint32_t status = 0;
  std::string response;
  const uint32_t result =
      client_.Request(RequestId::kDestroySession, body.dump(), timeoutMs, status, response);
  if (result != QnIPC_Ok) {
    printer_.Error("the plug-in could not be reached to destroy session " +
                   options_.sessionId + " (error " + std::to_string(result) + ")");
    return false;
  }
  return true;
}

void VarnctlShell::OnInterrupt() {
  RestoreConsoleInput();  // a secret being typed leaves echo off
  if (DestroySession(kInterruptDestroyTimeoutMs)) {
    printer_.Error("interrupted; session " + options_.sessionId + " destroyed");
  }
}

bool VarnctlShell::StartSession() {
  const uint32_t served = QnIPC_RunServer(&server_, options_.namespaceName.c_str(),
                                          client_.ownChannel().c_str(), kServerInstances,
                                          &VarnctlShell::OnMessage, this, 0);
  if (served != QnIPC_Ok) {
    server_ = 0;
    printer_.Error("cannot serve channel " + Qn::Utf16ToUtf8(client_.ownChannel()) +
                   " (error " + std::to_string(served) + ")");
    return false;
  }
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
    ReportUnreachable(result, "; is the host running there?");
    return false;
  }
  if (status != QnVarnApiError_Success) {
    printer_.Error(std::string("the plug-in refused to ") +
                   (options_.joinToken ? "join" : "create") + " session " +
                   options_.sessionId + " (status " + std::to_string(status) + ")");
    return false;
  }
  std::unique_lock<std::mutex> lock(stateMutex_);
  if (!confirmed_.wait_for(lock, std::chrono::milliseconds(options_.confirmTimeoutMs),
                           [&] { return token_.has_value(); })) {
    lock.unlock();
    printer_.Error("the plug-in did not confirm session " + options_.sessionId +
                   " within " +
                   std::to_string(options_.confirmTimeoutMs / kMillisecondsPerSecond) + " s");
    return false;
  }
  return true;
}

void VarnctlShell::ReportUnreachable(uint32_t result, const std::string& hint) {
  printer_.Error("the plug-in could not be reached on channel " +
                 Qn::Utf16ToUtf8(client_.targetChannel()) + " of namespace " +
                 Qn::Utf16ToUtf8(options_.namespaceName) + " (error " + std::to_string(result) +
                 hint + ")");
}

size_t VarnctlShell::LineForMessages() const { return console_ ? 0 : lineNumber_; }

VarnctlShell::LineResult VarnctlShell::Refuse(const std::string& reason) {
  printer_.Error(reason, LineForMessages());
  return LineResult::kRefused;
}

VarnctlShell::LineResult VarnctlShell::RunLine(std::string_view line) {
  std::string_view name;
  std::string_view rest;
  SplitCommandName(line, name, rest);
  if (name.empty() || name.front() == '#') return LineResult::kDone;
  if (name.front() == kEndOfTransmission || name.front() == kSubstitute) return LineResult::kEnd;
  const std::string lower = Lower(name);
  if (lower == "exit" || lower == "quit") return LineResult::kEnd;
  if (name == "help") return PrintHelp(rest);
  if (name == "raw") {
    std::string_view idText;
    std::string_view json;
    SplitCommandName(rest, idText, json);
    uint32_t id = 0;
    if (!ParseRequestId(idText, id)) return Refuse("raw: usage: raw <id (number)> [<json>]");
    const ShellCommand* known = FindShellCommandById(id);
    return SendAndPrint(id, std::string(json), known != nullptr && known->encodedResponse,
                        known != nullptr ? known->name : std::string_view());
  }
  const ShellCommand* command = FindShellCommand(name);
  if (command == nullptr) {
    return Refuse("unknown command " + Shown(name) + " (" +
                  NearestName::Hint(std::string(name), KnownCommandNames()) +
                  "help lists the commands)");
  }
  if (rest == "--help" || rest == "-h") return PrintHelp(command->name);
  bool force = false;
  const bool guarded = command->name == kCreateStorage || command->name == kMigrate;
  if (guarded && rest.substr(0, kForce.size()) == kForce &&
      (rest.size() == kForce.size() || rest[kForce.size()] == ' ' ||
       rest[kForce.size()] == '\t')) {
    force = true;
    std::string_view ignored;
    SplitCommandName(rest, ignored, rest);
  }
  std::string error;
  // The line is checked before anything is asked, of the plug-in or of the person: a
  // stand-in takes the place of each secret, and the body is thrown away.
  const SecretReader placeholder = [](const ShellArgument&, std::string&) {
    return std::optional<std::string>("x");
  };
  if (!BuildShellRequestBody(*command, rest, options_.sessionId, CurrentToken(), error,
                             placeholder)) {
    return Refuse(std::string(command->name) + ": " + error);
  }
  if (guarded && !force) {
    const LineResult confirmed = ConfirmReplacement(*command);
    if (confirmed != LineResult::kDone) return confirmed;
  }
  const SecretReader readSecret = [this, command](const ShellArgument& argument,
                                                  std::string& reason) {
    return secrets_.Next(std::string(command->name) + " " + std::string(argument.name),
                         argument.newSecret, reason);
  };
  std::optional<std::string> body = BuildShellRequestBody(*command, rest, options_.sessionId,
                                                          CurrentToken(), error, readSecret);
  if (!body) return Refuse(std::string(command->name) + ": " + error);
  return SendAndPrint(command->id, *body, command->encodedResponse, command->name);
}

std::optional<uint32_t> VarnctlShell::Ask(Qn::Varn::Ipc::Id id) {
  const nlohmann::json body = {{"1", options_.sessionId}};
  uint32_t status = 0;
  std::string response;
  const uint32_t result = client_.Request(id, body.dump(), kRequestTimeoutMs, status, response);
  if (result != QnIPC_Ok) {
    ReportUnreachable(result);
    return std::nullopt;
  }
  return status;
}

VarnctlShell::LineResult VarnctlShell::ConfirmReplacement(const ShellCommand& command) {
  // create-storage replaces a storage file that is there; migrate-to-zrv deletes the file
  // only when a storage is open and the file is no longer a valid one (with a valid one
  // it changes nothing, and with none open it never writes over a file).
  const std::optional<uint32_t> valid = Ask(RequestId::kIsValidStorage);
  if (!valid) return LineResult::kUnreachable;
  std::string what;
  if (command.name == kCreateStorage) {
    if (*valid != QnVarnApiError_Success) return LineResult::kDone;
    what = "a valid storage exists";
  } else {
    if (*valid == QnVarnApiError_Success ||
        *valid == Qn::Varn::TranslateVaultCode(VaultStandin::kNotFound)) {
      return LineResult::kDone;
    }
    const std::optional<uint32_t> locked = Ask(RequestId::kIsLocked);
    if (!locked) return LineResult::kUnreachable;
    if (*locked != QnVarnApiError_StorageOpen) return LineResult::kDone;
    what = "the storage file is not a valid storage (is-valid-storage answered " +
           std::to_string(*valid) + ")";
  }
  const StorageLocation location = StorageLocator::Find(options_.namespaceName);
  if (!location.path.empty()) what += " at " + Qn::Utf16ToUtf8(location.path);
  const std::string replaces = command.name == kCreateStorage
                                   ? "; a new one replaces it with every entry in it"
                                   : "; migrating deletes it first";
  if (!console_) {
    return Refuse(std::string(command.name) + ": " + what + replaces +
                  ", so nothing was sent; to go ahead, write " + std::string(command.name) +
                  " --force ...");
  }
  printer_.Text(std::string(command.name) + ": " + what + replaces + ". Go ahead? [y/N] ",
                false);
  std::string answer;
  if (ReadConsoleLine(answer) != ConsoleRead::kLine) answer.clear();
  const std::string lower = Lower(answer);
  if (lower == "y" || lower == "yes") return LineResult::kDone;
  return Refuse(std::string(command.name) + ": not sent; the storage stays as it is");
}

VarnctlShell::LineResult VarnctlShell::SendAndPrint(Qn::Varn::Ipc::Id id, const std::string& body,
                                                    bool encodedResponse,
                                                    std::string_view commandName) {
  uint32_t status = 0;
  std::string response;
  const uint32_t result = client_.Request(id, body, kRequestTimeoutMs, status, response);
  if (result == QnIPC_ResponseTooLarge) {
    // The plug-in answered and the session goes on; only this response could not travel.
    printer_.Answer(status, std::string());
    return Refuse("request " + std::to_string(id) +
                  ": the response exceeds the IPC library's limit of 64 MiB; nothing of it arrived");
  }
  if (result != QnIPC_Ok) {
    ReportUnreachable(result);
    return LineResult::kUnreachable;
  }
  if (encodedResponse && status == QnVarnApiError_Success && !response.empty()) {
    std::string plain = CurrentToken().Decode(response);
    printer_.Answer(status, plain);
    WipeText(plain);
  } else {
    // A decoded secret is never taken for JSON; the library's texts and result objects are.
    printer_.Answer(status, response, !encodedResponse);
  }
  if (options_.failOnStatus && !NumberNames::IsAnswer(commandName, status)) {
    printer_.Error("request " + std::to_string(id) + " answered status " +
                       std::to_string(status) + ": " + VarnApiStatusLabel(status),
                   LineForMessages());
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
      "  help <command>        one command: its arguments and answers (also <command> --help)\n"
      "  exit, quit            destroy the session and end (so does end of input, and\n"
      "                        Ctrl+Z or Ctrl+D then Enter; Ctrl+C or closing the\n"
      "                        console destroys the session and exits 130)\n"
      "  raw <id (number)> [<json>]\n";
  for (const ShellCommand& command : ShellCommands()) {
    text += "  " + ShellCommandUsage(command) + "\n";
    for (const ShellArgument& argument : command.arguments) {
      const std::string_view meaning = NumberNames::ArgumentMeaningOf(command.name, argument.name);
      if (!meaning.empty()) {
        text += Wrapped("      " + std::string(argument.name) + ": " + std::string(meaning),
                        "        ");
      }
    }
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
      "                        or --secret-env\n"
      "replacing a storage:\n"
      "  create-storage --force ...  create-storage (and migrate-to-zrv, where it deletes\n"
      "                        the file) first asks is-valid-storage; over a valid storage\n"
      "                        it asks at the console, and elsewhere sends nothing unless\n"
      "                        --force";
  return text;
}

std::string ShellCommandHelp(const ShellCommand& command) {
  const bool guarded = command.name == kCreateStorage || command.name == kMigrate;
  std::string usage = ShellCommandUsage(command);
  if (guarded) usage.insert(command.name.size(), " [--force]");
  std::string text = "usage: " + usage + "\nrequest " + std::to_string(command.id);
  text += command.namesSession ? "; the shell supplies the session id\n" : "; names no session\n";
  for (const ShellArgument& argument : command.arguments) {
    std::string meaning(NumberNames::ArgumentMeaningOf(command.name, argument.name));
    if (argument.kind == ShellArgKind::kSecret) {
      meaning += std::string(meaning.empty() ? "" : "; ") +
                 "a secret, sent encoded; - asks for it with echo off" +
                 (argument.newSecret ? " (twice)" : "") +
                 " or takes the next of --secret-file / --secret-env";
    }
    if (meaning.empty()) continue;
    text += Wrapped("  " + std::string(argument.name) + ": " + meaning, "    ");
  }
  if (guarded) {
    text += command.name == kCreateStorage
                ? "  over a valid storage it asks first at the console, and elsewhere sends\n"
                  "  nothing unless --force: the new storage replaces the old and its entries\n"
                : "  where it would delete a storage file that is not valid, it asks first at the\n"
                  "  console, and elsewhere sends nothing unless --force\n";
  }
  for (const AnswerStatuses& row : NumberNames::Answers()) {
    if (row.command == command.name) {
      text += "answers: " + std::string(row.meaning) + " (--fail-on-status takes them)\n";
    }
  }
  text.pop_back();
  return text;
}

VarnctlShell::LineResult VarnctlShell::PrintHelp(std::string_view topic) {
  if (topic.empty()) {
    printer_.Text(ShellHelpText());
    return LineResult::kDone;
  }
  if (topic == "statuses") {
    std::string listing = VarnApiStatusListing();
    listing.pop_back();
    printer_.Text(listing);
    return LineResult::kDone;
  }
  const ShellCommand* command = FindShellCommand(topic);
  if (command == nullptr) {
    return Refuse("help: unknown topic " + Shown(topic) + " (" +
                  NearestName::Hint(std::string(topic), KnownCommandNames()) +
                  "help lists the commands, help statuses the statuses)");
  }
  printer_.Text(ShellCommandHelp(*command));
  return LineResult::kDone;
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
  if (!options.scriptPath.empty()) {
    std::string text;
    std::string error;
    if (!TextFileReader::Read(options.scriptPath, text, error)) {
      AnswerPrinter(options.format).Error("the script file: " + error);
      return VarnctlExit::kUsage;
    }
    std::istringstream in(text);
    WipeText(text);
    VarnctlShell shell(std::move(options));
    return shell.Run(in, false);
  }
  DWORD mode = 0;
  const bool console = GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
  // Piped lines arrive as bytes unchanged; "\r" before "\n" is dropped per line.
  if (!console) _setmode(_fileno(stdin), _O_BINARY);
  VarnctlShell shell(std::move(options));
  return shell.Run(std::cin, console);
}
