// VarnctlShell: `varnctl shell`, one client session with the plug-in driven by typed
// commands, the way the product's clients hold theirs.
//
// Start: serves a channel of its own (the sender of its requests, where the plug-in sends
// 989, 1320 and 1500), asks for a session (980, or 987 with a join token) and waits up to
// a bound for the plug-in's 989 for exactly that session id, whose token it keeps. A later
// 989 for the same id is accepted but its token is not taken: the plug-in keeps the
// session it confirmed first, with that first token.
// Then one command per input line (see shell_command_table.h and shell_request_builder.h
// for arguments and quoting; also `raw ID JSON`, `help`, `help statuses`, `help CMD` or
// `CMD --help`, which send nothing, and `exit` and `quit` in any case). `exit`, `quit`,
// end of input and a line that starts with Ctrl+D or Ctrl+Z destroy the session (992);
// so do Ctrl+C and closing the console, which then exit 130 (console_interrupt.h). At a
// console the shell prompts for each line and reads it as UTF-16, given to the commands
// as UTF-8. Other input is UTF-8 (a leading byte order mark is dropped); UTF-16 from a
// pipe is refused, a UTF-16 script file is read.
//
// create-storage first asks the plug-in is-valid-storage, and migrate-to-zrv is-valid-
// storage and is-locked: where the request would replace a valid storage (or, migrating,
// delete a storage file), the shell asks at the console and, without one, refuses the line
// unless the command is written with --force.
//
// Output through AnswerPrinter (text or --json). Refused input and failures go to
// standard error as one "varnctl: ..." line; for input that is not typed at the console
// (a pipe, a script file) as "varnctl: line N: ...", and a script stops there unless
// `keepGoing`.
//
// Exit codes of Run: 0 after end of input, exit or quit; 1 a line of a pipe or script was
// refused (an unknown command, a malformed line, a replacement not confirmed); 2 the
// plug-in cannot be reached, refuses or does not confirm the session, or stops answering;
// 4 with `failOnStatus`, a request was answered with a status that is neither 0 nor one
// of the answers the request defines (NumberNames: is-locked's 7 and 8); 130
// interrupted. Messages are taken only from processes of the current user.
#pragma once

#include <windows.h>

#include <condition_variable>
#include <cstdint>
#include <istream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/varnctl/answer_printer.h"
#include "tools/varnctl/secret_source.h"
#include "tools/varnctl/session_token.h"
#include "tools/varnctl/shell_command_table.h"
#include "tools/varnctl/varnctl_client.h"

struct VarnctlShellOptions {
  std::wstring namespaceName = L"default";
  std::wstring targetChannel;            // empty: the plug-in's channel of this session
  std::string sessionId;                 // empty: one the shell makes
  std::optional<std::string> joinToken;  // join (987) instead of creating (980)
  DWORD confirmTimeoutMs = 15000;
  AnswerPrinter::Format format = AnswerPrinter::Format::kText;
  bool namedStatuses = false;  // text answers name their status (a person reads them)
  std::wstring scriptPath;    // empty: standard input
  bool keepGoing = false;     // a refused script line does not stop the run
  bool failOnStatus = false;  // a non-zero status fails the run (exit 4)
  std::vector<std::wstring> secretFiles;
  std::vector<std::wstring> secretEnvironment;
};

class VarnctlShell {
 public:
  explicit VarnctlShell(VarnctlShellOptions options);
  // Stops serving the shell's channel; no message callback runs afterwards.
  ~VarnctlShell();
  VarnctlShell(const VarnctlShell&) = delete;
  VarnctlShell& operator=(const VarnctlShell&) = delete;

  // The whole session over `input` (or the console when `console`); the exit code.
  int Run(std::istream& input, bool console);

 private:
  enum class LineResult { kDone, kRefused, kFailedStatus, kUnreachable, kEnd };

  static uint32_t __stdcall OnMessage(uint32_t id, const void* body, uint32_t bodySize,
                                      void* message, void* context);
  uint32_t HandleMessage(uint32_t id, std::string_view body, void* message);
  bool AcceptValidation(std::string_view body);

  bool StartSession();
  [[nodiscard]] bool DestroySession(uint32_t timeoutMs);
  void OnInterrupt();
  LineResult RunLine(std::string_view line);
  LineResult SendAndPrint(Qn::Varn::Ipc::Id id, const std::string& body, bool encodedResponse,
                          std::string_view commandName);
  // The status of a request that takes only the session id; none (said) when unreachable.
  std::optional<uint32_t> Ask(Qn::Varn::Ipc::Id id);
  // kDone when `command` may be sent: it replaces nothing, or the person said yes.
  LineResult ConfirmReplacement(const ShellCommand& command);
  LineResult Refuse(const std::string& reason);
  LineResult PrintHelp(std::string_view topic);
  // "the plug-in could not be reached on channel ... (error N<hint>)".
  void ReportUnreachable(uint32_t result, const std::string& hint = {});
  // The line number refusals name: 0 (none) at the console.
  size_t LineForMessages() const;

  SessionToken CurrentToken();

  VarnctlShellOptions options_;
  VarnctlClient client_;
  AnswerPrinter printer_;
  SecretSource secrets_;
  uint32_t server_ = 0;
  bool console_ = false;   // the lines are typed at the console
  size_t lineNumber_ = 0;  // of the line being run, the reading thread's only

  std::mutex stateMutex_;   // token_
  std::condition_variable confirmed_;
  std::optional<SessionToken> token_;
};

// `varnctl shell` with its options; the exit code (1 when a script or secret file cannot
// be read or an environment variable is unset).
int RunVarnctlShell(VarnctlShellOptions options);
// The help text of the shell's commands (`help` in the shell), without a final newline.
std::string ShellHelpText();
// One command's help (`help CMD`, `CMD --help`): usage, request id, what its arguments and
// answers mean; without a final newline.
std::string ShellCommandHelp(const ShellCommand& command);
