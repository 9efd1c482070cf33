#include "standin/vault/atomic_file.h"

#include <windows.h>

#include "base/unique_resource.h"
#include "standin/vault/failure_switch.h"
#include "standin/vault/vault_codes.h"

namespace VaultStandin {

QnVarnResult AtomicFile::Read(const std::wstring& path, std::vector<uint8_t>& bytes) {
  bytes.clear();
  Qn::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) {
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? kNotFound
                                                                          : kFileError;
  }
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

QnVarnResult AtomicFile::Write(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  const std::wstring temporary = path + L".new";
  {
    Qn::UniqueHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return kFileError;
    size_t done = 0;
    while (done < bytes.size()) {
      DWORD written = 0;
      if (!WriteFile(file.get(), bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                     &written, nullptr) ||
          written == 0) {
        file.reset();
        DeleteFileW(temporary.c_str());
        return kFileError;
      }
      done += written;
    }
    if (!FlushFileBuffers(file.get())) {
      file.reset();
      DeleteFileW(temporary.c_str());
      return kFileError;
    }
  }
  if (const QnVarnResult forced = FailureSwitch::Check(FailureSwitch::kReplaceStorageFile)) {
    return forced;
  }
  if (!MoveFileExW(temporary.c_str(), path.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temporary.c_str());
    return kFileError;
  }
  return kSuccess;
}

}  // namespace VaultStandin
