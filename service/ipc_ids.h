// The request identifiers clients send to the plug-in, the message identifiers the
// plug-in sends to a client's channel, and the events of its notification message. An id
// without a row in the request table is answered like any unknown id (3).
#pragma once

#include <cstdint>

namespace Qn::Varn::Ipc {

// 32-bit identifier of a request or a message.
using Id = uint32_t;

enum RequestId : Id {
  kCreateSession = 980,
  kJoinStorage = 987,
  kIsStorageJoinable = 988,
  kDestroySession = 992,
  kIsValidStorage = 1060,
  kOpenStorage = 1061,
  kCreateStorage = 1062,
  kCloseStorage = 1070,
  kChangePassword = 1110,
  kMigrateToZRV = 1161,
  kSetNotifyCallback = 1201,
  kSynchronize = 1220,
  kGetEntryList = 1230,
  kGetEntry = 1231,
  kAddEntry = 1232,
  kUpdateEntry = 1233,
  kDeleteEntry = 1234,
  kGetInfo = 1240,
  kSetVariable = 1241,
  kGetVariable = 1242,
  kMergeWithPassword = 1243,
  kIsValidPassword = 1244,
  kIsLocked = 1245,
  kIsSyncEnabled = 1246,
  kGetSyncCode = 1411,
  kEnterSyncCode = 1412,
  kTerminateTask = 1600,
  kMakeQRCodeString = 1700,
  kGetDataFromQRCodeString = 1701,
  kGetEntriesByUrl = 1702,
  kExportEntries = 1801,
  kImportEntries = 1802,
  kGetRecoveryCreatedTimestamp = 1901,
  kUpdateRecoveryCreatedTimestamp = 1902,
  kStorageAnalyze = 2001,
  kGetPasswordStrength = 2002,
  kGenerateRandomPassword = 2003,
  kPopupApplication = 3100,
  kRegisterProduct = 3101,
};

enum MessageId : Id {
  kSessionValidation = 989,
  kEventNotification = 1320,
  kAsyncCompletion = 1500,
};

// The events the plug-in itself tells every session in message 1320 {"1": event,
// "2": status}. The vault's notifications pass on with the vault's own event numbers.
enum EventId : int32_t {
  kSyncAvailabilityChanged = 2,  // the sync service became available or went away
  kShowApplication = 3,          // a client asked for the application (request 3100)
  kStorageClosed = 4,            // the open storage was closed
};

}  // namespace Qn::Varn::Ipc
