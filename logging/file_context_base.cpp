#include "logging/file_context_base.h"

#include <utility>

#include "logging/logging_configuration.h"

namespace QnOrbLogging {
namespace {

// The index of a log's current file; older ones are numbered after it.
constexpr unsigned kCurrentFileIndex = 0;

// Namespaces whose logs live directly below "<root>\Quillon\Log" (exact, case-sensitive).
bool IsStandardNamespace(const std::wstring& name) {
  return name.empty() || name == L"default" || name == L"zolo_default" || name == L"mabret_default";
}

// The kind of this process as the token tests answer; low integrity is asked only of a
// process that is not an elevated administrator.
ProcessKind CurrentProcessKind() {
  const ProcessTokenTests tests = GetProcessTokenTests();
  if (tests.isElevatedAdministrator()) return ProcessKind::kElevated;
  if (tests.isLowIntegrityProcess()) return ProcessKind::kLowIntegrity;
  return ProcessKind::kUser;
}

std::wstring LogFolder(const std::wstring& root, const std::wstring& productNamespace,
                       const std::wstring& product) {
  // With root "C:\R" and product "P", namespace "default" gives "C:\R\Quillon\Log\P", while
  // "Default" is not a standard name and gives "C:\R\Quillon\RB\Default\Log\P".
  std::wstring folder = root + L"\\Quillon";
  if (IsStandardNamespace(productNamespace)) {
    folder += L"\\Log\\" + product;
  } else {
    folder += L"\\RB\\" + productNamespace + L"\\Log\\" + product;
  }
  return folder;
}

// The file path without index and extension.
std::wstring LogFileStem(const std::wstring& folder, const std::wstring& component,
                         bool elevated, uint32_t flags) {
  std::wstring stem = folder + L"\\" + component;
  // The SID joins the stem, so it appears in the names of the rotated files too, and in the mutex
  // name that FileContext makes from the path.
  if (elevated && HasOpenFlag(flags, OpenFlag::kUserSidInFileName)) stem += L"." + GetCurrentUserSid();
  return stem;
}

std::wstring IndexedFileName(const std::wstring& stem, unsigned index) {
  if (index == kCurrentFileIndex) return stem + L".log";
  return stem + L"." + std::to_wstring(index) + L".log";
}

}  // namespace

FileContextBase::FileContextBase(std::unique_ptr<FileSystem::Path> path,
                                 const wchar_t* productNamespace, const wchar_t* product,
                                 const wchar_t* component, uint32_t flags)
    : path_(std::move(path)),
      productNamespace_(productNamespace ? productNamespace : L""),
      product_(product ? product : L""),
      component_(component ? component : L""),
      flags_(flags) {}

FileContextBase::~FileContextBase() = default;

bool FileContextBase::Initialize() {
  if (initialized_) return false;
  const ProcessKind kind = CurrentProcessKind();
  elevated_ = kind == ProcessKind::kElevated;
  lowIntegrity_ = kind == ProcessKind::kLowIntegrity;
  if (elevated_) {
    // Must exist before BuildPath runs, which passes it on for the folders it creates. For other
    // kinds of process it stays null.
    securityAttributes_ = std::make_unique<SecurityAttributes>(
        HasOpenFlag(flags_, OpenFlag::kPrivateDescriptor) ? kPrivateLogDescriptor : kSharedLogDescriptor);
  }
  initialized_ = true;
  return BuildPath(GetLogRootFolder(kind), elevated_);
}

void FileContextBase::Rotate(unsigned count) {
  // Goes from the oldest file down, so that each name is vacated before the next file moves into
  // it: for count 2, index 2 is deleted, 1 becomes 2, then 0 becomes 1. A missing index is
  // skipped.
  path_->Remove(GetFileName(count).c_str());
  for (unsigned i = 1; i <= count; ++i) {
    const std::wstring older = GetFileName(count - i);
    if (path_->Exists(older.c_str())) path_->Move(older.c_str(), GetFileName(count - i + 1).c_str());
  }
}

bool FileContextBase::BuildPath(const std::wstring& root, bool elevated) {
  const std::wstring folder = LogFolder(root, productNamespace_, product_);
  // For root "C:\R" (4 characters) the search starts at index 5, the first letter of "Quillon", so
  // the first folder handled is "C:\R\Quillon" and the root itself is not created.
  if (!path_->CreateDirectoryTree(folder.c_str(), root.size() + 1, Security())) {
    // FileContext creates no mutex for an empty path, which is how a failed set-up turns later
    // writes into no-ops.
    filePath_.clear();
    return false;
  }
  filePath_ = LogFileStem(folder, component_, elevated, flags_);
  return true;
}

std::wstring FileContextBase::GetFileName(unsigned index) { return IndexedFileName(filePath_, index); }

std::wstring GetLogFilePath(const wchar_t* productNamespace, const wchar_t* product,
                            const wchar_t* component, uint32_t flags) {
  const ProcessKind kind = CurrentProcessKind();
  const std::wstring root = GetLogRootFolder(kind);
  if (root.empty()) return {};
  const std::wstring folder =
      LogFolder(root, productNamespace ? productNamespace : L"", product ? product : L"");
  return IndexedFileName(
      LogFileStem(folder, component ? component : L"", kind == ProcessKind::kElevated, flags), kCurrentFileIndex);
}

}  // namespace QnOrbLogging
