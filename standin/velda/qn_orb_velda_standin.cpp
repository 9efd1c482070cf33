// Stand-in of the settings library: the exports of product/qn_orb_velda_32.h over
// VeldaStore, plus a few counters for tests (exported undecorated, cdecl), one of them
// the seam of test_seams.h.
//
// Texts handed out are heap copies counted until OrbVelda_FreeString. A string read
// that fails still returns a copy of the default, so callers must give it back.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "platform/encoding.h"
#include "product/qn_orb_velda_32.h"
#include "standin/velda/velda_store.h"

using VeldaStandin::Error;
using VeldaStandin::ErrorNumber;
using VeldaStandin::VeldaStore;

namespace {

std::atomic<int32_t> openHandles{0};
std::atomic<int32_t> outstandingStrings{0};
std::atomic<int32_t> lastOpenWasExtended{-1};
std::atomic<uint32_t> lastOpenFlags{0};
std::atomic<int32_t> subscriptionsLiveAtClose{0};  // the seam of test_seams.h

// An array of its own rather than a literal, because OrbVelda_FreeString recognises it by address.
// It is never counted in outstandingStrings.
char kEmptyFallback[1] = {'\0'};

// The extra element holds the terminator: L"abc" takes (3 + 1) * 2 = 8 bytes. The block comes from
// malloc because OrbVelda_FreeString gives it back with free. Null when the allocation fails, and
// then nothing is counted.
template <typename Char>
Char* CopyOut(const std::basic_string<Char>& text) {
  auto* copy = static_cast<Char*>(std::malloc((text.size() + 1) * sizeof(Char)));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, text.c_str(), (text.size() + 1) * sizeof(Char));
  ++outstandingStrings;
  return copy;
}

void SetError(int32_t* error, Error value) {
  if (error != nullptr) *error = ErrorNumber(value);
}

// The cast checks nothing: the handle must come from Open and not be closed yet. Callers test for
// null first.
VeldaStore* Store(OrbVeldaHandle handle) { return static_cast<VeldaStore*>(handle); }

// The handle is the store itself; OrbVelda_CloseHandle takes the ownership back.
OrbVeldaHandle Open(const wchar_t* namespaceName, int32_t* error) {
  // No exception may leave through the C exports, so whatever is thrown here becomes kStoreFailure
  // and a null handle.
  try {
    Error result = Error::kStoreFailure;
    std::unique_ptr<VeldaStore> store = VeldaStore::Create(namespaceName, result);
    // Set before the null check, so that a failed Create still passes its own reason to the
    // caller.
    SetError(error, result);
    if (!store) return nullptr;
    ++openHandles;
    return store.release();
  } catch (...) {
    SetError(error, Error::kStoreFailure);
    return nullptr;
  }
}

}  // namespace

extern "C" {

void __stdcall OrbVelda_DelayLoadInitialize() {}

OrbVeldaHandle __stdcall OrbVelda_OpenHandle(const wchar_t* namespaceName, const wchar_t*,
                                             const wchar_t*, int32_t* error) {
  // Recorded before Open runs, so a failed open shows up in these two values as well.
  lastOpenWasExtended = 0;
  lastOpenFlags = 0;
  return Open(namespaceName, error);
}

OrbVeldaHandle __stdcall OrbVelda_OpenHandleEx(const wchar_t* namespaceName, const wchar_t*,
                                               const wchar_t*, int32_t* error, uint32_t flags) {
  lastOpenWasExtended = 1;
  lastOpenFlags = flags;
  return Open(namespaceName, error);
}

int32_t __stdcall OrbVelda_CloseHandle(OrbVeldaHandle handle) {
  // Closing from inside one of the handle's own callbacks would have its thread wait
  // for itself.
  if (handle == nullptr || Store(handle)->IsWatcherThread()) {
    return ErrorNumber(Error::kInvalidArgument);
  }
  // Seen before the store ends them with the handle; a failed count closes all the same.
  try {
    subscriptionsLiveAtClose += static_cast<int32_t>(Store(handle)->LiveSubscriptions());
  } catch (...) {
  }
  delete Store(handle);  // the ownership that Open handed out
  --openHandles;
  return ErrorNumber(Error::kSuccess);
}

wchar_t* __stdcall OrbVelda_GetString(OrbVeldaHandle handle, const wchar_t* key,
                                      const wchar_t* defaultValue, int32_t* error) {
  try {
    std::wstring value;
    const Error result =
        handle == nullptr ? Error::kInvalidArgument : Store(handle)->ReadText(key, value);
    SetError(error, result);
    // Any failure, a null handle included, drops what the read left in value. A null default
    // becomes L"", since a std::wstring cannot be built from a null pointer.
    if (result != Error::kSuccess) value = defaultValue != nullptr ? defaultValue : L"";
    return CopyOut(value);
  } catch (...) {
    SetError(error, Error::kStoreFailure);
    return nullptr;
  }
}

char* __stdcall OrbVelda_GetStringUtf8(OrbVeldaHandle handle, const wchar_t* key,
                                       const char* defaultValue, int32_t* error) {
  try {
    std::wstring value;
    const Error result =
        handle == nullptr ? Error::kInvalidArgument : Store(handle)->ReadText(key, value);
    SetError(error, result);
    // Only a stored value needs converting; the default is already narrow text and is copied byte
    // for byte.
    std::string out = result == Error::kSuccess
                          ? Qn::Utf16ToUtf8(value)
                          : std::string(defaultValue != nullptr ? defaultValue : "");
    char* copy = CopyOut(out);
    // A failed allocation and a caught exception both end at the fallback below.
    if (copy != nullptr) return copy;
  } catch (...) {
    SetError(error, Error::kStoreFailure);
  }
  return kEmptyFallback;  // never null; FreeString recognises it
}

bool __stdcall OrbVelda_GetBool(OrbVeldaHandle handle, const wchar_t* key, bool defaultValue,
                                int32_t* error) {
  try {
    bool value = defaultValue;
    const Error result =
        handle == nullptr ? Error::kInvalidArgument : Store(handle)->ReadBool(key, value);
    SetError(error, result);
    // Answers defaultValue rather than value on failure, so the result does not depend on what a
    // failed read wrote there.
    return result == Error::kSuccess ? value : defaultValue;
  } catch (...) {
    SetError(error, Error::kStoreFailure);
    return defaultValue;
  }
}

void __stdcall OrbVelda_FreeString(void* text) {
  // The fallback is static storage: free must not see it, and counting it down would take
  // outstandingStrings below the real number.
  if (text == nullptr || text == kEmptyFallback) return;
  std::free(text);
  --outstandingStrings;
}

int32_t __stdcall OrbVelda_Subscribe(OrbVeldaHandle handle, const wchar_t* key,
                                     OrbVeldaChangeCallback callback, void* userData) {
  if (handle == nullptr) return ErrorNumber(Error::kInvalidArgument);
  try {
    // kSuccess or the store's own error goes back as a number; only an exception is turned into
    // kStoreFailure.
    return ErrorNumber(Store(handle)->Subscribe(key, callback, userData));
  } catch (...) {
    return ErrorNumber(Error::kStoreFailure);
  }
}

int32_t __stdcall OrbVelda_Unsubscribe(OrbVeldaHandle handle, const wchar_t* key,
                                       OrbVeldaChangeCallback callback, void* userData) {
  if (handle == nullptr) return ErrorNumber(Error::kInvalidArgument);
  try {
    return ErrorNumber(Store(handle)->Unsubscribe(key, callback, userData));
  } catch (...) {
    return ErrorNumber(Error::kStoreFailure);
  }
}

const wchar_t* __stdcall OrbVelda_ErrorAsString(int32_t error) {
  // Numbers that match no listed error reach the default. The texts are literals, so they must not
  // be passed to OrbVelda_FreeString.
  switch (static_cast<Error>(error)) {
    case Error::kSuccess:
      return L"Success";
    case Error::kInvalidArgument:
      return L"Invalid argument";
    case Error::kWrongType:
      return L"Setting has another type";
    case Error::kStoreFailure:
      return L"Settings store unavailable";
    case Error::kNotFound:
      return L"Setting not found";
    default:
      return L"Unknown error";
  }
}

// Test counters.
__declspec(dllexport) int32_t OrbVeldaStandin_OpenHandles() { return openHandles; }
__declspec(dllexport) int32_t OrbVeldaStandin_OutstandingStrings() { return outstandingStrings; }
// -1 before any open, 0 after a plain open, 1 after an extended open.
__declspec(dllexport) int32_t OrbVeldaStandin_LastOpenWasExtended() { return lastOpenWasExtended; }
__declspec(dllexport) uint32_t OrbVeldaStandin_LastOpenFlags() { return lastOpenFlags; }
// The test seam of standin/velda/test_seams.h.
__declspec(dllexport) int32_t OrbVeldaStandin_SubscriptionsLiveAtClose() {
  return subscriptionsLiveAtClose;
}

}  // extern "C"
