// Skeleton stand-in of the vault library: it loads and answers every call with
// kNotImplemented, touching no out value, until the real stand-in replaces it.
#include "product/qn_varnlib_32.h"

namespace {
// Any value but zero would do for callers that treat zero as success, as the real exports do. It
// is defined here because the shared header is the only one this skeleton includes.
constexpr QnVarnResult kNotImplemented = 1;
}

extern "C" {

// Empty, but it must exist with this signature so that a caller that looks it up or links to it
// still finds it.
void __stdcall QnVarn_DelayLoadInitialize() {}

// The path is never looked at, so a valid file and a missing one get the same answer.
QnVarnResult __stdcall QnVarn_IsValidStorage(const char*) { return kNotImplemented; }
QnVarnResult __stdcall QnVarn_CreateStorage(const char*, const char*, uint32_t,
                                            QnVarnStorageHandle*) {
  return kNotImplemented;
}
// No handle is written, so a caller that ignores the result goes on with whatever its variable
// held before. Initialise it to 0 before the call.
QnVarnResult __stdcall QnVarn_OpenStorage(const char*, const char*, uint32_t,
                                          QnVarnStorageHandle*) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_CloseStorage(QnVarnStorageHandle) { return kNotImplemented; }
// The callback is not kept, so it will never be called.
QnVarnResult __stdcall QnVarn_SetNotifyCallback(QnVarnStorageHandle, QnVarnNotifyCallback,
                                                void*) {
  return kNotImplemented;
}
// The out pointer is left alone, whereas the real export sets it to null before looking up the
// handle. Callers that run against this skeleton must set their pointer to null themselves before
// testing or freeing it.
QnVarnResult __stdcall QnVarn_GetSecureSetting(QnVarnStorageHandle, const char*, char**) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_SetSecureSetting(QnVarnStorageHandle, const char*, const char*) {
  return kNotImplemented;
}
// Can be empty because no function here hands out a text, so there is never a block to release. A
// pointer obtained elsewhere is not freed.
void __stdcall QnVarn_FreeString(char*) {}
QnVarnResult __stdcall QnVarn_SetServiceInfo(QnVarnStorageHandle, const char*, uint32_t,
                                             const QnVarnServicePair*, uint32_t,
                                             const QnVarnServicePair*) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_GetEntryList(QnVarnStorageHandle, char**) { return kNotImplemented; }
QnVarnResult __stdcall QnVarn_GetEntry(QnVarnStorageHandle, const char*, char**) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_AddEntry(QnVarnStorageHandle, const char*, char**) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_UpdateEntry(QnVarnStorageHandle, const char*) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_DeleteEntry(QnVarnStorageHandle, const char*) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_GetEntriesByUrl(QnVarnStorageHandle, const char*, char**) {
  return kNotImplemented;
}
// The count is not set to 0, so it says nothing about exported entries after this call.
QnVarnResult __stdcall QnVarn_ExportEntries(QnVarnStorageHandle, const char*, const char*, int32_t,
                                            uint32_t, uint32_t*) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_ImportEntries(QnVarnStorageHandle, const char*, int32_t, uint32_t,
                                            uint32_t*) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_GetInfo(QnVarnStorageHandle, char**) { return kNotImplemented; }
QnVarnResult __stdcall QnVarn_StorageAnalyze(QnVarnStorageHandle, char**) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_GetRecoveryCreatedTimestamp(QnVarnStorageHandle, int64_t*) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_UpdateRecoveryCreatedTimestamp(QnVarnStorageHandle) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_ChangeMasterPassword(QnVarnStorageHandle, const char*, const char*) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_MergeWithPassword(QnVarnStorageHandle, const char*) {
  return kNotImplemented;
}
// The same code for every password: it means that no check took place, not that the password was
// wrong.
QnVarnResult __stdcall QnVarn_IsValidMasterPassword(QnVarnStorageHandle, const char*) {
  return kNotImplemented;
}
// The strength is not written, so a caller must not read it unless the result is success.
QnVarnResult __stdcall QnVarn_GetPasswordStrength(const char*, int32_t*) { return kNotImplemented; }
QnVarnResult __stdcall QnVarn_GenerateRandomPassword(int32_t, bool, bool, bool, bool, char**) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_GetQRCodeStringFromData(const char*, const char*, char**) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_GetDataFromQRCodeString(const char*, const char*, char**) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_Synchronize(QnVarnStorageHandle) { return kNotImplemented; }
// The callback is dropped, so a caller that waits for it after ignoring the result would wait
// forever.
QnVarnResult __stdcall QnVarn_GetSyncCode(QnVarnStorageHandle, QnVarnSyncCodeReadyCallback,
                                          void*) {
  return kNotImplemented;
}
QnVarnResult __stdcall QnVarn_EnterSyncCode(QnVarnStorageHandle, QnVarnSyncCodeEnteredCallback,
                                            void*, const char*) {
  return kNotImplemented;
}

}  // extern "C"
