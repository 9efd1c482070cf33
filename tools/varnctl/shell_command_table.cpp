#include "tools/varnctl/shell_command_table.h"

namespace {

using Qn::Varn::Ipc::RequestId;
using Kind = ShellArgKind;

constexpr bool kSession = true;
constexpr bool kNoSession = false;
constexpr bool kEncoded = true;
constexpr bool kPlain = false;
constexpr bool kNewSecret = true;

std::vector<ShellCommand> BuildTable() {
  return {
      {"create-session", RequestId::kCreateSession, kSession, {}, kPlain},
      {"join-storage", RequestId::kJoinStorage, kSession, {{Kind::kText, "join-token"}}, kPlain},
      {"is-storage-joinable", RequestId::kIsStorageJoinable, kNoSession,
       {{Kind::kText, "join-token"}}, kPlain},
      {"destroy-session", RequestId::kDestroySession, kSession, {}, kPlain},
      {"is-valid-storage", RequestId::kIsValidStorage, kSession, {}, kPlain},
      {"open-storage", RequestId::kOpenStorage, kSession, {{Kind::kSecret, "password"}}, kPlain},
      {"create-storage", RequestId::kCreateStorage, kSession,
       {{Kind::kNumber, "create-value"}, {Kind::kSecret, "password", kNewSecret}}, kPlain},
      {"close-storage", RequestId::kCloseStorage, kSession, {}, kPlain},
      {"change-password", RequestId::kChangePassword, kSession,
       {{Kind::kSecret, "old-password"}, {Kind::kSecret, "new-password", kNewSecret}}, kPlain},
      {"migrate-to-zrv", RequestId::kMigrateToZRV, kSession, {{Kind::kSecret, "password"}},
       kPlain},
      {"set-notify-callback", RequestId::kSetNotifyCallback, kSession, {}, kPlain},
      {"synchronize", RequestId::kSynchronize, kSession, {}, kPlain},
      {"get-entry-list", RequestId::kGetEntryList, kSession, {}, kPlain},
      {"get-entry", RequestId::kGetEntry, kSession, {{Kind::kText, "reference"}}, kPlain},
      {"add-entry", RequestId::kAddEntry, kSession, {{Kind::kText, "entry"}}, kPlain},
      {"update-entry", RequestId::kUpdateEntry, kSession, {{Kind::kText, "entry"}}, kPlain},
      {"delete-entry", RequestId::kDeleteEntry, kSession, {{Kind::kText, "reference"}}, kPlain},
      {"get-info", RequestId::kGetInfo, kSession, {}, kPlain},
      {"set-variable", RequestId::kSetVariable, kSession,
       {{Kind::kText, "name"}, {Kind::kSecret, "value"}}, kPlain},
      {"get-variable", RequestId::kGetVariable, kSession, {{Kind::kText, "name"}}, kEncoded},
      {"merge-with-password", RequestId::kMergeWithPassword, kSession,
       {{Kind::kSecret, "password"}}, kPlain},
      {"is-valid-password", RequestId::kIsValidPassword, kSession,
       {{Kind::kSecret, "password"}}, kPlain},
      {"is-locked", RequestId::kIsLocked, kSession, {}, kPlain},
      {"is-sync-enabled", RequestId::kIsSyncEnabled, kSession, {}, kPlain},
      {"get-sync-code", RequestId::kGetSyncCode, kSession, {{Kind::kNumber, "task-id"}}, kPlain},
      {"enter-sync-code", RequestId::kEnterSyncCode, kSession,
       {{Kind::kNumber, "task-id"}, {Kind::kSecret, "code"}}, kPlain},
      {"terminate-task", RequestId::kTerminateTask, kSession, {{Kind::kNumber, "task-id"}},
       kPlain},
      {"make-qr-code-string", RequestId::kMakeQRCodeString, kSession,
       {{Kind::kSecret, "data"}}, kPlain},
      {"get-data-from-qr-code-string", RequestId::kGetDataFromQRCodeString, kSession,
       {{Kind::kText, "qr-code"}}, kEncoded},
      {"get-entries-by-url", RequestId::kGetEntriesByUrl, kSession, {{Kind::kText, "url"}},
       kEncoded},
      {"export-entries", RequestId::kExportEntries, kSession,
       {{Kind::kSecret, "password"},
        {Kind::kText, "target"},
        {Kind::kEnumeration, "format"},
        {Kind::kNumber, "options"}},
       kPlain},
      {"import-entries", RequestId::kImportEntries, kSession,
       {{Kind::kText, "source"}, {Kind::kEnumeration, "format"}, {Kind::kNumber, "options"}},
       kPlain},
      {"get-recovery-created-timestamp", RequestId::kGetRecoveryCreatedTimestamp, kSession, {},
       kPlain},
      {"update-recovery-created-timestamp", RequestId::kUpdateRecoveryCreatedTimestamp, kSession,
       {}, kPlain},
      {"storage-analyze", RequestId::kStorageAnalyze, kSession, {}, kPlain},
      {"get-password-strength", RequestId::kGetPasswordStrength, kSession,
       {{Kind::kSecret, "password"}}, kPlain},
      {"generate-random-password", RequestId::kGenerateRandomPassword, kSession,
       {{Kind::kSignedNumber, "length"},
        {Kind::kFlag, "flag1"},
        {Kind::kFlag, "flag2"},
        {Kind::kFlag, "flag3"},
        {Kind::kFlag, "flag4"}},
       kEncoded},
      {"popup-application", RequestId::kPopupApplication, kSession, {}, kPlain},
      {"register-product", RequestId::kRegisterProduct, kNoSession, {}, kPlain},
  };
}

}  // namespace

const std::vector<ShellCommand>& ShellCommands() {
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
