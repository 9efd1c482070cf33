/*
 * Opens a settings handle into an owning Settings object and reads text settings through such a
 * handle, with scoped owners holding the handle and the returned text until they are handed over
 * or freed.
 */
#include "platform/velda_settings.h"

namespace OrbVelda {

Settings::~Settings() { UniqueHandle closing(handle); }

std::unique_ptr<Settings> OpenSettings(const std::wstring& namespaceName,
                                       const std::wstring& account,
                                       const std::wstring& applicationName, uint32_t flags) {
  int32_t error = 0;
  OrbVeldaHandle handle =
      flags != 0 ? OrbVelda_OpenHandleEx(namespaceName.c_str(), account.c_str(),
                                         applicationName.c_str(), &error, flags)
                 : OrbVelda_OpenHandle(namespaceName.c_str(), account.c_str(),
                                       applicationName.c_str(), &error);
  // Owned at once, so that the handle is closed even if allocation fails.
  UniqueHandle owned(handle);
  auto settings = std::make_unique<Settings>(error, owned.get());
  // Settings now owns the same handle; without this release it would be closed twice.
  owned.release();
  return settings;
}

std::wstring GetSettingString(OrbVeldaHandle handle, const std::wstring& key,
                              const std::wstring& defaultValue, int32_t* error) {
  int32_t readError = 0;
  const UniqueString text(OrbVelda_GetString(handle, key.c_str(), defaultValue.c_str(), &readError));
  if (error != nullptr) *error = readError;
  // A null text with error 0 also gives the default, while *error still says 0.
  if (readError != 0 || !text) return defaultValue;
  return std::wstring(text.get());
}

}  // namespace OrbVelda
