// Result codes and notify event numbers of the vault stand-in, the values its exports
// answer and report. Each failure code translates to a status of its own in the
// plug-in, so a test can tell them apart from outside.
#pragma once

#include <cstdint>

#include "product/qn_varnlib_32.h"

namespace VaultStandin {

enum Code : QnVarnResult {
  kSuccess = 0,
  kFailure = 1,            // unexpected failure (an exception caught at the boundary)
  kWrongPassword = 3,      // the password does not open the file
  kDamagedFile = 4,        // not a file of this format, another kind of file, or damaged
  kUnknownHandle = 6,      // never issued, or closed
  kNotFound = 7,           // no such file, entry or secure setting
  kBadArgument = 8,        // null or malformed argument, out of range value
  kNoEndpoint = 10,        // synchronisation without a service endpoint
  kWrongSyncCode = 11,     // a sync code that this storage did not issue
  kAlreadyOpen = 13,       // the path is already open in this process
  kAcceptedLater = 14,     // accepted; the result comes through the completion callback
  kFileError = 15,         // reading, writing or replacing the file failed
  kCryptoFailure = 16,     // the system's cryptography refused an operation
};

// Event numbers reported through the notify callback, each with a code (0 unless said).
// 2, 3 and 4 are left to the plug-in, which sends them itself.
enum Event : int32_t {
  kEventEntriesChanged = 101,       // add, update, delete, import or merge
  kEventSecureSettingChanged = 102,  // QnVarn_SetSecureSetting
  kEventMasterPasswordChanged = 103,
  kEventSynchronized = 104,  // end of QnVarn_Synchronize; the code is its result
  kEventRecoveryUpdated = 105,
};

}  // namespace VaultStandin
