/*
 * Builds, splits, compares and normalizes Windows paths as text, and wraps system calls for files,
 * folders, the Windows version and environment strings. The helpers build on each other: SplitPath
 * trims before it searches, CreateDirectories climbs with SplitPath, and IsInsideFolder rests on
 * StartsWith. Where the system returns text of unknown length, the buffer is sized from the length
 * it reports. No state is kept between calls.
 */
#include "platform/path_helpers.h"

#include <cwctype>
#include <vector>

namespace Qn {

std::wstring JoinPath(const std::wstring& first, const std::wstring& second) {
  if (first.empty()) return second;
  if (second.empty()) return RemoveTrailingBackslash(first);
  if (first.back() == L'\\') return first + second;
  return first + L"\\" + second;
}

bool SplitPath(const std::wstring& path, std::wstring& parent, std::wstring& leaf) {
  const std::wstring trimmed = RemoveTrailingBackslash(path);
  if (trimmed.empty()) return false;
  const size_t pos = trimmed.rfind(L'\\');
  if (pos == 0) return false;
  if (pos == std::wstring::npos) {
    parent.clear();
    leaf = trimmed;
    return true;
  }
  parent = trimmed.substr(0, pos);
  leaf = trimmed.substr(pos + 1);
  return true;
}

// Takes off one backslash only: "C:\" becomes "C:", and of two at the end one stays.
std::wstring RemoveTrailingBackslash(const std::wstring& path) {
  if (!path.empty() && path.back() == L'\\') return path.substr(0, path.size() - 1);
  return path;
}

namespace {

bool IsDirectory(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

// Climbs by recursion until an ancestor exists or the parent is empty, then creates on the way
// back. With only C:\a present, C:\a\b\c climbs to C:\a and then makes b before c.
bool CreateDirectories(const std::wstring& path, SECURITY_ATTRIBUTES* attributes) {
  if (path.empty() || IsDirectory(path)) return true;
  std::wstring parent;
  std::wstring leaf;
  if (!SplitPath(path, parent, leaf)) return false;
  if (!CreateDirectories(parent, attributes)) return false;
  if (CreateDirectoryW(path.c_str(), attributes)) return true;
  // Another process may have made it since the check above: a directory that is there
  // now is what the caller asked for.
  return GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(path);
}

bool FileExists(const std::wstring& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool DeleteFileOrDefer(const std::wstring& path, bool allowDefer) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return false;
  }
  // DeleteFileW refuses a read-only file, so that one bit is cleared and the other attributes are
  // kept.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    SetFileAttributesW(path.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  }
  if (DeleteFileW(path.c_str())) return true;
  if (!allowDefer) return false;
  // A null target with this flag means deletion at restart. Windows allows the request only to
  // administrators and the system account, so it can fail for others.
  return MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT) != FALSE;
}

std::wstring GetSystemDirectory() {
  std::vector<wchar_t> buffer(261);
  for (;;) {
    const UINT count = GetSystemDirectoryW(buffer.data(), static_cast<UINT>(buffer.size()));
    if (count == 0) return {};
    // On success the count leaves out the terminating zero; when the buffer is too small it is the
    // size needed, zero included. A count above the buffer size therefore means another round with
    // that size.
    if (count <= buffer.size()) return std::wstring(buffer.data(), count);
    buffer.resize(count);
  }
}

bool IsWindowsVersionAtLeast(unsigned major, unsigned minor, unsigned servicePackMajor) {
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = sizeof(info);
  info.dwMajorVersion = major;
  info.dwMinorVersion = minor;
  info.wServicePackMajor = static_cast<WORD>(servicePackMajor);
  // The three conditions are tested in order of rank: a lower part matters only when the higher
  // ones are equal. A system that reports 10.0 thus passes a test for 6.1.
  DWORDLONG mask = 0;
  mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
  mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
  return VerifyVersionInfoW(&info, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR,
                            mask) != FALSE;
}

bool IsWindowsVistaOrLater(unsigned servicePackMajor) {
  return IsWindowsVersionAtLeast(6, 0, servicePackMajor);
}

void ExpandEnvironment(std::wstring& path) {
  std::wstring output;
  DWORD count = ExpandEnvironmentStringsW(path.c_str(), nullptr, 0);
  // The count includes the terminating zero. Another round runs if the expansion grew between two
  // calls, for example because another thread changed a variable. A failure gives 0, which also
  // ends the loop.
  while (count > output.size()) {
    output.resize(count);
    count = ExpandEnvironmentStringsW(path.c_str(), output.data(), count);
  }
  if (count == 0) {
    path.clear();
    return;
  }
  // Drops the terminating zero: "abc" is reported as 4 and kept as 3 units.
  output.resize(count - 1);
  path = std::move(output);
}

namespace {

// Maps unit by unit, so the length never changes. ReplaceAll needs this to use one position in
// both of its strings.
std::wstring Upper(const std::wstring& text) {
  std::wstring out = text;
  for (auto& unit : out) unit = static_cast<wchar_t>(std::towupper(unit));
  return out;
}

// Both pointers must have `count` readable units; the callers compare the lengths first.
bool SameUnits(const wchar_t* a, const wchar_t* b, size_t count, bool ignoreCase) {
  for (size_t i = 0; i < count; ++i) {
    wchar_t x = a[i];
    wchar_t y = b[i];
    if (ignoreCase) {
      x = static_cast<wchar_t>(std::towlower(x));
      y = static_cast<wchar_t>(std::towlower(y));
    }
    if (x != y) return false;
  }
  return true;
}

}  // namespace

std::wstring ReplaceAll(const std::wstring& text, const std::wstring& search,
                        const std::wstring& replacement, bool ignoreCase) {
  if (search.empty()) return text;
  std::wstring result = text;
  // With ignoreCase the search runs on an upper-cased shadow that receives the same
  // replacements, so positions in both stay aligned.
  std::wstring shadow = ignoreCase ? Upper(text) : std::wstring();
  const std::wstring needle = ignoreCase ? Upper(search) : search;
  size_t pos = 0;
  for (;;) {
    pos = (ignoreCase ? shadow : result).find(needle, pos);
    if (pos == std::wstring::npos) break;
    result.replace(pos, search.size(), replacement);
    if (ignoreCase) shadow.replace(pos, search.size(), replacement);
    // Steps over the inserted text, so the loop ends even if the replacement contains the search
    // text: replacing "a" by "aa" in "ba" gives "baa" and goes on at position 3.
    pos += replacement.size();
  }
  return result;
}

bool StartsWith(const std::wstring& text, const std::wstring& part, bool ignoreCase) {
  if (text.size() < part.size()) return false;
  return SameUnits(text.data(), part.data(), part.size(), ignoreCase);
}

bool EndsWith(const std::wstring& text, const std::wstring& part, bool ignoreCase) {
  if (text.size() < part.size()) return false;
  // Compares from where the last part.size() units begin: for 9 units and a part of 4, from index
  // 5. The length check keeps this subtraction from wrapping.
  return SameUnits(text.data() + text.size() - part.size(), part.data(), part.size(), ignoreCase);
}

bool IsInsideFolder(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || !StartsWith(path, folder, /*ignoreCase=*/true)) return false;
  // The length is tested before the unit after the prefix is read. A path equal to the folder
  // counts as inside only if the folder ends with a backslash.
  return folder.back() == L'\\' || (path.size() > folder.size() && path[folder.size()] == L'\\');
}

std::wstring NormalizeFullPath(const std::wstring& path) {
  const auto isSlash = [](wchar_t c) { return c == L'\\' || c == L'/'; };
  // The slash after the colon is required, since "C:name" depends on the current directory of that
  // drive.
  const bool drive = path.size() >= 3 && std::iswalpha(path[0]) && path[1] == L':' &&
                     isSlash(path[2]);
  const bool unc = path.size() >= 3 && isSlash(path[0]) && isSlash(path[1]) && !isSlash(path[2]);
  // A "\\?\" or "\\.\" path is taken by Windows as it stands.
  const bool verbatim = unc && (path[2] == L'?' || path[2] == L'.') && path.size() > 3 &&
                        isSlash(path[3]);
  if ((!drive && !unc) || verbatim) return path;
  const DWORD needed = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::wstring full(needed, L'\0');
  const DWORD written = GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
  // A successful call reports fewer than `needed` units because it leaves out the zero. A larger
  // result means the text no longer fits, and the input is returned.
  if (written == 0 || written >= needed) return path;
  full.resize(written);
  return full;
}

}  // namespace Qn
