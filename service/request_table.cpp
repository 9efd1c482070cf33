#include "service/request_table.h"

namespace Qn::Varn {

namespace {

namespace RequestId = Ipc::RequestId;
using Kind = ArgKind;
using Access = RequestAccess;
using Log = SessionLog;
using Form = ResponseForm;

constexpr SessionMember kSession = SessionMember::kExisting;
constexpr SessionMember kNewSession = SessionMember::kNew;
constexpr SessionMember kNoSession = SessionMember::kNone;
// Left out, newSecret stays false. Two arguments set it: the password of create-storage and the
// new-password of change-password; the old-password beside the latter does not.
constexpr bool kNewSecret = true;
// This text and the next differ by the final full stop alone. A row has to carry the one its
// handler logs, and nothing else in the row tells which: get-entry has the full stop, add-entry,
// with the same access and also one text argument, has none.
constexpr char kBad[] = "Bad request.";
constexpr char kBadNoStop[] = "Bad request";
// Null rather than an empty text, so test for it before building a string from badRequest. A
// session row with an empty argument list still has a line, because its session id can itself be
// missing or refused.
constexpr const char* kReadsNothing = nullptr;

std::vector<RequestRow> BuildRows() {
  return {
      {RequestId::kCreateSession, "OnCreateSession", "create-session", kNewSession, {},
       Access::kLifecycle, kBad, Log::kNowhere, Form::kNone},
      {RequestId::kJoinStorage, "OnJoinStorage", "join-storage", kNewSession,
       {{Kind::kText, "join-token"}}, Access::kLifecycle, kBad, Log::kNowhere, Form::kNone},
      {RequestId::kIsStorageJoinable, "OnIsStorageJoinable", "is-storage-joinable", kNoSession,
       {{Kind::kText, "join-token"}}, Access::kLifecycle, kBad, Log::kNowhere, Form::kNone},
      {RequestId::kDestroySession, "OnDestroySession", "destroy-session", kSession, {},
       Access::kLifecycle, kBad, Log::kNowhere, Form::kNone},
      {RequestId::kIsValidStorage, "OnIsValidStorage", "is-valid-storage", kSession, {},
       Access::kSession, kBad, Log::kHandler, Form::kNone},
      {RequestId::kOpenStorage, "OnOpenStorage", "open-storage", kSession,
       {{Kind::kSecret, "password"}}, Access::kLifecycle, kBad, Log::kHandler, Form::kNone},
      {RequestId::kCreateStorage, "OnCreateStorage", "create-storage", kSession,
       {{Kind::kNumber, "create-value"}, {Kind::kSecret, "password", kNewSecret}},
       Access::kLifecycle, kBad, Log::kHandler, Form::kNone},
      {RequestId::kCloseStorage, "OnCloseStorage", "close-storage", kSession, {},
       Access::kLifecycle, kBad, Log::kHandler, Form::kNone},
      {RequestId::kChangePassword, "OnChangePassword", "change-password", kSession,
       {{Kind::kSecret, "old-password"}, {Kind::kSecret, "new-password", kNewSecret}},
       Access::kSessionThenStorage, kBad, Log::kHandler, Form::kNone},
      {RequestId::kMigrateToZRV, "OnMigrateToZRV", "migrate-to-zrv", kSession,
       {{Kind::kSecret, "password"}}, Access::kLifecycle, kBad, Log::kHandler, Form::kNone},
      {RequestId::kSetNotifyCallback, "OnSetNotifyCallback", "set-notify-callback", kSession,
       {}, Access::kLifecycle, kBad, Log::kHandler, Form::kNone},
      {RequestId::kSynchronize, "OnSynchronize", "synchronize", kSession, {}, Access::kStorage,
       kBad, Log::kGetStorageHandle, Form::kNone},
      {RequestId::kGetEntryList, "OnGetEntryList", "get-entry-list", kSession, {},
       Access::kStorage, kBad, Log::kGetStorageHandle, Form::kText},
      {RequestId::kGetEntry, "OnGetEntry", "get-entry", kSession, {{Kind::kText, "reference"}},
       Access::kStorage, kBad, Log::kGetStorageHandle, Form::kText},
      {RequestId::kAddEntry, "OnAddEntry", "add-entry", kSession, {{Kind::kText, "entry"}},
       Access::kStorage, kBadNoStop, Log::kGetStorageHandle, Form::kText},
      {RequestId::kUpdateEntry, "OnUpdateEntry", "update-entry", kSession,
       {{Kind::kText, "entry"}}, Access::kStorage, kBadNoStop, Log::kGetStorageHandle,
       Form::kNone},
      {RequestId::kDeleteEntry, "OnDeleteEntry", "delete-entry", kSession,
       {{Kind::kText, "reference"}}, Access::kStorage, kBad, Log::kGetStorageHandle,
       Form::kNone},
      {RequestId::kGetInfo, "OnGetInfo", "get-info", kSession, {}, Access::kStorage, kBad,
       Log::kGetStorageHandle, Form::kText},
      {RequestId::kSetVariable, "OnSetVariable", "set-variable", kSession,
       {{Kind::kText, "name"}, {Kind::kSecret, "value"}}, Access::kSessionThenStorage, kBad,
       Log::kHandler, Form::kNone},
      {RequestId::kGetVariable, "OnGetVariable", "get-variable", kSession,
       {{Kind::kText, "name"}}, Access::kSessionThenStorage, kBad, Log::kHandler,
       Form::kEncoded},
      {RequestId::kMergeWithPassword, "OnMergeWithPassword", "merge-with-password", kSession,
       {{Kind::kSecret, "password"}}, Access::kSessionThenStorage, kBad, Log::kHandler,
       Form::kNone},
      {RequestId::kIsValidPassword, "OnIsValidPassword", "is-valid-password", kSession,
       {{Kind::kSecret, "password"}}, Access::kSessionThenStorage, kBad, Log::kHandler,
       Form::kNone},
      {RequestId::kIsLocked, "OnIsLocked", "is-locked", kSession, {}, Access::kLifecycle, kBad,
       Log::kHandler, Form::kNone},
      {RequestId::kIsSyncEnabled, "OnIsSyncEnabled", "is-sync-enabled", kSession, {},
       Access::kSession, kBad, Log::kHandler, Form::kNone},
      {RequestId::kGetSyncCode, "OnGetSyncCode", "get-sync-code", kSession,
       {{Kind::kNumber, "task-id"}}, Access::kSessionThenStorage, kBad, Log::kHandler,
       Form::kNone},
      {RequestId::kEnterSyncCode, "OnEnterSyncCode", "enter-sync-code", kSession,
       {{Kind::kNumber, "task-id"}, {Kind::kSecret, "code"}}, Access::kSessionThenStorage,
       kBad, Log::kHandler, Form::kNone},
      {RequestId::kTerminateTask, "OnTerminateTask", "terminate-task", kSession,
       {{Kind::kNumber, "task-id"}}, Access::kSession, kBad, Log::kHandler, Form::kNone},
      {RequestId::kMakeQRCodeString, "OnMakeQRCodeString", "make-qr-code-string", kSession,
       {{Kind::kSecret, "data"}}, Access::kSession, kBad, Log::kHandler, Form::kText},
      {RequestId::kGetDataFromQRCodeString, "OnGetDataFromQRCodeString",
       "get-data-from-qr-code-string", kSession, {{Kind::kText, "qr-code"}}, Access::kSession,
       kBad, Log::kHandler, Form::kEncoded},
      {RequestId::kGetEntriesByUrl, "OnGetEntriesByUrl", "get-entries-by-url", kSession,
       {{Kind::kText, "url"}}, Access::kSessionThenStorage, kBad, Log::kHandler,
       Form::kEncoded},
      {RequestId::kExportEntries, "OnExportEntries", "export-entries", kSession,
       {{Kind::kSecret, "password"},
        {Kind::kText, "target"},
        {Kind::kEnumeration, "format"},
        {Kind::kNumber, "options"}},
       Access::kSessionThenStorage, kBad, Log::kHandler, Form::kObject},
      {RequestId::kImportEntries, "OnImportEntries", "import-entries", kSession,
       {{Kind::kText, "source"}, {Kind::kEnumeration, "format"}, {Kind::kNumber, "options"}},
       Access::kSessionThenStorage, kBad, Log::kHandler, Form::kObject},
      {RequestId::kGetRecoveryCreatedTimestamp, "OnGetRecoveryCreatedTimestamp",
       "get-recovery-created-timestamp", kSession, {}, Access::kStorage, kBadNoStop,
       Log::kGetStorageHandle, Form::kObject},
      {RequestId::kUpdateRecoveryCreatedTimestamp, "OnUpdateRecoveryCreatedTimestamp",
       "update-recovery-created-timestamp", kSession, {}, Access::kStorage, kBadNoStop,
       Log::kGetStorageHandle, Form::kNone},
      {RequestId::kStorageAnalyze, "OnStorageAnalyze", "storage-analyze", kSession, {},
       Access::kStorage, kBadNoStop, Log::kGetStorageHandle, Form::kText},
      {RequestId::kGetPasswordStrength, "OnGetPasswordStrength", "get-password-strength",
       kSession, {{Kind::kSecret, "password"}}, Access::kSession, kBadNoStop, Log::kHandler,
       Form::kObject},
      {RequestId::kGenerateRandomPassword, "OnGenerateRandomPassword",
       "generate-random-password", kSession,
       {{Kind::kSignedNumber, "length"},
        {Kind::kFlag, "flag1"},
        {Kind::kFlag, "flag2"},
        {Kind::kFlag, "flag3"},
        {Kind::kFlag, "flag4"}},
       Access::kSession, kBadNoStop, Log::kHandler, Form::kEncoded},
      {RequestId::kPopupApplication, "OnPopupApplication", "popup-application", kSession, {},
       Access::kSession, kBad, Log::kHandler, Form::kNone},
      // Browser registration: reads nothing, needs no session.
      {RequestId::kRegisterProduct, "RegisterProduct", "register-product", kNoSession, {},
       Access::kNone, kReadsNothing, Log::kNowhere, Form::kNone},
  };
}

}  // namespace

std::span<const RequestRow> RequestTable::Rows() {
  // A function-local static is built once, by the first caller, even when several threads arrive
  // together. The vector is const and never grows, so spans and row pointers stay valid until
  // static destruction at exit.
  static const std::vector<RequestRow> rows = BuildRows();
  return rows;
}

const RequestRow* RequestTable::Find(Ipc::Id id) {
  // The scan goes in listing order and returns the first match, so a second row with the same id
  // would never be found.
  for (const RequestRow& row : Rows()) {
    if (row.id == id) return &row;
  }
  return nullptr;
}

}  // namespace Qn::Varn
