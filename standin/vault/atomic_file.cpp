#include "standin/vault/atomic_file.h"

#include <windows.h>

#include "base/unique_resource.h"
#include "standin/vault/failure_switch.h"
#include "standin/vault/vault_codes.h"

namespace VaultStandin {

namespace {

// How long a write waits for readers of the target to let go before it fails.
constexpr ULONGLONG kReplaceWaitMs = 2000;

}  // namespace

QnVarnResult AtomicFile::Read(const std::wstring& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  // Sharing delete lets a writer's replace go ahead while this read holds the old file;
  // without it the open can also fail for the moment the replace takes.
  Qn::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kNotFound
                                                                          : kFileError;
  }
  if (GetFileType(file.get()) != FILE_TYPE_DISK) return kBadArgument;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file.get(), &size)) return kFileError;
  if (static_cast<uint64_t>(size.QuadPart) > kMaxSize) return kDamagedFile;
  bytes.resize(static_cast<size_t>(size.QuadPart));
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &read,
                  nullptr) ||
        read == 0) {
      bytes.clear();
      return kFileError;
    }
    done += read;
  }
  return kSuccess;
}

bool AtomicFile::WriteAndFlush(HANDLE file, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(file, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr) ||
        written == 0) {
      return false;
    }
    done += written;
  }
  return FlushFileBuffers(file) != FALSE;
}

QnVarnResult AtomicFile::Write(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  const std::wstring temporary = path + L".new";
  {
    Qn::UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return kFileError;
    if (!WriteAndFlush(file.get(), bytes)) {
      file.reset();
      DeleteFileW(temporary.c_str());
      return kFileError;
    }
  }
  if (const QnVarnResult forced = FailureSwitch::Check(FailureSwitch::kReplaceStorageFile)) {
    return forced;
  }
  // A reader that holds the target (a validity check, a QR-code call: they take no
  // storage lock) makes the replace fail with a sharing error until it lets go, which is
  // a matter of a read; a read-only target never lets go.
  const ULONGLONG deadline = GetTickCount64() + kReplaceWaitMs;
  while (!MoveFileExW(temporary.c_str(), path.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(path.c_str());
    const bool readOnly =
        attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) || readOnly ||
        GetTickCount64() >= deadline) {
      DeleteFileW(temporary.c_str());
      return kFileError;
    }
    Sleep(1);
  }
  return kSuccess;
}

}  // namespace VaultStandin
