// LoggingTest::DeleteTree (logging_test_support.h), apart from the rest of the logging
// tests' support: the host helper (plugin_host.cpp), which links no GoogleTest, uses it
// too.
#include <windows.h>

#include <string>

#include "tests/support/logging_test_support.h"

namespace LoggingTest {

void DeleteTree(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY) || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      ::SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      ::DeleteFileW(path.c_str());
    } else {
      ::RemoveDirectoryW(path.c_str());
    }
    return;
  }
  WIN32_FIND_DATAW data{};
  HANDLE find = ::FindFirstFileW((path + L"\\*").c_str(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = data.cFileName;
      if (name != L"." && name != L"..") DeleteTree(path + L"\\" + name);
    } while (::FindNextFileW(find, &data));
    ::FindClose(find);
  }
  ::RemoveDirectoryW(path.c_str());
}

}  // namespace LoggingTest
