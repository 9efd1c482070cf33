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
#include "tools/varnctl/shell_request_builder.h"

namespace {

using Qn::Varn::Ipc::MessageId;
using Qn::Varn::Ipc::RequestId;

constexpr int kExitDone = 0;
constexpr int kExitUsage = 1;
constexpr int kExitUnreachable = 2;

constexpr uint32_t kServerInstances = 4;
// Opening or creating a storage derives a key slowly; a request may take a while.
constexpr uint32_t kRequestTimeoutMs = 30000;
constexpr DWORD kMillisecondsPerSecond = 1000;
constexpr DWORD kLongestConfirmSeconds = 3600;

std::string MakeSessionId() {
  return "varnctl_" + std::to_string(GetCurrentProcessId()) + "_" +
         std::to_string(GetTickCount64());
}

// A JSON text member as a printable JSON literal, never throwing on bad UTF-8.
std::string Literal(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool HasNumbers(const nlohmann::json& body, std::initializer_list<const char*> members) {
  for (const char* member : members) {
    auto found = body.find(member);
    if (found == body.end() || !found->is_number()) return false;
  }
  return true;
}

bool ParseSeconds(const std::wstring& text, DWORD& milliseconds) {
  if (text.empty() || text.size() > 4) return false;
  DWORD seconds = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    seconds = seconds * 10 + static_cast<DWORD>(c - L'0');
  }
  if (seconds == 0 || seconds > kLongestConfirmSeconds) return false;
  milliseconds = seconds * kMillisecondsPerSecond;
  return true;
}

bool ParseId(std::string_view text, uint32_t& id) {
  if (text.empty() || text.size() > 10) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFFull) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

VarnctlShell::VarnctlShell(VarnctlShellOptions options)
    : options_(std::move(options)), client_(options_.namespaceName, options_.targetChannel) {
  if (options_.sessionId.empty()) options_.sessionId = MakeSessionId();
}

VarnctlShell::~VarnctlShell() {
  if (server_ != 0) QnIPC_StopServer(server_);
}

int VarnctlShell::Run(std::istream& input) {
  if (!StartSession()) return kExitUnreachable;
  std::string line;
  while (std::getline(input, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const LineResult result = RunLine(line);
    WipeText(line);  // it may have held a secret in plain text
    if (result == LineResult::kUnreachable) return kExitUnreachable;
  }
  WipeText(line);
  const nlohmann::json body = {{"1", options_.sessionId}};
  uint32_t status = 0;
  std::string response;
  const uint32_t result =
      client_.Request(RequestId::kDestroySession, body.dump(), kRequestTimeoutMs, status, response);
  if (result != QnIPC_Ok) {
    PrintError("varnctl: the plug-in could not be reached to destroy the session (error " +
               std::to_string(result) + ")");
    return kExitUnreachable;
  }
  return kExitDone;
}

bool VarnctlShell::StartSession() {
  const uint32_t served = QnIPC_RunServer(&server_, options_.namespaceName.c_str(),
                                          client_.ownChannel().c_str(), kServerInstances,
                                          &VarnctlShell::OnMessage, this, 0);
  if (served != QnIPC_Ok) {
    server_ = 0;
    PrintError("varnctl: cannot serve channel " + Qn::Utf16ToUtf8(client_.ownChannel()) +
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
    PrintError("varnctl: the plug-in could not be reached on channel " +
               Qn::Utf16ToUtf8(client_.targetChannel()) + " (error " + std::to_string(result) +
               ")");
    return false;
  }
  if (status != QnVarnApiError_Success) {
    PrintError(std::string("varnctl: the plug-in refused to ") +
               (options_.joinToken ? "join" : "create") + " session " + options_.sessionId +
               " (status " + std::to_string(status) + ")");
    return false;
  }
  std::unique_lock<std::mutex> lock(stateMutex_);
  if (!confirmed_.wait_for(lock, std::chrono::milliseconds(options_.confirmTimeoutMs),
                           [&] { return token_.has_value(); })) {
    lock.unlock();
    PrintError("varnctl: the plug-in did not confirm session " + options_.sessionId + " within " +
               std::to_string(options_.confirmTimeoutMs / kMillisecondsPerSecond) + " s");
    return false;
  }
  return true;
}

VarnctlShell::LineResult VarnctlShell::RunLine(std::string_view line) {
  std::string_view name;
  std::string_view rest;
  SplitCommandName(line, name, rest);
  if (name.empty() || name.front() == '#') return LineResult::kDone;
  if (name == "help") {
    PrintHelp();
    return LineResult::kDone;
  }
  if (name == "raw") {
    std::string_view idText;
    std::string_view json;
    SplitCommandName(rest, idText, json);
    uint32_t id = 0;
    if (!ParseId(idText, id)) {
      PrintError("varnctl: raw: usage: raw <id (number)> [<json>]");
      return LineResult::kDone;
    }
    return SendAndPrint(id, std::string(json), false);
  }
  const ShellCommand* command = FindShellCommand(name);
  if (command == nullptr) {
    PrintError("varnctl: unknown command \"" + std::string(name) +
               "\" (help lists the commands)");
    return LineResult::kDone;
  }
  std::string error;
  std::optional<std::string> body =
      BuildShellRequestBody(*command, rest, options_.sessionId, CurrentToken(), error);
  if (!body) {
    PrintError("varnctl: " + std::string(command->name) + ": " + error);
    return LineResult::kDone;
  }
  return SendAndPrint(command->id, *body, command->encodedResponse);
}

VarnctlShell::LineResult VarnctlShell::SendAndPrint(Qn::Varn::Ipc::Id id, const std::string& body,
                                                    bool encodedResponse) {
  uint32_t status = 0;
  std::string response;
  const uint32_t result = client_.Request(id, body, kRequestTimeoutMs, status, response);
  if (result != QnIPC_Ok) {
    PrintError("varnctl: the plug-in could not be reached (error " + std::to_string(result) +
               ")");
    return LineResult::kUnreachable;
  }
  if (encodedResponse && status == QnVarnApiError_Success && !response.empty()) {
    std::string plain = CurrentToken().Decode(response);
    PrintAnswer(status, plain);
    WipeText(plain);
  } else {
    PrintAnswer(status, response);
  }
  return LineResult::kDone;
}

void VarnctlShell::PrintHelp() {
  std::string text =
      "commands (the shell supplies the session id; an argument starting with \" is a JSON\n"
      "string literal, the last one takes the rest of the line):\n"
      "  help\n"
      "  raw <id (number)> [<json>]\n";
  for (const ShellCommand& command : ShellCommands()) {
    text += "  " + ShellCommandUsage(command) + "\n";
  }
  text.pop_back();
  PrintLine(text);
}

uint32_t __stdcall VarnctlShell::OnMessage(uint32_t id, const void* body, uint32_t bodySize,
                                           void* message, void* context) {
  try {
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
  const nlohmann::json value = nlohmann::json::parse(body, nullptr, false);
  if (id == MessageId::kEventNotification && HasNumbers(value, {"1", "2"})) {
    PrintLine("event " + value["1"].dump() + " " + value["2"].dump());
    return QnVarnApiError_Success;
  }
  if (id == MessageId::kAsyncCompletion && HasNumbers(value, {"1"})) {
    auto text = value.find("2");
    if (HasNumbers(value, {"3", "4"}) && text != value.end() && text->is_string()) {
      std::string plain = CurrentToken().Decode(text->get<std::string>());
      std::string line = "completion " + value["1"].dump() + " " + Literal(plain) + " " +
                         value["3"].dump() + " " + value["4"].dump();
      PrintLine(line);
      WipeText(plain);
      WipeText(line);
      return QnVarnApiError_Success;
    }
    if (HasNumbers(value, {"2"})) {
      PrintLine("completion " + value["1"].dump() + " " + value["2"].dump());
      return QnVarnApiError_Success;
    }
  }
  PrintLine("message " + std::to_string(id) + " " + std::string(body));
  return QnVarnApiError_Success;
}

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
    token_ = std::move(accepted);
  }
  confirmed_.notify_all();
  PrintLine("session " + options_.sessionId);
  return true;
}

SessionToken VarnctlShell::CurrentToken() {
  std::lock_guard<std::mutex> lock(stateMutex_);
  return token_ ? *token_ : SessionToken(std::vector<uint8_t>{});
}

void VarnctlShell::PrintLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(outputMutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void VarnctlShell::PrintAnswer(uint32_t status, std::string_view response) {
  std::lock_guard<std::mutex> lock(outputMutex_);
  std::fprintf(stdout, "status %u\n", status);
  if (!response.empty()) {
    std::fwrite(response.data(), 1, response.size(), stdout);
    std::fputc('\n', stdout);
  }
  std::fflush(stdout);
}

void VarnctlShell::PrintError(std::string_view text) {
  std::lock_guard<std::mutex> lock(outputMutex_);
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void PrintShellUsage() {
  std::fputs(
      "usage: varnctl [--namespace NS] [--channel NAME] shell [--session ID] [--join TOKEN]\n"
      "                [--script FILE] [--confirm-timeout SECONDS]\n"
      "Holds one session with the plug-in and runs one command per line of standard input\n"
      "(or FILE); \"help\" lists the commands. End of input destroys the session.\n"
      "  --session ID        the session id (default: one of varnctl's own)\n"
      "  --join TOKEN        join the open storage with its join token instead of creating\n"
      "  --script FILE       read the commands from FILE\n"
      "  --confirm-timeout S wait at most S seconds for the session's confirmation (15)\n"
      "Exit 0: end of input; 2: the plug-in could not be reached, refused or did not\n"
      "confirm the session; 1: usage.\n",
      stdout);
}

int RunVarnctlShell(const std::wstring& namespaceName, const std::wstring& targetChannel,
                    const std::vector<std::wstring>& args) {
  // Every line ends with "\n" alone, on both streams, as the rest of varnctl's output.
  _setmode(_fileno(stderr), _O_BINARY);
  VarnctlShellOptions options;
  options.namespaceName = namespaceName;
  options.targetChannel = targetChannel;
  std::wstring script;
  bool fromScript = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::wstring& arg = args[i];
    if (arg == L"--help") {
      PrintShellUsage();
      return kExitDone;
    }
    const bool hasValue = i + 1 < args.size();
    if (arg == L"--session" && hasValue && !args[i + 1].empty()) {
      options.sessionId = Qn::Utf16ToUtf8(args[++i]);
    } else if (arg == L"--join" && hasValue) {
      options.joinToken = Qn::Utf16ToUtf8(args[++i]);
    } else if (arg == L"--script" && hasValue) {
      script = args[++i];
      fromScript = true;
    } else if (arg == L"--confirm-timeout" && hasValue &&
               ParseSeconds(args[i + 1], options.confirmTimeoutMs)) {
      ++i;
    } else {
      PrintShellUsage();
      return kExitUsage;
    }
  }
  if (fromScript) {
    std::ifstream in(script.c_str(), std::ios::binary);
    if (!in) {
      std::fputs("varnctl: cannot read the script file\n", stderr);
      return kExitUsage;
    }
    VarnctlShell shell(std::move(options));
    return shell.Run(in);
  }
  // Lines arrive as typed or piped, bytes unchanged; "\r" before "\n" is dropped per line.
  _setmode(_fileno(stdin), _O_BINARY);
  VarnctlShell shell(std::move(options));
  return shell.Run(std::cin);
}
