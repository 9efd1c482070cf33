#include "logging/file_system_path.h"

#include <string>

#include "base/unique_resource.h"

namespace QnOrbLogging::FileSystem {

std::unique_ptr<File> Path::NewFile() { return std::make_unique<File>(); }

bool Path::Exists(const wchar_t* path) {
  WIN32_FIND_DATAW data{};
  const Qn::UniqueFindHandle find(::FindFirstFileW(path, &data));
  return find.valid() && (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

namespace {

// CreateDirectoryW, where a plain directory that another process made since the caller
// looked also counts as made (processes logging into one namespace make its folders at
// the same time). A link made in that moment does not count.
bool CreateOrFindDirectory(const std::wstring& path, SECURITY_ATTRIBUTES* security) {
  if (::CreateDirectoryW(path.c_str(), security)) return true;
  if (::GetLastError() != ERROR_ALREADY_EXISTS) return false;
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

}  // namespace

bool Path::CreateDirectoryTree(const wchar_t* path, size_t start, SECURITY_ATTRIBUTES* security) {
  const std::wstring full(path);
  size_t p = full.find(L'\\', start);
  for (;;) {
    const std::wstring prefix = full.substr(0, p);
    const DWORD attributes = ::GetFileAttributesW(prefix.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      if (!CreateOrFindDirectory(prefix, security)) return false;
    } else if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
      // RemoveDirectoryW takes the link away without touching its target.
      if (!::RemoveDirectoryW(prefix.c_str())) return false;
      if (!CreateOrFindDirectory(prefix, security)) return false;
    }
    if (p == std::wstring::npos) return true;
    p = p + 1 >= full.size() ? std::wstring::npos : full.find(L'\\', p + 1);
  }
}

bool Path::Move(const wchar_t* source, const wchar_t* destination) {
  return ::MoveFileExW(source, destination, MOVEFILE_REPLACE_EXISTING) != FALSE;
}

bool Path::Remove(const wchar_t* path) {
  if (::DeleteFileW(path)) return true;
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return false;
  return ::MoveFileExW(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

}  // namespace QnOrbLogging::FileSystem
