// OrbVelda::Settings: one open handle of the product's settings library.
//
// Created only by OpenSettings and held in unique ownership; the destructor closes the
// handle exactly once, and closes nothing when the open failed. A failed open still
// yields an object, with a null handle and the open's error number; the read that
// follows then reports its own error and yields its default.
//
// The settings library must have been loaded (OrbVelda_DelayLoadInitialize through
// CallDelayLoadInitializer) before any of this is used.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "base/unique_resource.h"
#include "product/qn_orb_velda_32.h"

namespace OrbVelda {

struct HandleTraits {
  using Type = OrbVeldaHandle;
  static Type Invalid() { return nullptr; }
  static void Close(Type handle) { OrbVelda_CloseHandle(handle); }
};
// A text the settings library returned (wide, or UTF-8 from OrbVelda_GetStringUtf8);
// given back with OrbVelda_FreeString.
template <typename Char>
struct StringTraits {
  using Type = Char*;
  static Type Invalid() { return nullptr; }
  static void Close(Type text) { OrbVelda_FreeString(text); }
};
using UniqueHandle = Qn::UniqueResource<HandleTraits>;
using UniqueString = Qn::UniqueResource<StringTraits<wchar_t>>;
using UniqueUtf8String = Qn::UniqueResource<StringTraits<char>>;

class Settings {
 public:
  Settings(int32_t openError, OrbVeldaHandle openHandle) : error(openError), handle(openHandle) {}
  Settings(const Settings&) = delete;
  Settings& operator=(const Settings&) = delete;
  virtual ~Settings();

  int32_t error;  // of the open; a caller may store a later read's error here
  OrbVeldaHandle handle;  // owned; null when the open failed
};

// Extended open with `flags` when they are not 0, plain open otherwise.
[[nodiscard]]
std::unique_ptr<Settings> OpenSettings(const std::wstring& namespaceName,
                                       const std::wstring& account,
                                       const std::wstring& applicationName, uint32_t flags);

// The setting's text when the library reports error 0, otherwise `defaultValue`. A
// non-null library text is given back in both cases. `error` may be null.
std::wstring GetSettingString(OrbVeldaHandle handle, const std::wstring& key,
                              const std::wstring& defaultValue, int32_t* error);

}  // namespace OrbVelda
