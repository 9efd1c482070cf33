/*
 * Supplies a run with its session names, its storage password and a scratch folder that is removed
 * recursively afterwards.
 */
#include "tools/varnfuzz/fuzz_run_setup.h"

#include <windows.h>

#include <cstdio>

#include "base/unique_resource.h"
#include "platform/path_helpers.h"

std::string TargetSessionId(size_t position) {
  return "varnfuzz-target-" + std::to_string(position);
}

std::string KnownPassword(uint64_t seed) {
  // The prefix takes 9 characters, the zero-padded hexadecimal seed 16 and the terminator 1, so 26
  // of the 48 are used.
  char text[48];
  std::snprintf(text, sizeof(text), "varnfuzz-%016llx", static_cast<unsigned long long>(seed));
  return text;
}

std::wstring MakeScratchFolder() {
  wchar_t temp[MAX_PATH + 1] = {};
  const DWORD length = GetTempPathW(MAX_PATH + 1, temp);
  // GetTempPathW returns 0 on failure and the required size when the buffer is too small.
  if (length == 0 || length > MAX_PATH) return {};
  const std::wstring folder =
      Qn::JoinPath(temp, L"varnfuzz_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
                             std::to_wstring(GetTickCount64()));
  return Qn::CreateDirectories(folder, nullptr) ? folder : std::wstring();
}

void RemoveTree(const std::wstring& folder) {
  if (folder.empty()) return;
  WIN32_FIND_DATAW found = {};
  Qn::UniqueFindHandle find(FindFirstFileW(Qn::JoinPath(folder, L"*").c_str(), &found));
  if (find) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = Qn::JoinPath(folder, name);
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        RemoveTree(path);
      } else {
        // DeleteFileW refuses read-only files, so the attributes are reset first.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        DeleteFileW(path.c_str());
      }
    } while (FindNextFileW(find.get(), &found));
  }
  // The open search handle would keep the folder in use and make its removal fail.
  find.reset();
  RemoveDirectoryW(folder.c_str());
}
