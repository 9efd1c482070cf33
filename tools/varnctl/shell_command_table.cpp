#include "tools/varnctl/shell_command_table.h"

namespace {

using Kind = ShellArgKind;

std::vector<ShellCommand> BuildTable() {
  std::vector<ShellCommand> commands;
  for (const Qn::Varn::RequestRow& row : Qn::Varn::RequestTable::Rows()) {
    commands.push_back({row.command, row.id, row.namesSession(), row.arguments,
                        row.response == Qn::Varn::ResponseForm::kEncoded});
  }
  return commands;
}

}  // namespace

const std::vector<ShellCommand>& ShellCommands() {
  // Built on the first call, once even when threads race for it, and not changed afterwards.
  // Pointers from FindShellCommand therefore stay valid until the process exits.
  static const std::vector<ShellCommand> table = BuildTable();
  return table;
}

const ShellCommand* FindShellCommand(std::string_view name) {
  for (const ShellCommand& command : ShellCommands()) {
    if (command.name == name) return &command;
  }
  return nullptr;
}

std::string_view ShellArgKindName(ShellArgKind kind) {
  switch (kind) {
    case Kind::kText: return "text";
    case Kind::kNumber: return "number";
    case Kind::kSignedNumber: return "signed number";
    case Kind::kEnumeration: return "enumeration";
    case Kind::kFlag: return "flag";
    case Kind::kSecret: return "secret";
  }
  return "text";
}
