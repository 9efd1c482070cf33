// The request table on its own: the facts of a row agree with each other, so that a row
// written for a new request cannot contradict itself (what the handlers do is checked
// against the rows by the plug-in's route and vault-operation tests).
#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <string>

#include "service/request_table.h"

namespace {

using namespace Qn::Varn;

// The handler's name without "On" in lower case, a hyphen before each word; a run of
// capitals is one word (OnMakeQRCodeString -> make-qr-code-string).
std::string CommandOf(std::string_view handler) {
  if (handler.substr(0, 2) == "On") handler.remove_prefix(2);
  std::string command;
  for (size_t i = 0; i < handler.size(); ++i) {
    const auto upper = [&](size_t at) {
      return at < handler.size() && std::isupper(static_cast<unsigned char>(handler[at]));
    };
    const bool wordStart =
        upper(i) && i > 0 && (!upper(i - 1) || (i + 1 < handler.size() && !upper(i + 1)));
    if (wordStart) command += '-';
    command += static_cast<char>(std::tolower(static_cast<unsigned char>(handler[i])));
  }
  return command;
}

TEST(RequestTable, CommandNamesFollowTheHandlerNames) {
  EXPECT_EQ(CommandOf("OnMakeQRCodeString"), "make-qr-code-string");
  EXPECT_EQ(CommandOf("OnMigrateToZRV"), "migrate-to-zrv");
  for (const RequestRow& row : RequestTable::Rows()) {
    EXPECT_EQ(row.command, CommandOf(row.handler)) << row.handler;
  }
}

TEST(RequestTable, IdsAndNamesAreUniqueAndFound) {
  std::set<Ipc::Id> ids;
  std::set<std::string_view> handlers;
  for (const RequestRow& row : RequestTable::Rows()) {
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    EXPECT_TRUE(handlers.insert(row.handler).second) << row.handler;
    EXPECT_EQ(RequestTable::Find(row.id), &row);
    std::set<std::string_view> arguments;
    for (const RequestArgument& argument : row.arguments) {
      EXPECT_TRUE(arguments.insert(argument.name).second) << row.handler << " " << argument.name;
      EXPECT_TRUE(!argument.newSecret || argument.kind == ArgKind::kSecret) << row.handler;
    }
  }
  EXPECT_EQ(RequestTable::Find(999), nullptr);
}

TEST(RequestTable, AccessPatternAgreesWithWhereTheSessionIsChecked) {
  for (const RequestRow& row : RequestTable::Rows()) {
    SCOPED_TRACE(std::string(row.handler));
    // Only a handler that reads nothing takes any body.
    EXPECT_EQ(row.badRequest == nullptr, row.access == RequestAccess::kNone);
    if (row.badRequest != nullptr) {
      EXPECT_TRUE(std::string(row.badRequest) == "Bad request." ||
                  std::string(row.badRequest) == "Bad request");
    }
    // GetStorageHandle logs for exactly the handlers that reach the storage through it.
    EXPECT_EQ(row.sessionLog == SessionLog::kGetStorageHandle,
              row.access == RequestAccess::kStorage);
    // A handler of the session or session-then-storage pattern logs the session itself.
    if (row.access == RequestAccess::kSession ||
        row.access == RequestAccess::kSessionThenStorage) {
      EXPECT_EQ(row.sessionLog, SessionLog::kHandler);
    }
    // A request that names no session finds none to log.
    if (!row.namesSession()) {
      EXPECT_EQ(row.sessionLog, SessionLog::kNowhere);
    }
    // An answer encoded with the session's token needs a session.
    if (row.response == ResponseForm::kEncoded) {
      EXPECT_TRUE(row.namesSession());
    }
  }
}

}  // namespace
