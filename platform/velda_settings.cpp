#include "platform/velda_settings.h"

namespace OrbVelda {

Settings::~Settings() {
  if (handle != nullptr) OrbVelda_CloseHandle(handle);
}

std::unique_ptr<Settings> OpenSettings(const std::wstring& namespaceName,
                                       const std::wstring& account,
                                       const std::wstring& applicationName, uint32_t flags) {
  int32_t error = 0;
  OrbVeldaHandle handle =
      flags != 0 ? OrbVelda_OpenHandleEx(namespaceName.c_str(), account.c_str(),
                                         applicationName.c_str(), &error, flags)
                 : OrbVelda_OpenHandle(namespaceName.c_str(), account.c_str(),
                                       applicationName.c_str(), &error);
  // Constructed around the handle at once, so that it is closed even if allocation fails.
  struct Closer {
    OrbVeldaHandle handle;
    ~Closer() {
      if (handle != nullptr) OrbVelda_CloseHandle(handle);
    }
  } closer{handle};
  auto settings = std::make_unique<Settings>(error, handle);
  closer.handle = nullptr;
  return settings;
}

std::wstring GetSettingString(OrbVeldaHandle handle, const std::wstring& key,
                              const std::wstring& defaultValue, int32_t* error) {
  int32_t readError = 0;
  wchar_t* text = OrbVelda_GetString(handle, key.c_str(), defaultValue.c_str(), &readError);
  if (error != nullptr) *error = readError;
  struct Release {
    wchar_t* text;
    ~Release() {
      if (text != nullptr) OrbVelda_FreeString(text);
    }
  } release{text};
  if (readError != 0 || text == nullptr) return defaultValue;
  return std::wstring(text);
}

}  // namespace OrbVelda
