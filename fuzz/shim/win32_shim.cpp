// The Win32 functions that windows.h (the native stand-in beside this file) declares.
#include <windows.h>

#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Carries out a small set of Win32 calls in one process with POSIX and the standard library:
// UTF-8/UTF-16 conversion, files in memory, clocks, and registry, environment and event calls that
// always fail. CreateFileW finds a path's MemoryFile in the table and returns a new OpenFile as
// the handle; reads and writes advance that handle's position, and CloseHandle frees it. One mutex
// covers the table, the contents and the positions. Failures leave a code in a per-thread variable
// for GetLastError, except in the registry calls, which return theirs directly.
thread_local DWORD t_lastError = 0;

// ---- UTF-8 <-> UTF-16, as CP_UTF8 without flags: malformed input becomes U+FFFD ------

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point at text[i]; advances i past it, or past the longest prefix of
// a well-formed sequence (at least one byte) when it is malformed.
char32_t DecodeUtf8(const unsigned char* text, size_t size, size_t& i) {
  // The lead is consumed before any check, so a caller's loop advances even on malformed input.
  const unsigned char lead = text[i++];
  if (lead < 0x80) return lead;
  size_t extra;
  char32_t value;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII; they and stray
  // continuation bytes end in the last branch.
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, value = lead & 0x0F;
    // After E0, a second byte below A0 would be overlong: E0 9F BF would spell U+07FF, which fits
    // in two bytes.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, value = lead & 0x07;
    // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would pass
    // U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kReplacement;
  }
  for (size_t k = 0; k < extra; ++k) {
    // The offending byte is not consumed and is decoded next as a lead: E2 82 41 gives one U+FFFD,
    // then "A".
    if (i >= size || text[i] < low || text[i] > high) return kReplacement;
    // Each byte adds six bits: for E2 82 AC, value goes 0x2, 0x82, 0x20AC.
    value = (value << 6) | (text[i++] & 0x3F);
    // The narrowed range applies to the second byte only.
    low = 0x80;
    high = 0xBF;
  }
  return value;
}

// Decodes one code point from UTF-16 units; a lone surrogate becomes U+FFFD.
char32_t DecodeUtf16(const wchar_t* text, size_t size, size_t& i) {
  // wchar_t is wider than a code unit here, so only the low 16 bits count.
  const char32_t unit = static_cast<char32_t>(text[i++]) & 0xFFFF;
  if (unit < 0xD800 || unit > 0xDFFF) return unit;
  if (unit >= 0xDC00 || i >= size) return kReplacement;
  const char32_t next = static_cast<char32_t>(text[i]) & 0xFFFF;
  // i stays on the unit after an unpaired high surrogate, so that unit is decoded on its own.
  if (next < 0xDC00 || next > 0xDFFF) return kReplacement;
  ++i;
  // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
  return 0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00);
}

// ---- files in memory -------------------------------------------------------------------

struct MemoryFile {
  std::vector<uint8_t> bytes;
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
};

struct OpenFile {
  // Shared with the table, so an open handle keeps its contents after the path is deleted or
  // replaced.
  std::shared_ptr<MemoryFile> file;
  bool write = false;
  size_t position = 0;
};

std::mutex g_filesLock;
std::map<std::wstring, std::shared_ptr<MemoryFile>> g_files;  // guarded by g_filesLock

// Only null and INVALID_HANDLE_VALUE are recognised as bad; any other value must be a handle from
// CreateFileW that is not yet closed.
OpenFile* AsOpen(HANDLE handle) {
  return handle == nullptr || handle == INVALID_HANDLE_VALUE ? nullptr
                                                             : static_cast<OpenFile*>(handle);
}

// FALSE is 0, so the conversion functions, which report failure as 0, can return this too.
BOOL Fail(DWORD error) {
  t_lastError = error;
  return FALSE;
}

}  // namespace

DWORD GetLastError() { return t_lastError; }
void SetLastError(DWORD error) { t_lastError = error; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int length, LPWSTR out,
                        int outLength) {
  if (codePage != CP_UTF8 || flags != 0 || text == nullptr || length == 0 || outLength < 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // A negative length means a terminated string, and the terminator is converted and counted: "ab"
  // with -1 gives 3.
  const size_t size = length < 0 ? std::strlen(text) + 1 : static_cast<size_t>(length);
  std::u16string units;
  for (size_t i = 0; i < size;) {
    const char32_t c = DecodeUtf8(bytes, size, i);
    // Beyond the 16-bit range a surrogate pair is needed: U+1F600 leaves 0xF600, split into D83D
    // and DE00.
    if (c >= 0x10000) {
      units += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      units += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      units += static_cast<char16_t>(c);
    }
  }
  // An output length of 0 asks for the required size, and out is not touched.
  if (outLength == 0) return static_cast<int>(units.size());
  if (units.size() > static_cast<size_t>(outLength)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  for (size_t i = 0; i < units.size(); ++i) out[i] = static_cast<wchar_t>(units[i]);
  return static_cast<int>(units.size());
}

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR text, int length, LPSTR out,
                        int outLength, LPCSTR defaultChar, LPBOOL usedDefault) {
  if (codePage != CP_UTF8 || flags != 0 || text == nullptr || length == 0 || outLength < 0 ||
      defaultChar != nullptr || usedDefault != nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  size_t size = 0;
  if (length < 0) {
    while (text[size] != 0) ++size;
    // The terminator is part of the converted text, as in MultiByteToWideChar.
    ++size;
  } else {
    size = static_cast<size_t>(length);
  }
  std::string bytes;
  for (size_t i = 0; i < size;) {
    const char32_t c = DecodeUtf16(text, size, i);
    if (c < 0x80) {
      bytes += static_cast<char>(c);
    } else if (c < 0x800) {
      bytes += static_cast<char>(0xC0 | (c >> 6));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      bytes += static_cast<char>(0xE0 | (c >> 12));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      bytes += static_cast<char>(0xF0 | (c >> 18));
      bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      bytes += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  if (outLength == 0) return static_cast<int>(bytes.size());
  // Checked before copying, so a buffer that is too small is left unchanged.
  if (bytes.size() > static_cast<size_t>(outLength)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD, HANDLE) {
  if (path == nullptr) {
    t_lastError = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  std::lock_guard lock(g_filesLock);
  auto& slot = g_files[path];
  if (disposition == OPEN_EXISTING) {
    if (!slot) {
      // The lookup above inserted an empty slot for the unknown path; a failed open must not leave
      // the name in the table.
      g_files.erase(path);
      t_lastError = ERROR_FILE_NOT_FOUND;
      return INVALID_HANDLE_VALUE;
    }
  } else if (disposition == CREATE_ALWAYS) {
    if (!slot) slot = std::make_shared<MemoryFile>();
    // Emptied in place rather than replaced, so handles already open on this path see the
    // truncation too.
    slot->bytes.clear();
  } else {
    t_lastError = ERROR_INVALID_PARAMETER;
    return INVALID_HANDLE_VALUE;
  }
  return new OpenFile{slot, (access & GENERIC_WRITE) != 0, 0};
}

BOOL ReadFile(HANDLE handle, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED) {
  OpenFile* open = AsOpen(handle);
  if (open == nullptr || read == nullptr) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard lock(g_filesLock);
  const auto& bytes = open->file->bytes;
  // Truncation through another handle can leave position past the end, where the subtraction would
  // wrap. With 10 bytes and position 8, a request for 5 yields 2; at the end the call succeeds
  // with 0.
  const size_t count = open->position >= bytes.size()
                           ? 0
                           : std::min<size_t>(size, bytes.size() - open->position);
  if (count != 0) std::memcpy(buffer, bytes.data() + open->position, count);
  open->position += count;
  *read = static_cast<DWORD>(count);
  return TRUE;
}

BOOL WriteFile(HANDLE handle, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED) {
  OpenFile* open = AsOpen(handle);
  if (open == nullptr || written == nullptr || !open->write) return Fail(ERROR_ACCESS_DENIED);
  std::lock_guard lock(g_filesLock);
  auto& bytes = open->file->bytes;
  // Only ever grows: 3 bytes written at position 2 of a 10-byte file leave its size at 10. A gap
  // before position is filled with zeros.
  if (bytes.size() < open->position + size) bytes.resize(open->position + size);
  if (size != 0) std::memcpy(bytes.data() + open->position, buffer, size);
  open->position += size;
  *written = size;
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE handle, PLARGE_INTEGER size) {
  OpenFile* open = AsOpen(handle);
  if (open == nullptr || size == nullptr) return Fail(ERROR_INVALID_HANDLE);
  std::lock_guard lock(g_filesLock);
  size->QuadPart = static_cast<LONGLONG>(open->file->bytes.size());
  return TRUE;
}

DWORD GetFileType(HANDLE handle) {
  return AsOpen(handle) != nullptr ? FILE_TYPE_DISK : FILE_TYPE_UNKNOWN;
}

BOOL FlushFileBuffers(HANDLE handle) { return AsOpen(handle) != nullptr ? TRUE : Fail(ERROR_INVALID_HANDLE); }

BOOL CloseHandle(HANDLE handle) {
  OpenFile* open = AsOpen(handle);
  if (open == nullptr) return Fail(ERROR_INVALID_HANDLE);
  // Frees the handle's state only; the file stays in the table while its path does.
  delete open;
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  std::lock_guard lock(g_filesLock);
  return g_files.erase(path) != 0 ? TRUE : Fail(ERROR_FILE_NOT_FOUND);
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  std::lock_guard lock(g_filesLock);
  auto source = g_files.find(from);
  if (source == g_files.end()) return Fail(ERROR_FILE_NOT_FOUND);
  auto target = g_files.find(to);
  if (target != g_files.end()) {
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0) return Fail(ERROR_FILE_EXISTS);
    if ((target->second->attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      return Fail(ERROR_ACCESS_DENIED);
    }
  }
  // Holds the file across the erase, which drops the table's own reference. Moving a path onto
  // itself with the replace flag therefore keeps the contents.
  auto file = source->second;
  g_files.erase(source);
  g_files[to] = std::move(file);
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR path) {
  std::lock_guard lock(g_filesLock);
  auto file = g_files.find(path);
  if (file == g_files.end()) {
    t_lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_FILE_ATTRIBUTES;
  }
  return file->second->attributes;
}

ULONGLONG GetTickCount64() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000 + static_cast<ULONGLONG>(now.tv_nsec) / 1000000;
}

void Sleep(DWORD milliseconds) { usleep(static_cast<useconds_t>(milliseconds) * 1000); }

DWORD GetCurrentThreadId() { return static_cast<DWORD>(gettid()); }

// The pseudo handle of the calling thread, as on Windows.
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

BOOL GetThreadTimes(HANDLE thread, LPFILETIME created, LPFILETIME exited, LPFILETIME kernel,
                    LPFILETIME user) {
  // The clock below measures only the calling thread, so no other thread can be answered for.
  if (thread != GetCurrentThread() || !created || !exited || !kernel || !user) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  timespec cpu{};
  // 1.5 s of CPU time becomes 15,000,000 units, split into two 32-bit halves.
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  // FILETIME counts 100 ns units; the thread's CPU time is reported as user time.
  const uint64_t units = static_cast<uint64_t>(cpu.tv_sec) * 10000000 +
                         static_cast<uint64_t>(cpu.tv_nsec) / 100;
  *created = *exited = *kernel = FILETIME{0, 0};
  *user = FILETIME{static_cast<DWORD>(units), static_cast<DWORD>(units >> 32)};
  return TRUE;
}

DWORD GetEnvironmentVariableW(LPCWSTR, LPWSTR, DWORD) {
  t_lastError = ERROR_ENVVAR_NOT_FOUND;
  return 0;
}

LSTATUS RegGetValueW(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID, LPDWORD) {
  return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
}

LSTATUS RegOpenKeyExW(HKEY, LPCWSTR, DWORD, DWORD, HKEY* result) {
  // Cleared so that a caller does not go on with a stale key after the failure.
  if (result != nullptr) *result = nullptr;
  return static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND);
}

LSTATUS RegCloseKey(HKEY) { return static_cast<LSTATUS>(ERROR_INVALID_HANDLE); }

LSTATUS RegNotifyChangeKeyValue(HKEY, BOOL, DWORD, HANDLE, BOOL) {
  return static_cast<LSTATUS>(ERROR_INVALID_HANDLE);
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL, BOOL, LPCWSTR) {
  t_lastError = ERROR_NOT_SUPPORTED;
  return nullptr;
}

DWORD WaitForSingleObject(HANDLE, DWORD) {
  // Fails at once, whatever the timeout.
  t_lastError = ERROR_INVALID_HANDLE;
  return WAIT_FAILED;
}
