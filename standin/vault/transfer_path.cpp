/*
 * Judges paths before entries are moved in or out. IsAbsolute looks only at the spelling, while
 * SameFile and HoldsStorage open the file itself and answer false when it cannot be opened or
 * read.
 */
#include "standin/vault/transfer_path.h"

#include <windows.h>

#include <cstdint>
#include <vector>

#include "base/unique_resource.h"
#include "standin/vault/storage_container.h"

namespace VaultStandin {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

// The identity of the file at `path` (no access to its contents is asked, so a file
// held open by a writer is seen too); false when there is no such file.
bool Identify(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  // Without a flag for reparse points the open follows a symbolic link to its target. The backup
  // flag lets a folder be opened as well.
  Qn::UniqueHandle file(CreateFileW(path.c_str(), 0,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  return file && GetFileInformationByHandle(file.get(), &info) != FALSE;
}

}  // namespace

bool TransferPath::IsAbsolute(const std::wstring& path) {
  // The separator after the colon is required, since "C:name" still depends on the current folder
  // of that drive.
  if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsSeparator(path[2])) {
    return true;
  }
  return path.size() >= 3 && IsSeparator(path[0]) && IsSeparator(path[1]) &&
         !IsSeparator(path[2]);
}

bool TransferPath::SameFile(const std::wstring& first, const std::wstring& second) {
  BY_HANDLE_FILE_INFORMATION a{};
  BY_HANDLE_FILE_INFORMATION b{};
  // A file index is unique only within its volume, so the serial number has to match too.
  return Identify(first, a) && Identify(second, b) &&
         a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

bool TransferPath::HoldsStorage(const std::wstring& path) {
  Qn::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return false;
  std::vector<uint8_t> head(StorageContainer::kKindEnd);
  DWORD read = 0;
  if (!ReadFile(file.get(), head.data(), static_cast<DWORD>(head.size()), &read, nullptr)) {
    return false;
  }
  // Cuts the buffer to what was read: a 10-byte file leaves 10 bytes, and BeginsAs refuses fewer
  // than 16.
  head.resize(read);
  return StorageContainer::BeginsAs(head, ContainerKind::kStorage);
}

}  // namespace VaultStandin
