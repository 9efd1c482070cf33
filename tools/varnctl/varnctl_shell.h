// VarnctlShell: `varnctl shell`, one client session with the plug-in driven by typed
// commands, the way the product's clients hold theirs.
//
// Start: serves a channel of its own (the sender of its requests, where the plug-in sends
// 989, 1320 and 1500), asks for a session (980, or 987 with a join token) and waits up to
// a bound for the plug-in's 989 for exactly that session id, whose token it keeps.
// Then one command per input line (see shell_command_table.h and
// shell_request_builder.h; also `raw ID JSON` and `help`); end of input destroys the
// session (992).
//
// Output, one whole line at a time under one lock and flushed after each, so the reader
// thread and the IPC library's threads never interleave:
//   session ID               the session was confirmed (also after a later 989 for it)
//   status N                 the answer to a command, then the response on the next
//                            line if there is one (encoded responses decoded)
//   event E S                message 1320
//   completion T S           message 1500, short form
//   completion T "TEXT" N S  message 1500, long form, TEXT decoded, as a JSON literal
//   message ID BODY          any other message
// Refused input and failures go to standard error as one "varnctl: ..." line.
//
// Exit codes of Run: 0 after end of input; 2 when the plug-in cannot be reached, refuses
// or does not confirm the session, or stops answering. Messages are taken only from
// processes of the current user.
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

#include "tools/varnctl/session_token.h"
#include "tools/varnctl/shell_command_table.h"
#include "tools/varnctl/varnctl_client.h"

struct VarnctlShellOptions {
  std::wstring namespaceName = L"default";
  std::wstring targetChannel;            // empty: the plug-in's channel of this session
  std::string sessionId;                 // empty: one the shell makes
  std::optional<std::string> joinToken;  // join (987) instead of creating (980)
  DWORD confirmTimeoutMs = 15000;
};

class VarnctlShell {
 public:
  explicit VarnctlShell(VarnctlShellOptions options);
  // Stops serving the shell's channel; no message callback runs afterwards.
  ~VarnctlShell();
  VarnctlShell(const VarnctlShell&) = delete;
  VarnctlShell& operator=(const VarnctlShell&) = delete;

  // The whole session over `input`; the exit code.
  int Run(std::istream& input);

 private:
  enum class LineResult { kDone, kUnreachable };

  static uint32_t __stdcall OnMessage(uint32_t id, const void* body, uint32_t bodySize,
                                      void* message, void* context);
  uint32_t HandleMessage(uint32_t id, std::string_view body, void* message);
  bool AcceptValidation(std::string_view body);

  bool StartSession();
  LineResult RunLine(std::string_view line);
  LineResult SendAndPrint(Qn::Varn::Ipc::Id id, const std::string& body, bool encodedResponse);
  void PrintHelp();

  void PrintLine(std::string_view line);
  void PrintAnswer(uint32_t status, std::string_view response);
  void PrintError(std::string_view text);
  SessionToken CurrentToken();

  VarnctlShellOptions options_;
  VarnctlClient client_;
  uint32_t server_ = 0;

  std::mutex outputMutex_;  // every line printed

  std::mutex stateMutex_;   // token_
  std::condition_variable confirmed_;
  std::optional<SessionToken> token_;
};

// `varnctl shell` with the arguments after "shell"; the exit code (1 for wrong usage).
int RunVarnctlShell(const std::wstring& namespaceName, const std::wstring& targetChannel,
                    const std::vector<std::wstring>& args);
// The usage text of `varnctl shell --help`.
void PrintShellUsage();
