/*
 * Write and Flush both take the writers' mutex first and give up without it, so a context that has
 * not been initialized, or has no mutex, drops its lines. With the mutex held, Write has the
 * current file opened or rotated and then appends. Fullness is judged before a line is written, so
 * a file may pass the limit by part of its last line.
 */
#include "logging/file_context.h"

#include <utility>

#include "logging/logging_configuration.h"

namespace QnOrbLogging {
namespace {

constexpr DWORD kMutexWaitMs = 500;
constexpr size_t kMutexPathStart = 19;  // length of "Local\QnOrbLogging_"
// Older files kept beside the current one (indexes 1 and 2).
constexpr unsigned kOlderFilesKept = 2;

// Creates the writers' mutex, or opens it when it exists and may not be created by this
// process. Returns an empty handle when neither works.
Qn::UniqueHandle CreateWritersMutex(const wchar_t* name, bool elevated) {
  SecurityAttributes security;
  if (elevated && name != nullptr) security = SecurityAttributes(kPrivateLogDescriptor);
  Qn::UniqueHandle mutex(::CreateMutexW(security.get(), FALSE, name));
  // CreateMutexW asks for full access to an existing mutex, which its descriptor may refuse;
  // SYNCHRONIZE is enough to wait for it.
  if (!mutex && name != nullptr && ::GetLastError() == ERROR_ACCESS_DENIED) {
    mutex.reset(::OpenMutexW(SYNCHRONIZE, FALSE, name));
  }
  return mutex;
}

}  // namespace

FileContext::FileContext(std::unique_ptr<FileSystem::Path> path, const wchar_t* productNamespace,
                         const wchar_t* product, const wchar_t* component, int32_t defaultLevel,
                         uint32_t flags)
    : FileContextBase(std::move(path), productNamespace, product, component, flags),
      defaultLevel_(defaultLevel),
      file_(path_->NewFile()) {}

FileContext::~FileContext() {
  mutex_.reset();
  file_.reset();
}

bool FileContext::Initialize() {
  // Read before the base call, which returns false from the second call on and so ends this method
  // early.
  maxFileSize_ = ReadLogMaxFileSize(product_.c_str(), component_.c_str());
  if (!FileContextBase::Initialize()) return false;
  if (!filePath_.empty()) {
    if (HasOpenFlag(flags_, OpenFlag::kProcessLocalMutex)) {
      mutex_ = CreateWritersMutex(nullptr, elevated_);
    } else {
      const std::wstring name = GetMutexName(lowIntegrity_);
      mutex_ = CreateWritersMutex(name.c_str(), elevated_);
    }
  }
  return true;
}

Qn::UniqueMutexOwnership FileContext::AcquireMutex() {
  if (!mutex_) return {};
  // WAIT_ABANDONED grants ownership just as WAIT_OBJECT_0 does, so both must reach the owner
  // object below.
  const DWORD wait = ::WaitForSingleObject(mutex_.get(), kMutexWaitMs);
  if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return {};
  return Qn::UniqueMutexOwnership(mutex_.get());
}

void FileContext::Write(std::string_view line) {
  Qn::UniqueMutexOwnership owned = AcquireMutex();
  if (!owned) return;
  EnsureFileReady();
  file_->Write(line.data(), static_cast<uint32_t>(line.size()));
}

void FileContext::Flush() {
  Qn::UniqueMutexOwnership owned = AcquireMutex();
  if (!owned) return;
  file_->Flush();
}

int32_t FileContext::GetLogLevel() {
  return ReadLogLevel(product_.c_str(), component_.c_str(), defaultLevel_);
}

bool FileContext::IsDebugOutputEnabled() {
  return ReadDebugOutputLogging(product_.c_str(), component_.c_str());
}

bool FileContext::EnsureFileReady() {
  if (file_->IsOpen()) {
    // A handle whose file another process rotated away is at or above the limit, so it
    // is given up here as well and the current name is opened again.
    if (file_->SeekToEnd() < maxFileSize_) return true;
    file_->Close();
  }
  if (filePath_.empty()) return false;
  const std::wstring current = GetFileName(0);
  // With a limit of 50000, a handle at 50120 has just been closed. If another process rotated,
  // this name is now a smaller file and is used; if it still holds 50120 bytes, it is rotated
  // below.
  if (file_->Open(current.c_str(), Security()) && file_->IsNarrowText() &&
      file_->SeekToEnd() < maxFileSize_) {
    return true;
  }
  file_->Close();
  Rotate(kOlderFilesKept);
  // After a failed move this can be the old, full file, so the position goes to its end and the
  // line does not overwrite its start.
  if (file_->Open(current.c_str(), Security())) file_->SeekToEnd();
  return file_->IsOpen();
}

void FileContext::RemoveFile(const std::wstring& target) {
  const std::wstring moved = target + L"__delete_" + std::to_wstring(::GetTickCount64());
  if (path_->Move(target.c_str(), moved.c_str())) {
    path_->Remove(moved.c_str());
  } else {
    path_->Remove(target.c_str());
  }
}

std::wstring FileContext::GetMutexName(bool local) {
  std::wstring name = local ? L"Local\\QnOrbLogging_" : L"Global\\QnOrbLogging_";
  name += filePath_;
  // Index 19 is the first path character after the "Local\" prefix and the underscore before it
  // after the longer "Global\" one, so the prefix keeps its backslash. Object names allow no
  // further ones: "C:\Logs\app" becomes "C:_Logs_app".
  for (size_t i = kMutexPathStart; i < name.size(); ++i) {
    if (name[i] == L'\\') name[i] = L'_';
  }
  return name;
}

}  // namespace QnOrbLogging
