// UniqueName: the one way tests name what must not meet another test's things
// (namespaces, registry keys, folders, channels): the stem, the process id and a
// per-process counter, so names never repeat within a process nor across test
// processes running at the same time.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>

inline std::wstring UniqueName(const std::wstring& stem) {
  static std::atomic<unsigned> counter{0};
  return stem + L"_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
         std::to_wstring(++counter);
}
