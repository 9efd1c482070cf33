// The vault library qn_varnlib_32.dll as this plug-in calls it.
//
// Every function uses __stdcall. Strings passed in are zero-terminated UTF-8. A storage
// handle is a 32-bit value; 0 means none. Results are 32-bit vault codes: 0 success,
// anything else a failure that the caller translates and never interprets otherwise
// (QnVarn_IsValidStorage answers 0 for a valid storage file). An out-string belongs to
// the library; it is read only after a 0 result and given back with QnVarn_FreeString.
// Callbacks arrive on the library's own threads.
//
// The library is delay-loaded: QnVarn_DelayLoadInitialize, called through
// CallDelayLoadInitializer, loads it before any other call is made.
#pragma once

#include <cstdint>

using QnVarnStorageHandle = uint32_t;
using QnVarnResult = uint32_t;

// One name/value pair of the service endpoint; both zero-terminated UTF-8, valid only
// during the QnVarn_SetServiceInfo call that receives them.
struct QnVarnServicePair {
  const char* name;
  const char* value;
};
static_assert(sizeof(QnVarnServicePair) == 8);

// Storage notification for the context registered with QnVarn_SetNotifyCallback.
using QnVarnNotifyCallback = void(__stdcall*)(void* context, int32_t event, QnVarnResult code);
// Completion of QnVarn_GetSyncCode: code is UTF-8 or null; called once per accepted call.
using QnVarnSyncCodeReadyCallback = void(__stdcall*)(void* context, const char* code,
                                                     int32_t number, QnVarnResult result);
// Completion of QnVarn_EnterSyncCode; called once per accepted call.
using QnVarnSyncCodeEnteredCallback = void(__stdcall*)(void* context, QnVarnResult result);

extern "C" {

void __stdcall QnVarn_DelayLoadInitialize();

// Storage lifecycle.
QnVarnResult __stdcall QnVarn_IsValidStorage(const char* storagePath);
QnVarnResult __stdcall QnVarn_CreateStorage(const char* storagePath, const char* masterPassword,
                                            uint32_t createValue, QnVarnStorageHandle* handle);
QnVarnResult __stdcall QnVarn_OpenStorage(const char* storagePath, const char* masterPassword,
                                          uint32_t reserved, QnVarnStorageHandle* handle);
QnVarnResult __stdcall QnVarn_CloseStorage(QnVarnStorageHandle handle);
QnVarnResult __stdcall QnVarn_SetNotifyCallback(QnVarnStorageHandle handle,
                                                QnVarnNotifyCallback callback, void* context);

// Secure settings and library texts.
QnVarnResult __stdcall QnVarn_GetSecureSetting(QnVarnStorageHandle handle, const char* name,
                                               char** value);
QnVarnResult __stdcall QnVarn_SetSecureSetting(QnVarnStorageHandle handle, const char* name,
                                               const char* value);
void __stdcall QnVarn_FreeString(char* text);

// Service endpoint of the sync service for the open storage.
QnVarnResult __stdcall QnVarn_SetServiceInfo(QnVarnStorageHandle handle, const char* baseUrl,
                                             uint32_t firstCount, const QnVarnServicePair* first,
                                             uint32_t secondCount,
                                             const QnVarnServicePair* second);

// Entries.
QnVarnResult __stdcall QnVarn_GetEntryList(QnVarnStorageHandle handle, char** entries);
QnVarnResult __stdcall QnVarn_GetEntry(QnVarnStorageHandle handle, const char* reference,
                                       char** entry);
QnVarnResult __stdcall QnVarn_AddEntry(QnVarnStorageHandle handle, const char* entry,
                                       char** added);
QnVarnResult __stdcall QnVarn_UpdateEntry(QnVarnStorageHandle handle, const char* entry);
QnVarnResult __stdcall QnVarn_DeleteEntry(QnVarnStorageHandle handle, const char* reference);
QnVarnResult __stdcall QnVarn_GetEntriesByUrl(QnVarnStorageHandle handle, const char* url,
                                              char** entries);
QnVarnResult __stdcall QnVarn_ExportEntries(QnVarnStorageHandle handle, const char* password,
                                            const char* target, int32_t format, uint32_t options,
                                            uint32_t* count);
QnVarnResult __stdcall QnVarn_ImportEntries(QnVarnStorageHandle handle, const char* source,
                                            int32_t format, uint32_t options, uint32_t* count);

// Storage tools.
QnVarnResult __stdcall QnVarn_GetInfo(QnVarnStorageHandle handle, char** info);
QnVarnResult __stdcall QnVarn_StorageAnalyze(QnVarnStorageHandle handle, char** analysis);
QnVarnResult __stdcall QnVarn_GetRecoveryCreatedTimestamp(QnVarnStorageHandle handle,
                                                          int64_t* timestamp);
QnVarnResult __stdcall QnVarn_UpdateRecoveryCreatedTimestamp(QnVarnStorageHandle handle);

// Master password and password tools.
QnVarnResult __stdcall QnVarn_ChangeMasterPassword(QnVarnStorageHandle handle,
                                                   const char* first, const char* second);
QnVarnResult __stdcall QnVarn_MergeWithPassword(QnVarnStorageHandle handle, const char* password);
QnVarnResult __stdcall QnVarn_IsValidMasterPassword(QnVarnStorageHandle handle,
                                                    const char* password);
QnVarnResult __stdcall QnVarn_GetPasswordStrength(const char* password, int32_t* strength);
QnVarnResult __stdcall QnVarn_GenerateRandomPassword(int32_t length, bool flag1, bool flag2,
                                                     bool flag3, bool flag4, char** password);

// QR-code transfer, on the storage file rather than the open storage.
QnVarnResult __stdcall QnVarn_GetQRCodeStringFromData(const char* storagePath, const char* data,
                                                      char** qrCode);
QnVarnResult __stdcall QnVarn_GetDataFromQRCodeString(const char* storagePath, const char* qrCode,
                                                      char** data);

// Synchronisation. The sync-code calls complete later through their callback; the
// context belongs to the library once the call is accepted.
QnVarnResult __stdcall QnVarn_Synchronize(QnVarnStorageHandle handle);
QnVarnResult __stdcall QnVarn_GetSyncCode(QnVarnStorageHandle handle,
                                          QnVarnSyncCodeReadyCallback callback, void* context);
QnVarnResult __stdcall QnVarn_EnterSyncCode(QnVarnStorageHandle handle,
                                            QnVarnSyncCodeEnteredCallback callback,
                                            void* context, const char* syncCode);

}  // extern "C"
