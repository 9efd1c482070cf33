// Where the running test or benchmark exe lies. Everything the build makes (the plug-in,
// the stand-ins, the helpers and probes) sits beside it in build/bin.
#pragma once

#include <windows.h>

#include <string>

// Full path of the running exe.
inline std::wstring ExePath() {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  return std::wstring(buffer, length);
}

// Folder of the running exe, without a trailing backslash.
inline std::wstring ExeDirectory() {
  const std::wstring path = ExePath();
  return path.substr(0, path.rfind(L'\\'));
}
