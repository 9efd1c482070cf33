// File-system path, file and text helpers. All text is UTF-16; paths use backslashes.
// Stateless free functions, safe on any thread. None throws for a missing file or a
// platform failure and none logs: failure is an empty result or false.
//
// This header removes the Win32 GetSystemDirectory macro so that Qn::GetSystemDirectory
// keeps its own name; Win32 callers spell GetSystemDirectoryW.
#pragma once

#include <windows.h>

#include <string>

#ifdef GetSystemDirectory
#undef GetSystemDirectory
#endif

namespace Qn {

// first + "\" + second, with no doubled backslash; an empty side gives the other (first
// without one trailing backslash).
std::wstring JoinPath(const std::wstring& first, const std::wstring& second);
// Splits off the last component after removing one trailing backslash. A bare name gives
// an empty parent; an empty path or a single name after a leading backslash fails.
[[nodiscard]]
bool SplitPath(const std::wstring& path, std::wstring& parent, std::wstring& leaf);
std::wstring RemoveTrailingBackslash(const std::wstring& path);
// Creates the directory and every missing parent, the upper first. An empty path or an
// existing directory succeeds without creating anything.
[[nodiscard]]
bool CreateDirectories(const std::wstring& path, SECURITY_ATTRIBUTES* attributes);
// True when the path has attributes (file or directory).
bool FileExists(const std::wstring& path);
// Deletes a file, clearing its read-only attribute first. With allowDefer a file that
// cannot be deleted now is scheduled for deletion at the next restart. A directory or a
// missing path gives false.
[[nodiscard]]
bool DeleteFileOrDefer(const std::wstring& path, bool allowDefer);
// The system directory; empty on failure.
[[nodiscard]]
std::wstring GetSystemDirectory();
bool IsWindowsVersionAtLeast(unsigned major, unsigned minor, unsigned servicePackMajor);
bool IsWindowsVistaOrLater(unsigned servicePackMajor);
// Replaces `path` by its expansion in the process environment; empty on failure.
void ExpandEnvironment(std::wstring& path);
// Replaces every occurrence left to right; inserted text is never searched again.
// ignoreCase compares towupper'ed units. An empty search changes nothing.
std::wstring ReplaceAll(const std::wstring& text, const std::wstring& search,
                        const std::wstring& replacement, bool ignoreCase);
// Unit-by-unit prefix and suffix tests (towlower'ed with ignoreCase); an empty part is
// always found, a text shorter than the part never.
bool StartsWith(const std::wstring& text, const std::wstring& part, bool ignoreCase);
bool EndsWith(const std::wstring& text, const std::wstring& part, bool ignoreCase);
// True when `path` lies inside the folder `folder`: the folder is a prefix (letter case
// ignored) that either ends with a backslash or is followed by one, so C:\Product holds
// C:\Product\a.exe but not C:\Product2\a.exe. An empty folder holds nothing.
bool IsInsideFolder(const std::wstring& path, const std::wstring& folder);
// A fully qualified path (drive letter or UNC) as Windows resolves it before opening:
// "." and ".." components resolved, forward slashes made backslashes. Lexical only, no
// file is touched. Any other text (relative, empty, unresolvable) is returned unchanged.
[[nodiscard]]
std::wstring NormalizeFullPath(const std::wstring& path);

}  // namespace Qn
