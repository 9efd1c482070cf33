// The settings library qn_orb_velda_32.dll as this plug-in calls it.
//
// Every function and the change callback use __stdcall; texts are zero-terminated.
// A settings handle is opaque; null means the open failed and the error number says
// why. Error numbers: 0 success, 10 the setting does not exist, others only for the log
// (OrbVelda_ErrorAsString). Texts returned by the string reads belong to the library and
// are given back once with OrbVelda_FreeString; OrbVelda_ErrorAsString's text is never
// freed. The change callback runs on a thread of the library at any time between
// OrbVelda_Subscribe and OrbVelda_Unsubscribe, and never after OrbVelda_Unsubscribe
// has returned.
//
// The library is delay-loaded: OrbVelda_DelayLoadInitialize, called through
// CallDelayLoadInitializer, loads it before any other call is made.
#pragma once

#include <cstdint>

using OrbVeldaHandle = void*;

// Value types passed to the change callback.
enum OrbVeldaValueType_ : int32_t {
  OrbVeldaValueType_Text = 1,     // value points to zero-terminated UTF-16 text
  OrbVeldaValueType_Boolean = 5,  // value points to one byte, 0 or 1
};

// Error numbers the plug-in tells apart.
enum OrbVeldaError_ : int32_t {
  OrbVeldaError_Success = 0,
  OrbVeldaError_NotFound = 10,
};

using OrbVeldaChangeCallback = void(__stdcall*)(const wchar_t* key, int32_t valueType,
                                                const void* value, void* userData);

extern "C" {

void __stdcall OrbVelda_DelayLoadInitialize();

OrbVeldaHandle __stdcall OrbVelda_OpenHandle(const wchar_t* namespaceName, const wchar_t* account,
                                             const wchar_t* applicationName, int32_t* error);
OrbVeldaHandle __stdcall OrbVelda_OpenHandleEx(const wchar_t* namespaceName,
                                               const wchar_t* account,
                                               const wchar_t* applicationName, int32_t* error,
                                               uint32_t flags);
int32_t __stdcall OrbVelda_CloseHandle(OrbVeldaHandle handle);

wchar_t* __stdcall OrbVelda_GetString(OrbVeldaHandle handle, const wchar_t* key,
                                      const wchar_t* defaultValue, int32_t* error);
// Never null: the value, or the default when it cannot be read. error may be null.
char* __stdcall OrbVelda_GetStringUtf8(OrbVeldaHandle handle, const wchar_t* key,
                                       const char* defaultValue, int32_t* error);
bool __stdcall OrbVelda_GetBool(OrbVeldaHandle handle, const wchar_t* key, bool defaultValue,
                                int32_t* error);
void __stdcall OrbVelda_FreeString(void* text);

int32_t __stdcall OrbVelda_Subscribe(OrbVeldaHandle handle, const wchar_t* key,
                                     OrbVeldaChangeCallback callback, void* userData);
int32_t __stdcall OrbVelda_Unsubscribe(OrbVeldaHandle handle, const wchar_t* key,
                                       OrbVeldaChangeCallback callback, void* userData);

const wchar_t* __stdcall OrbVelda_ErrorAsString(int32_t error);

}  // extern "C"
