// The account library qn_orb_client_auth_32.dll as this plug-in calls it.
//
// Every function and the notification callback use __stdcall; UTF-16 texts are
// zero-terminated. Results are error numbers: 0 success. An account handle is a 32-bit
// value; 0 means none. The notification callback runs on a thread of the library
// between OrbClientAuth_SubscribeNotifications and OrbClientAuth_UnsubscribeNotifications.
// A ServiceInfo filled by OrbClientAuth_GetApiServiceInfo belongs to the library until
// OrbClientAuth_FreeServiceInfo gives it back.
//
// The library is delay-loaded: OrbClientAuth_DelayLoadInitialize, called through
// CallDelayLoadInitializer, loads it before any other call is made.
#pragma once

#include <cstddef>
#include <cstdint>

using OrbClientAuthHandle = uint32_t;

// One name/value pair of a service endpoint, both UTF-16.
struct ServiceInfoPair {
  const wchar_t* name;
  const wchar_t* value;
};

// The service endpoint record. The caller sets size to 28 and zeroes the rest.
struct ServiceInfo {
  uint32_t size;
  const wchar_t* baseUrl;  // not null after a successful fill
  uint32_t firstCount;
  const ServiceInfoPair* first;
  uint32_t secondCount;
  const ServiceInfoPair* second;
  uint32_t reserved;  // not read
};
static_assert(sizeof(ServiceInfoPair) == 8);
static_assert(sizeof(ServiceInfo) == 28);
static_assert(offsetof(ServiceInfo, baseUrl) == 4);
static_assert(offsetof(ServiceInfo, first) == 12);
static_assert(offsetof(ServiceInfo, second) == 20);

// Bit of the notification flags that reports a changed service endpoint.
constexpr uint32_t kOrbClientAuthServiceInfoChanged = 0x20;

using OrbClientAuthNotificationCallback = void(__stdcall*)(uint32_t unused1, uint32_t flags,
                                                           uint32_t unused2, void* userData);

extern "C" {

void __stdcall OrbClientAuth_DelayLoadInitialize();

int32_t __stdcall OrbClientAuth_Initialize(const char* applicationName,
                                           const wchar_t* namespaceName,
                                           OrbClientAuthHandle* handle);
int32_t __stdcall OrbClientAuth_SubscribeNotifications(OrbClientAuthHandle handle,
                                                       uint32_t reserved,
                                                       OrbClientAuthNotificationCallback callback,
                                                       void* userData);
int32_t __stdcall OrbClientAuth_UnsubscribeNotifications(OrbClientAuthHandle handle,
                                                         uint32_t reserved);
int32_t __stdcall OrbClientAuth_Uninitialize(OrbClientAuthHandle handle);
int32_t __stdcall OrbClientAuth_GetApiServiceInfo(const wchar_t* namespaceName, uint32_t reserved,
                                                  const wchar_t* serviceName,
                                                  const wchar_t* interfaceName,
                                                  ServiceInfo* info);
int32_t __stdcall OrbClientAuth_FreeServiceInfo(ServiceInfo* info);

}  // extern "C"
