#include "logging/file_context_base.h"

#include <utility>

#include "logging/logging_configuration.h"

namespace QnOrbLogging {
namespace {

// Namespaces whose logs live directly below "<root>\Quillon\Log" (exact, case-sensitive).
bool IsStandardNamespace(const std::wstring& name) {
  return name.empty() || name == L"default" || name == L"zolo_default" || name == L"mabret_default";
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
  const ProcessTokenTests tests = GetProcessTokenTests();
  ProcessKind kind = ProcessKind::kUser;
  elevated_ = tests.isElevatedAdministrator();
  if (elevated_) {
    securityAttributes_ = std::make_unique<SecurityAttributes>(
        HasOpenFlag(flags_, OpenFlag::kPrivateDescriptor) ? kPrivateLogDescriptor : kSharedLogDescriptor);
    kind = ProcessKind::kElevated;
  } else if (tests.isLowIntegrityProcess()) {
    lowIntegrity_ = true;
    kind = ProcessKind::kLowIntegrity;
  }
  initialized_ = true;
  return BuildPath(GetLogRootFolder(kind), elevated_);
}

void FileContextBase::Rotate(unsigned count) {
  path_->Remove(GetFileName(count).c_str());
  for (unsigned i = 1; i <= count; ++i) {
    const std::wstring older = GetFileName(count - i);
    if (path_->Exists(older.c_str())) path_->Move(older.c_str(), GetFileName(count - i + 1).c_str());
  }
}

bool FileContextBase::BuildPath(const std::wstring& root, bool elevated) {
  std::wstring folder = root + L"\\Quillon";
  if (IsStandardNamespace(productNamespace_)) {
    folder += L"\\Log\\" + product_;
  } else {
    folder += L"\\RB\\" + productNamespace_ + L"\\Log\\" + product_;
  }
  if (!path_->CreateDirectoryTree(folder.c_str(), root.size() + 1, Security())) {
    filePath_.clear();
    return false;
  }
  filePath_ = folder + L"\\" + component_;
  if (elevated && HasOpenFlag(flags_, OpenFlag::kUserSidInFileName)) filePath_ += L"." + GetCurrentUserSid();
  return true;
}

std::wstring FileContextBase::GetFileName(unsigned index) {
  if (index == 0) return filePath_ + L".log";
  return filePath_ + L"." + std::to_wstring(index) + L".log";
}

}  // namespace QnOrbLogging
