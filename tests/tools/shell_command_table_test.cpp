// varnctl's command table, made from the request table: each name and id once, each
// command found by its name.
#include "tools/varnctl/shell_command_table.h"

#include <gtest/gtest.h>

#include <set>

namespace {

TEST(ShellCommandTableTest, CommandNamesAndIdsAreUnique) {
  std::set<std::string_view> names;
  std::set<Qn::Varn::Ipc::Id> ids;
  for (const ShellCommand& command : ShellCommands()) {
    EXPECT_TRUE(names.insert(command.name).second) << command.name;
    EXPECT_TRUE(ids.insert(command.id).second) << command.name;
    EXPECT_EQ(FindShellCommand(command.name), &command);
  }
}

}  // namespace
