// The exports of the vault stand-in (product/qn_varnlib_32.h) over StorageRegistry and
// OpenStorage, plus six test exports (undecorated, cdecl).
//
// Every export is a boundary: nothing thrown inside leaves it (kFailure instead), and
// each first asks the FailureSwitch under its own name. Texts handed out are heap copies
// counted until QnVarn_FreeString, which wipes them before it frees them.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "platform/encoding.h"
#include "product/qn_varnlib_32.h"
#include "standin/vault/export_target.h"
#include "standin/vault/failure_switch.h"
#include "standin/vault/open_storage.h"
#include "standin/vault/password_generator.h"
#include "standin/vault/password_strength.h"
#include "standin/vault/qr_transfer.h"
#include "standin/vault/secret_buffer.h"
#include "standin/vault/storage_registry.h"
#include "standin/vault/vault_codes.h"

using namespace VaultStandin;

namespace {

// Raised by CopyOut and lowered by QnVarn_FreeString; atomic because the exports may run on
// several threads at once. A test that has given back what it received expects to read 0 through
// QnVarnStandin_OutstandingStrings.
std::atomic<int32_t> outstandingStrings{0};

// The boundary of every export: no exception leaves it, and no part of a secret that the
// call copied stays behind in the thread's vector registers.
template <typename Body>
QnVarnResult Guarded(const wchar_t* name, Body&& body) noexcept {
  // Starts as kFailure, so a throw from FailureSwitch::Check is answered like one from the body.
  QnVarnResult result = kFailure;
  try {
    result = FailureSwitch::Check(name);
    // A result other than kSuccess from the switch becomes the answer and the body is skipped, so
    // a forced failure has no effect on storages or files.
    if (result == kSuccess) result = body();
  } catch (...) {
    result = kFailure;
  }
  // Runs after the body has returned or unwound, when its local buffers are already destroyed, so
  // copies made by those last steps are cleared too. It stands outside the try block to cover the
  // failure path as well.
  ClearVectorRegisters();
  return result;
}

// Makes the heap copy a caller owns until QnVarn_FreeString. `*out` is set once the copy is
// complete, so a failed allocation leaves it as it was. An empty text still gives a one-byte
// allocation, which has to be given back like any other.
QnVarnResult CopyOut(std::string_view text, char** out) {
  // One byte more than the text for the terminator: "abc" takes 4 bytes, with the zero at index 3.
  auto* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (copy == nullptr) return kFailure;
  CopySecret(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  *out = copy;
  // Counted after the last step that can fail, so the counter covers just those texts that reached
  // a caller.
  ++outstandingStrings;
  return kSuccess;
}

// Runs `body` on the storage behind `handle`, or answers kUnknownHandle.
template <typename Body>
QnVarnResult WithStorage(QnVarnStorageHandle handle, Body&& body) {
  // The shared pointer is held until `body` returns, so a QnVarn_CloseStorage on another thread
  // cannot destroy the object under it. A call that loses that race finds the storage closed and
  // gets kUnknownHandle from OpenStorage itself.
  const std::shared_ptr<OpenStorage> storage = StorageRegistry::Instance().Find(handle);
  if (!storage) return kUnknownHandle;
  return body(*storage);
}

// The same for a call that answers a text: `*out` is null unless the call succeeds.
template <typename Text, typename Body>
QnVarnResult WithStorageText(QnVarnStorageHandle handle, char** out, Body&& body) {
  // Checked before the handle is looked up and before `body` runs, so a call that could not
  // deliver its text does not change the storage either.
  if (out == nullptr) return kBadArgument;
  *out = nullptr;
  return WithStorage(handle, [&](OpenStorage& storage) {
    // `Text` is SecretText for passwords and entry contents, std::string for the rest. It lives
    // until CopyOut has made the caller's copy.
    Text text;
    // Relies on kSuccess being zero: a non-zero result is an error and leaves `*out` null.
    if (const QnVarnResult result = body(storage, text)) return result;
    // The two types hand over their characters differently: SecretText through get(), while
    // std::string converts to a string_view directly.
    if constexpr (std::is_same_v<Text, SecretText>) {
      return CopyOut(text.get(), out);
    } else {
      return CopyOut(text, out);
    }
  });
}

// Turns a null path into an empty one, so callers test a single case. The openers, the validity
// check and the QR calls reject an empty path here; export and import pass it on to OpenStorage.
std::wstring WidePath(const char* path) { return path != nullptr ? Qn::Utf8ToUtf16(path) : L""; }

// Opens or creates through `make` with the path reserved, so no file is open twice.
template <typename Make>
QnVarnResult OpenReserved(const char* storagePath, const char* password,
                          QnVarnStorageHandle* handle, Make&& make) {
  // The handle is zeroed before anything else is checked, so after a later failure the caller
  // holds 0 and not a stale value.
  if (handle == nullptr) return kBadArgument;
  *handle = 0;
  const std::wstring path = WidePath(storagePath);
  if (path.empty() || password == nullptr) return kBadArgument;
  // The registry compares this key and not the path as the caller spelled it. An empty key means
  // none could be formed, and the path is refused.
  const std::wstring key = StorageRegistry::PathKey(path);
  if (key.empty()) return kBadArgument;
  StorageRegistry& registry = StorageRegistry::Instance();
  // Reserving comes before `make` touches the file. Otherwise two threads could both open one
  // path, or a create could replace the file of a storage that is open in this process.
  if (!registry.Reserve(key)) return kAlreadyOpen;
  std::shared_ptr<OpenStorage> storage;
  QnVarnResult result = kFailure;
  // Guarded would catch the exception too, but by then the reservation would be out of reach and
  // the path would answer kAlreadyOpen from then on. Catching here lets the release below run.
  try {
    result = make(path, std::string_view(password), storage);
  } catch (...) {
    result = kFailure;
  }
  if (result != kSuccess) {
    // Needed on each failure of `make`, a wrong password included, so that the caller can try the
    // same path again.
    registry.Release(key);
    return result;
  }
  *handle = registry.Add(std::move(storage), key);
  return kSuccess;
}

}  // namespace

extern "C" {

// Has nothing to do and nothing that can throw, so it does without Guarded and the failure switch.
void __stdcall QnVarn_DelayLoadInitialize() {}

QnVarnResult __stdcall QnVarn_IsValidStorage(const char* storagePath) {
  return Guarded(L"QnVarn_IsValidStorage", [&] {
    const std::wstring path = WidePath(storagePath);
    // The cast gives every return of the lambda one type; without a declared return type the
    // compiler rejects returns of differing types. The other exports cast their codes for the same
    // reason.
    if (path.empty()) return static_cast<QnVarnResult>(kBadArgument);
    StorageContainer container;
    // Takes no password, so success speaks for the container as Load judges it and not for any
    // password. The path is not reserved, so a storage that is open is not refused with
    // kAlreadyOpen.
    return StorageContainer::Load(path, ContainerKind::kStorage, container);
  });
}

QnVarnResult __stdcall QnVarn_CreateStorage(const char* storagePath, const char* masterPassword,
                                            uint32_t createValue, QnVarnStorageHandle* handle) {
  return Guarded(L"QnVarn_CreateStorage", [&] {
    return OpenReserved(storagePath, masterPassword, handle,
                        [&](const std::wstring& path, std::string_view password,
                            std::shared_ptr<OpenStorage>& storage) {
                          // `createValue` is the PBKDF2 iteration count: 0 gives
                          // OpenStorage::kDefaultIterations, 600000, and other values must pass
                          // StorageContainer::IsIterationCount.
                          return OpenStorage::Create(path, password, createValue, storage);
                        });
  });
}

QnVarnResult __stdcall QnVarn_OpenStorage(const char* storagePath, const char* masterPassword,
                                          uint32_t, QnVarnStorageHandle* handle) {
  return Guarded(L"QnVarn_OpenStorage", [&] {
    // OpenStorage::Open already has the signature OpenReserved expects of `make`, so no lambda is
    // needed. The unnamed integer parameter is accepted and ignored.
    return OpenReserved(storagePath, masterPassword, handle, &OpenStorage::Open);
  });
}

QnVarnResult __stdcall QnVarn_CloseStorage(QnVarnStorageHandle handle) {
  return Guarded(L"QnVarn_CloseStorage", [&] {
    std::wstring pathKey;
    // Removing the handle comes first, so new calls no longer find the storage while it closes,
    // and a second close of the same handle gets kUnknownHandle. The returned pointer keeps the
    // object alive for the steps below.
    const std::shared_ptr<OpenStorage> storage =
        StorageRegistry::Instance().Remove(handle, pathKey);
    if (!storage) return static_cast<QnVarnResult>(kUnknownHandle);
    storage->Close();
    // The path is released only after Close has returned. Released earlier, it could be opened
    // again while the old storage was still finishing its work on the file.
    StorageRegistry::Instance().Release(pathKey);
    return static_cast<QnVarnResult>(kSuccess);
  });
}

QnVarnResult __stdcall QnVarn_SetNotifyCallback(QnVarnStorageHandle handle,
                                                QnVarnNotifyCallback callback, void* context) {
  return Guarded(L"QnVarn_SetNotifyCallback", [&] {
    return WithStorage(handle, [&](OpenStorage& storage) {
      // The callback is not checked here; a null one reaches OpenStorage. Since events are queued
      // and delivered later, `context` has to stay valid until the storage is closed or another
      // callback has taken its place.
      return storage.SetNotifyCallback(callback, context);
    });
  });
}

QnVarnResult __stdcall QnVarn_GetSecureSetting(QnVarnStorageHandle handle, const char* name,
                                               char** value) {
  return Guarded(L"QnVarn_GetSecureSetting", [&] {
    // The name becomes a std::string_view, which is built by reading up to the terminator and must
    // not be given a null pointer. The null checks on text parameters in the other exports serve
    // the same purpose.
    if (name == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    return WithStorageText<SecretText>(handle, value, [&](OpenStorage& storage, SecretText& text) {
      return storage.GetSecureSetting(name, text);
    });
  });
}

QnVarnResult __stdcall QnVarn_SetSecureSetting(QnVarnStorageHandle handle, const char* name,
                                               const char* value) {
  return Guarded(L"QnVarn_SetSecureSetting", [&] {
    // Only null is refused; an empty value goes through to the storage.
    if (name == nullptr || value == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    return WithStorage(handle, [&](OpenStorage& storage) {
      return storage.SetSecureSetting(name, value);
    });
  });
}

void __stdcall QnVarn_FreeString(char* text) {
  // Null is accepted and not counted, as no text was handed out for it.
  if (text == nullptr) return;
  WipeMemory(text, std::strlen(text));
  // Pairs with the malloc in CopyOut, so `text` must come from one of these exports and be given
  // back once. Memory from elsewhere would also put the counter out of step.
  std::free(text);
  --outstandingStrings;
  // Called directly because this function does not go through Guarded, which does it for the other
  // calls.
  ClearVectorRegisters();
}

QnVarnResult __stdcall QnVarn_SetServiceInfo(QnVarnStorageHandle handle, const char* baseUrl,
                                             uint32_t firstCount, const QnVarnServicePair* first,
                                             uint32_t secondCount,
                                             const QnVarnServicePair* second) {
  return Guarded(L"QnVarn_SetServiceInfo", [&] {
    return WithStorage(handle, [&](OpenStorage& storage) {
      // Each count gives the length of the array that follows it; both arrays are handed on with
      // no check here.
      return storage.SetServiceInfo(baseUrl, firstCount, first, secondCount, second);
    });
  });
}

QnVarnResult __stdcall QnVarn_GetEntryList(QnVarnStorageHandle handle, char** entries) {
  return Guarded(L"QnVarn_GetEntryList", [&] {
    // The list travels as a plain std::string, unlike the full entries of QnVarn_GetEntry, which
    // use SecretText.
    return WithStorageText<std::string>(handle, entries,
                                        [&](OpenStorage& storage, std::string& text) {
                                          return storage.GetEntryList(text);
                                        });
  });
}

QnVarnResult __stdcall QnVarn_GetEntry(QnVarnStorageHandle handle, const char* reference,
                                       char** entry) {
  return Guarded(L"QnVarn_GetEntry", [&] {
    // `entry` is checked here and not left to WithStorageText, because the forced text below is
    // written through it without going that way.
    if (reference == nullptr || entry == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    // A text set for tests stands in for the entry, whatever it holds.
    if (std::string forced; FailureSwitch::ForcedText(L"QnVarn_GetEntry", forced)) {
      // Answers before the handle is looked up, so a forced text is returned for an unknown handle
      // too. It is an ordinary counted copy and has to be freed like a real entry.
      return CopyOut(forced, entry);
    }
    return WithStorageText<SecretText>(handle, entry, [&](OpenStorage& storage, SecretText& text) {
      return storage.GetEntry(reference, text);
    });
  });
}

QnVarnResult __stdcall QnVarn_AddEntry(QnVarnStorageHandle handle, const char* entry,
                                       char** added) {
  return Guarded(L"QnVarn_AddEntry", [&] {
    if (entry == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    // A null `added` is refused by WithStorageText before AddEntry runs, so no entry is stored
    // whose answer could not be returned.
    return WithStorageText<SecretText>(handle, added, [&](OpenStorage& storage, SecretText& text) {
      return storage.AddEntry(entry, text);
    });
  });
}

QnVarnResult __stdcall QnVarn_UpdateEntry(QnVarnStorageHandle handle, const char* entry) {
  return Guarded(L"QnVarn_UpdateEntry", [&] {
    if (entry == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    // There is no separate reference parameter, so the text itself has to say which entry it
    // replaces.
    return WithStorage(handle, [&](OpenStorage& storage) { return storage.UpdateEntry(entry); });
  });
}

QnVarnResult __stdcall QnVarn_DeleteEntry(QnVarnStorageHandle handle, const char* reference) {
  return Guarded(L"QnVarn_DeleteEntry", [&] {
    if (reference == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    return WithStorage(handle,
                       [&](OpenStorage& storage) { return storage.DeleteEntry(reference); });
  });
}

QnVarnResult __stdcall QnVarn_GetEntriesByUrl(QnVarnStorageHandle handle, const char* url,
                                              char** entries) {
  return Guarded(L"QnVarn_GetEntriesByUrl", [&] {
    if (url == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    // Uses SecretText because the answer holds entries and not just a list of them.
    return WithStorageText<SecretText>(handle, entries,
                                       [&](OpenStorage& storage, SecretText& text) {
                                         return storage.GetEntriesByUrl(url, text);
                                       });
  });
}

QnVarnResult __stdcall QnVarn_ExportEntries(QnVarnStorageHandle handle, const char* password,
                                            const char* target, int32_t format, uint32_t,
                                            uint32_t* count) {
  return Guarded(L"QnVarn_ExportEntries", [&] {
    if (password == nullptr || count == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    return WithStorage(handle, [&](OpenStorage& storage) {
      // `count` is passed by reference, so OpenStorage writes straight into the caller's variable.
      // The unnamed integer parameter is ignored.
      return storage.ExportEntries(password, WidePath(target), format, *count);
    });
  });
}

QnVarnResult __stdcall QnVarn_ImportEntries(QnVarnStorageHandle handle, const char* source,
                                            int32_t format, uint32_t, uint32_t* count) {
  return Guarded(L"QnVarn_ImportEntries", [&] {
    if (count == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    return WithStorage(handle, [&](OpenStorage& storage) {
      // Takes no password, unlike the export: protected exports are read back with the master
      // password the open storage holds.
      return storage.ImportEntries(WidePath(source), format, *count);
    });
  });
}

QnVarnResult __stdcall QnVarn_GetInfo(QnVarnStorageHandle handle, char** info) {
  return Guarded(L"QnVarn_GetInfo", [&] {
    return WithStorageText<std::string>(handle, info, [&](OpenStorage& storage, std::string& text) {
      return storage.GetInfo(text);
    });
  });
}

QnVarnResult __stdcall QnVarn_StorageAnalyze(QnVarnStorageHandle handle, char** analysis) {
  return Guarded(L"QnVarn_StorageAnalyze", [&] {
    return WithStorageText<std::string>(handle, analysis,
                                        [&](OpenStorage& storage, std::string& text) {
                                          return storage.Analyze(text);
                                        });
  });
}

QnVarnResult __stdcall QnVarn_GetRecoveryCreatedTimestamp(QnVarnStorageHandle handle,
                                                          int64_t* timestamp) {
  return Guarded(L"QnVarn_GetRecoveryCreatedTimestamp", [&] {
    if (timestamp == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    return WithStorage(handle, [&](OpenStorage& storage) {
      // The value goes out through `timestamp` and the return value is just the result code, so a
      // caller must check the code before using the time.
      return storage.GetRecoveryCreatedTimestamp(*timestamp);
    });
  });
}

QnVarnResult __stdcall QnVarn_UpdateRecoveryCreatedTimestamp(QnVarnStorageHandle handle) {
  return Guarded(L"QnVarn_UpdateRecoveryCreatedTimestamp", [&] {
    return WithStorage(handle,
                       [&](OpenStorage& storage) { return storage.UpdateRecoveryCreatedTimestamp(); });
  });
}

QnVarnResult __stdcall QnVarn_ChangeMasterPassword(QnVarnStorageHandle handle, const char* first,
                                                   const char* second) {
  return Guarded(L"QnVarn_ChangeMasterPassword", [&] {
    if (first == nullptr || second == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    return WithStorage(handle, [&](OpenStorage& storage) {
      // The order matters and the parameter names do not show it: `first` is the current password,
      // `second` the new one.
      return storage.ChangeMasterPassword(first, second);
    });
  });
}

QnVarnResult __stdcall QnVarn_MergeWithPassword(QnVarnStorageHandle handle, const char* password) {
  return Guarded(L"QnVarn_MergeWithPassword", [&] {
    if (password == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    return WithStorage(handle,
                       [&](OpenStorage& storage) { return storage.MergeWithPassword(password); });
  });
}

QnVarnResult __stdcall QnVarn_IsValidMasterPassword(QnVarnStorageHandle handle,
                                                    const char* password) {
  return Guarded(L"QnVarn_IsValidMasterPassword", [&] {
    if (password == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    // The answer is the result code itself, with no separate output. A caller must tell a rejected
    // password from codes such as kUnknownHandle, which say nothing about the password.
    return WithStorage(handle,
                       [&](OpenStorage& storage) { return storage.IsValidMasterPassword(password); });
  });
}

QnVarnResult __stdcall QnVarn_GetPasswordStrength(const char* password, int32_t* strength) {
  return Guarded(L"QnVarn_GetPasswordStrength", [&] {
    // Needs no storage, so it works with none open. The score runs from 0 to 100 on a scale where
    // 128 bits give 100, so 64 bits come to about 50.
    if (password == nullptr || strength == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    *strength = PasswordStrength::Score(password);
    return static_cast<QnVarnResult>(kSuccess);
  });
}

QnVarnResult __stdcall QnVarn_GenerateRandomPassword(int32_t length, bool flag1, bool flag2,
                                                     bool flag3, bool flag4, char** password) {
  return Guarded(L"QnVarn_GenerateRandomPassword", [&] {
    if (password == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    *password = nullptr;
    SecretText generated;
    if (const QnVarnResult result =
            PasswordGenerator::Generate(length, flag1, flag2, flag3, flag4, generated)) {
      return result;
    }
    // Reached only with a complete password; after a refusal or a failure of the random source
    // `*password` stays null.
    return CopyOut(generated.get(), password);
  });
}

QnVarnResult __stdcall QnVarn_GetQRCodeStringFromData(const char* storagePath, const char* data,
                                                      char** qrCode) {
  return Guarded(L"QnVarn_GetQRCodeStringFromData", [&] {
    if (data == nullptr || qrCode == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    *qrCode = nullptr;
    // Works from the storage's path and not from a handle, so the registry is not asked and no
    // storage has to be open through this library.
    const std::wstring path = WidePath(storagePath);
    if (path.empty()) return static_cast<QnVarnResult>(kBadArgument);
    std::string text;
    if (const QnVarnResult result = QrTransfer::Seal(path, data, text)) return result;
    return CopyOut(text, qrCode);
  });
}

QnVarnResult __stdcall QnVarn_GetDataFromQRCodeString(const char* storagePath, const char* qrCode,
                                                      char** data) {
  return Guarded(L"QnVarn_GetDataFromQRCodeString", [&] {
    if (qrCode == nullptr || data == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    *data = nullptr;
    const std::wstring path = WidePath(storagePath);
    if (path.empty()) return static_cast<QnVarnResult>(kBadArgument);
    // The opened data is held in a SecretText, whereas the sealed text in
    // QnVarn_GetQRCodeStringFromData is a plain std::string.
    SecretText text;
    if (const QnVarnResult result = QrTransfer::Open(path, qrCode, text)) return result;
    return CopyOut(text.get(), data);
  });
}

QnVarnResult __stdcall QnVarn_Synchronize(QnVarnStorageHandle handle) {
  return Guarded(L"QnVarn_Synchronize", [&] {
    // Success means that the synchronisation was accepted; it completes after
    // OpenStorage::kCompletionDelayMs, 100 ms, and not before this call returns.
    return WithStorage(handle, [&](OpenStorage& storage) { return storage.Synchronize(); });
  });
}

QnVarnResult __stdcall QnVarn_GetSyncCode(QnVarnStorageHandle handle,
                                          QnVarnSyncCodeReadyCallback callback, void* context) {
  return Guarded(L"QnVarn_GetSyncCode", [&] {
    // The operation completes about 100 ms later, so `context` must outlive this call and stay
    // valid until the callback has run.
    return WithStorage(handle,
                       [&](OpenStorage& storage) { return storage.GetSyncCode(callback, context); });
  });
}

QnVarnResult __stdcall QnVarn_EnterSyncCode(QnVarnStorageHandle handle,
                                            QnVarnSyncCodeEnteredCallback callback,
                                            void* context, const char* syncCode) {
  return Guarded(L"QnVarn_EnterSyncCode", [&] {
    if (syncCode == nullptr) return static_cast<QnVarnResult>(kBadArgument);
    return WithStorage(handle, [&](OpenStorage& storage) {
      // The storage receives a view of the caller's text, which is good only for the length of
      // this call; whatever is needed at the delayed completion has to be copied or worked out
      // before returning.
      return storage.EnterSyncCode(callback, context, syncCode);
    });
  });
}

// Test exports. The service endpoint last handed to a storage, as JSON (see
// OpenStorage::GetServiceInfo); the text is given back with QnVarn_FreeString.
__declspec(dllexport) QnVarnResult QnVarnStandin_GetServiceInfo(QnVarnStorageHandle handle,
                                                                char** info) {
  return Guarded(L"QnVarnStandin_GetServiceInfo", [&] {
    // The text goes through CopyOut like the others, so it counts as outstanding until it is
    // freed.
    return WithStorageText<std::string>(handle, info, [&](OpenStorage& storage, std::string& text) {
      return storage.GetServiceInfo(text);
    });
  });
}

// Sets the recovery time stamp of a storage to `seconds` (as QnVarn_Update... does to
// now), so that tests can reach values no clock gives yet.
__declspec(dllexport) QnVarnResult QnVarnStandin_SetRecoveryCreatedTimestamp(
    QnVarnStorageHandle handle, int64_t seconds) {
  // Guarded like the product exports, so the failure switch can make this call fail too, under its
  // own name.
  return Guarded(L"QnVarnStandin_SetRecoveryCreatedTimestamp", [&] {
    return WithStorage(handle, [&](OpenStorage& storage) {
      return storage.SetRecoveryCreatedTimestamp(seconds);
    });
  });
}

// Texts handed out and not yet given back.
__declspec(dllexport) int32_t QnVarnStandin_OutstandingStrings() { return outstandingStrings; }

// Storages open in this process.
__declspec(dllexport) int32_t QnVarnStandin_OpenStorages() {
  try {
    return static_cast<int32_t>(StorageRegistry::Instance().OpenCount());
  } catch (...) {
    // A negative value keeps a failure apart from 0, which means that no storage is open.
    return -1;
  }
}

// Calls `hook(context)` in every export once its target was checked and before the file
// is written (null stops it), so that a test can change the file system in between.
__declspec(dllexport) void QnVarnStandin_SetExportCheckedHook(void (*hook)(void*),
                                                              void* context) {
  // The hook is set for the whole process and not for one storage, so a test should set it back to
  // null before `context` goes out of scope.
  ExportTarget::SetCheckedHookForTest(hook, context);
}

// The test seam of standin/vault/test_seams.h: the failure switch's key from the next call
// on (null or empty: the default key). False when the key could not be copied.
__declspec(dllexport) bool QnVarnStandin_SetFailureKey(const wchar_t* keyBelowHKCU) {
  // Bypasses Guarded, which would first ask the switch under the key still in force and could so
  // keep the key from being changed. The try block takes over its task of letting no exception
  // out.
  try {
    FailureSwitch::SetKey(keyBelowHKCU);
    return true;
  } catch (...) {
    return false;
  }
}

}  // extern "C"
