#include "standin/vault/export_target.h"

#include <windows.h>

#include <winternl.h>

#include <atomic>
#include <cstring>

#include "standin/vault/atomic_file.h"
#include "standin/vault/cng_crypto.h"
#include "standin/vault/failure_switch.h"
#include "standin/vault/transfer_path.h"
#include "standin/vault/vault_codes.h"

namespace VaultStandin {
namespace {

// How long the rename waits for readers of the old export to let go before it fails.
constexpr ULONGLONG kReplaceWaitMs = 2000;
// Random bytes in a temporary file's name: no earlier file can have it.
constexpr size_t kTemporaryNameBytes = 8;

std::atomic<ExportTarget::CheckedHook> g_checkedHook{nullptr};
std::atomic<void*> g_checkedHookContext{nullptr};

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

// Opens `name` inside `folder` (no path is resolved but the one name), the way
// NtCreateFile does; the Win32 error on failure.
DWORD OpenInFolder(HANDLE folder, const std::wstring& name, ACCESS_MASK access,
                   ULONG disposition, Qn::UniqueHandle& file) {
  UNICODE_STRING unicodeName{};
  unicodeName.Buffer = const_cast<PWSTR>(name.c_str());
  unicodeName.Length = static_cast<USHORT>(name.size() * sizeof(wchar_t));
  unicodeName.MaximumLength = unicodeName.Length;
  OBJECT_ATTRIBUTES attributes{};
  InitializeObjectAttributes(&attributes, &unicodeName, OBJ_CASE_INSENSITIVE, folder, nullptr);
  IO_STATUS_BLOCK io{};
  HANDLE handle = nullptr;
  const NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &attributes, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposition,
                   FILE_SYNCHRONOUS_IO_NONALERT | FILE_NON_DIRECTORY_FILE, nullptr, 0);
  if (!NT_SUCCESS(status)) return RtlNtStatusToDosError(status);
  file.reset(handle);
  return ERROR_SUCCESS;
}

bool IsDiskFile(HANDLE file, bool directory) {
  BY_HANDLE_FILE_INFORMATION info{};
  return GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) &&
         ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == directory;
}

// "<name>.<16 hexadecimal digits>.new", or "" when no random bytes came.
std::wstring TemporaryName(const std::wstring& name) {
  static const wchar_t kHex[] = L"0123456789abcdef";
  const std::vector<uint8_t> random = CngCrypto::RandomBytes(kTemporaryNameBytes);
  if (random.size() != kTemporaryNameBytes) return std::wstring();
  std::wstring temporary = name + L".";
  for (uint8_t byte : random) {
    temporary.push_back(kHex[byte >> 4]);
    temporary.push_back(kHex[byte & 0xF]);
  }
  return temporary + L".new";
}

// Renames `file` to `name` inside `folder`, replacing what is there.
DWORD RenameInFolder(HANDLE file, HANDLE folder, const std::wstring& name) {
  const size_t nameBytes = name.size() * sizeof(wchar_t);
  std::vector<uint8_t> buffer(offsetof(FILE_RENAME_INFORMATION, FileName) + nameBytes +
                              sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
  info->ReplaceIfExists = TRUE;
  info->RootDirectory = folder;
  info->FileNameLength = static_cast<ULONG>(nameBytes);
  std::memcpy(info->FileName, name.data(), nameBytes);
  IO_STATUS_BLOCK io{};
  const NTSTATUS status = NtSetInformationFile(file, &io, info, static_cast<ULONG>(buffer.size()),
                                               FileRenameInformation);
  return NT_SUCCESS(status) ? ERROR_SUCCESS : RtlNtStatusToDosError(status);
}

// Removes the file behind `file` (one of ours) through its handle.
void DeleteThrough(HANDLE file) {
  FILE_DISPOSITION_INFO disposition{};
  disposition.DeleteFile = TRUE;
  SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition));
}

}  // namespace

void ExportTarget::SetCheckedHookForTest(CheckedHook hook, void* context) {
  g_checkedHookContext = context;
  g_checkedHook = hook;
}

QnVarnResult ExportTarget::Open(const std::wstring& path, const std::wstring& storagePath,
                                ExportTarget& target) {
  if (!TransferPath::NamesLocalFile(path)) return kBadArgument;
  size_t split = path.size();
  while (split > 0 && !IsSeparator(path[split - 1])) --split;
  std::wstring name = path.substr(split);
  // Win32 drops trailing dots and spaces from a name; a name opened in a folder keeps them,
  // so such a name would make another file than the one the path names.
  if (name.empty() || name.back() == L'.' || name.back() == L' ') return kBadArgument;
  const std::wstring folderPath = path.substr(0, split);
  Qn::UniqueHandle folder(CreateFileW(folderPath.c_str(),
                                      FILE_LIST_DIRECTORY | FILE_ADD_FILE | FILE_TRAVERSE |
                                          SYNCHRONIZE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!folder) return kFileError;
  if (!IsDiskFile(folder.get(), true)) return kBadArgument;
  Qn::UniqueHandle existing;
  const DWORD opened =
      OpenInFolder(folder.get(), name, FILE_READ_DATA | FILE_READ_ATTRIBUTES, FILE_OPEN, existing);
  if (opened == ERROR_SUCCESS) {
    if (!IsDiskFile(existing.get(), false) || TransferPath::IsFileAt(existing.get(), storagePath) ||
        TransferPath::HoldsStorage(existing.get())) {
      return kBadArgument;
    }
  } else if (opened != ERROR_FILE_NOT_FOUND) {
    return kFileError;  // a folder, or a file that cannot be read, is not replaced
  }
  target.folder_ = std::move(folder);
  target.name_ = std::move(name);
  return kSuccess;
}

QnVarnResult ExportTarget::Replace(const std::vector<uint8_t>& bytes) {
  if (const CheckedHook hook = g_checkedHook) hook(g_checkedHookContext);
  if (!folder_) return kFileError;
  const std::wstring temporaryName = TemporaryName(name_);
  if (temporaryName.empty()) return kCryptoFailure;
  Qn::UniqueHandle temporary;
  if (OpenInFolder(folder_.get(), temporaryName, GENERIC_WRITE | DELETE, FILE_CREATE,
                   temporary) != ERROR_SUCCESS) {
    return kFileError;
  }
  if (!AtomicFile::WriteAndFlush(temporary.get(), bytes)) {
    DeleteThrough(temporary.get());
    return kFileError;
  }
  // As if the process had died here: the temporary file stays.
  if (const QnVarnResult forced = FailureSwitch::Check(FailureSwitch::kReplaceStorageFile)) {
    return forced;
  }
  // A reader that holds the old export makes the rename fail with a sharing error until it
  // lets go, which is a matter of a read.
  const ULONGLONG deadline = GetTickCount64() + kReplaceWaitMs;
  while (true) {
    const DWORD error = RenameInFolder(temporary.get(), folder_.get(), name_);
    if (error == ERROR_SUCCESS) return kSuccess;
    if ((error != ERROR_ACCESS_DENIED && error != ERROR_SHARING_VIOLATION) ||
        GetTickCount64() >= deadline) {
      DeleteThrough(temporary.get());
      return kFileError;
    }
    Sleep(1);
  }
}

}  // namespace VaultStandin
