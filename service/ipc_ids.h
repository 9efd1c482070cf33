// The request identifiers clients send to the plug-in, the message identifiers the
// plug-in sends to a client's channel, and the events of its notification message. An id
// without a row in the request table is answered like any unknown id (3).
//
// Each set is a namespace of constants (Ipc::RequestId::kOpenStorage), not an enum: an
// id is a number on the wire, compared with the number a client sent and handed on as
// such, so a scoped enum would need a cast at every use while adding no check.
#pragma once

#include <cstdint>

namespace Qn::Varn::Ipc {

// 32-bit identifier of a request or a message.
using Id = uint32_t;

namespace RequestId {
inline constexpr Id kCreateSession = 980;
inline constexpr Id kJoinStorage = 987;
inline constexpr Id kIsStorageJoinable = 988;
inline constexpr Id kDestroySession = 992;
inline constexpr Id kIsValidStorage = 1060;
inline constexpr Id kOpenStorage = 1061;
inline constexpr Id kCreateStorage = 1062;
inline constexpr Id kCloseStorage = 1070;
inline constexpr Id kChangePassword = 1110;
inline constexpr Id kMigrateToZRV = 1161;
inline constexpr Id kSetNotifyCallback = 1201;
inline constexpr Id kSynchronize = 1220;
inline constexpr Id kGetEntryList = 1230;
inline constexpr Id kGetEntry = 1231;
inline constexpr Id kAddEntry = 1232;
inline constexpr Id kUpdateEntry = 1233;
inline constexpr Id kDeleteEntry = 1234;
inline constexpr Id kGetInfo = 1240;
inline constexpr Id kSetVariable = 1241;
inline constexpr Id kGetVariable = 1242;
inline constexpr Id kMergeWithPassword = 1243;
inline constexpr Id kIsValidPassword = 1244;
inline constexpr Id kIsLocked = 1245;
inline constexpr Id kIsSyncEnabled = 1246;
inline constexpr Id kGetSyncCode = 1411;
inline constexpr Id kEnterSyncCode = 1412;
inline constexpr Id kTerminateTask = 1600;
inline constexpr Id kMakeQRCodeString = 1700;
inline constexpr Id kGetDataFromQRCodeString = 1701;
inline constexpr Id kGetEntriesByUrl = 1702;
inline constexpr Id kExportEntries = 1801;
inline constexpr Id kImportEntries = 1802;
inline constexpr Id kGetRecoveryCreatedTimestamp = 1901;
inline constexpr Id kUpdateRecoveryCreatedTimestamp = 1902;
inline constexpr Id kStorageAnalyze = 2001;
inline constexpr Id kGetPasswordStrength = 2002;
inline constexpr Id kGenerateRandomPassword = 2003;
inline constexpr Id kPopupApplication = 3100;
inline constexpr Id kRegisterProduct = 3101;
}  // namespace RequestId

namespace MessageId {
inline constexpr Id kSessionValidation = 989;
inline constexpr Id kEventNotification = 1320;
inline constexpr Id kAsyncCompletion = 1500;
}  // namespace MessageId

// The events the plug-in itself tells every session in message 1320 {"1": event,
// "2": status}. The vault's notifications pass on with the vault's own event numbers.
namespace EventId {
// The sync service became available or went away.
inline constexpr int32_t kSyncAvailabilityChanged = 2;
// A client asked for the application (request 3100).
inline constexpr int32_t kShowApplication = 3;
// The open storage was closed.
inline constexpr int32_t kStorageClosed = 4;
}  // namespace EventId

}  // namespace Qn::Varn::Ipc
