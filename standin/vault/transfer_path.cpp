#include "standin/vault/transfer_path.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/unique_resource.h"
#include "standin/vault/storage_container.h"

namespace VaultStandin {
namespace {

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool IsDriveLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }

wchar_t AsciiUpper(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

bool EqualsIgnoringCase(std::wstring_view text, std::wstring_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (AsciiUpper(text[i]) != upper[i]) return false;
  }
  return true;
}

// Whether a path component is a DOS device name: Win32 maps "NUL", "nul.txt", "COM1 .x"
// and the like to the device, whatever folder they are in.
bool IsDeviceName(std::wstring_view component) {
  std::wstring_view stem = component.substr(0, component.find(L'.'));
  while (!stem.empty() && stem.back() == L' ') stem.remove_suffix(1);
  static constexpr std::array<std::wstring_view, 7> kNames = {
      L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"};
  for (std::wstring_view name : kNames) {
    if (EqualsIgnoringCase(stem, name)) return true;
  }
  // COM0-COM9 and LPT0-LPT9, also with a superscript digit (U+00B9, U+00B2, U+00B3).
  if (stem.size() != 4) return false;
  const std::wstring_view port = stem.substr(0, 3);
  const wchar_t digit = stem[3];
  return (EqualsIgnoringCase(port, L"COM") || EqualsIgnoringCase(port, L"LPT")) &&
         ((digit >= L'0' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
          digit == L'\u00B3');
}

bool SameIdentity(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool TransferPath::NamesLocalFile(const std::wstring& path) {
  std::wstring_view rest = path;
  if (rest.size() >= 4 && IsSeparator(rest[0]) && IsSeparator(rest[1]) && rest[2] == L'?' &&
      IsSeparator(rest[3])) {
    rest.remove_prefix(4);  // the same file as without, if a drive path follows
  }
  if (rest.size() < 3 || !IsDriveLetter(rest[0]) || rest[1] != L':' || !IsSeparator(rest[2])) {
    return false;
  }
  rest.remove_prefix(3);
  while (true) {
    const size_t end = rest.find_first_of(L"\\/");
    const std::wstring_view component = rest.substr(0, end);
    if (component.find(L':') != std::wstring_view::npos || IsDeviceName(component)) return false;
    if (end == std::wstring_view::npos) return true;
    rest.remove_prefix(end + 1);
  }
}

bool TransferPath::IsFileAt(HANDLE file, const std::wstring& other) {
  BY_HANDLE_FILE_INFORMATION mine{};
  if (!GetFileInformationByHandle(file, &mine)) return false;
  // No access to the other file's contents is asked, so a file held open by a writer is
  // seen too.
  Qn::UniqueHandle second(CreateFileW(other.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION theirs{};
  return second && GetFileInformationByHandle(second.get(), &theirs) != FALSE &&
         SameIdentity(mine, theirs);
}

bool TransferPath::HoldsStorage(HANDLE file) {
  std::vector<uint8_t> head(StorageContainer::kKindEnd);
  OVERLAPPED atStart{};
  DWORD read = 0;
  if (!ReadFile(file, head.data(), static_cast<DWORD>(head.size()), &read, &atStart)) {
    return false;
  }
  head.resize(read);
  return StorageContainer::BeginsAs(head, ContainerKind::kStorage);
}

}  // namespace VaultStandin
