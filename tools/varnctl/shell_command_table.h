// The commands of `varnctl shell`, as data: one per row of the plug-in's request table
// (service/request_table.h), in its order and under its command name (the handler's name
// without "On" in lower case with hyphens: OnGetEntry -> get-entry). A command gives the
// request id, the arguments a user types, in order (for a request that names a session,
// those after the session id, which the shell supplies), and whether a successful
// response is text encoded with the session's token. The table is fixed at build time
// and safe to read from any thread.
#pragma once

#include <string_view>
#include <vector>

#include "service/ipc_ids.h"
#include "service/request_table.h"

// How a typed argument is read and sent (the JSON kinds the plug-in reads by).
using ShellArgKind = Qn::Varn::ArgKind;
using ShellArgument = Qn::Varn::RequestArgument;

struct ShellCommand {
  std::string_view name;
  Qn::Varn::Ipc::Id id;
  bool namesSession;  // argument "1" is the shell's session id
  std::vector<ShellArgument> arguments;
  bool encodedResponse;
};

const std::vector<ShellCommand>& ShellCommands();
// The row named `name`, or null.
const ShellCommand* FindShellCommand(std::string_view name);
// "text", "number", "signed number", "enumeration", "flag" or "secret".
std::string_view ShellArgKindName(ShellArgKind kind);
