// Skeleton stand-in of the account library: it loads and answers every call with
// kNotImplemented, touching no out value, until the real stand-in replaces it.
#include "product/qn_orb_client_auth_32.h"

namespace {
constexpr int32_t kNotImplemented = 1;
}

extern "C" {

void __stdcall OrbClientAuth_DelayLoadInitialize() {}

int32_t __stdcall OrbClientAuth_Initialize(const char*, const wchar_t*, OrbClientAuthHandle*) {
  return kNotImplemented;
}
int32_t __stdcall OrbClientAuth_SubscribeNotifications(OrbClientAuthHandle, uint32_t,
                                                       OrbClientAuthNotificationCallback, void*) {
  return kNotImplemented;
}
int32_t __stdcall OrbClientAuth_UnsubscribeNotifications(OrbClientAuthHandle, uint32_t) {
  return kNotImplemented;
}
int32_t __stdcall OrbClientAuth_Uninitialize(OrbClientAuthHandle) { return kNotImplemented; }
int32_t __stdcall OrbClientAuth_GetApiServiceInfo(const wchar_t*, uint32_t, const wchar_t*,
                                                  const wchar_t*, ServiceInfo*) {
  return kNotImplemented;
}
int32_t __stdcall OrbClientAuth_FreeServiceInfo(ServiceInfo*) { return kNotImplemented; }

}  // extern "C"
