// QnOrbLogging::FileContextBase: where one log lives and who may touch it.
//
// Decides once, at the first Initialize, the kind of process (elevated administrator,
// low integrity, ordinary user), the root folder for it, the folder chain below the root
// (created here) and the file path without extension. An elevated process gets an
// explicit security descriptor for every folder and file the context creates. A
// failed set-up leaves the context initialised with an empty file path; it is never
// retried. Rotation keeps at most the three files of indexes 0, 1 and 2.
//
// Not thread-safe: the front end serialises every call into a context.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "logging/file_system_path.h"
#include "logging/open_flag.h"
#include "logging/security_attributes.h"

namespace QnOrbLogging {

// Folders and files of an elevated process: SYSTEM and Administrators full access,
// authenticated users read and execute, inherited below.
inline constexpr char kSharedLogDescriptor[] = "D:(A;OICI;GA;;;SY)(A;OICI;GA;;;BA)(A;OICI;GRGX;;;AU)";
// With open flag 0x20, and always for the writers' mutex: SYSTEM and Administrators only.
inline constexpr char kPrivateLogDescriptor[] = "D:(A;;GA;;;SY)(A;;GA;;;BA)";

// The file of index 0 that a context with these names and flags writes when this process
// sets it up: the same kind of process, root folder and folder chain as Initialize
// chooses, computed without creating or opening anything. Empty when no root folder is
// found. Another process of another kind (elevated or not, low integrity) logs elsewhere.
std::wstring GetLogFilePath(const wchar_t* productNamespace, const wchar_t* product,
                            const wchar_t* component, uint32_t flags);

class FileContextBase {
 public:
  // Null strings count as empty.
  FileContextBase(std::unique_ptr<FileSystem::Path> path, const wchar_t* productNamespace,
                  const wchar_t* product, const wchar_t* component, uint32_t flags);
  FileContextBase(const FileContextBase&) = delete;
  FileContextBase& operator=(const FileContextBase&) = delete;
  virtual ~FileContextBase();

  // Sets the context up on the first call only; true when the folder chain exists and
  // the file path is set. Every later call returns false.
  [[nodiscard]]
  virtual bool Initialize();
  // Deletes the file of index `count` and shifts each lower index up by one.
  virtual void Rotate(unsigned count);
  // Creates the folder chain below `root` and sets the file path; false (and an empty
  // file path) when the chain cannot be created.
  [[nodiscard]]
  virtual bool BuildPath(const std::wstring& root, bool elevated);
  // Index 0: "<filePath>.log"; otherwise "<filePath>.<index>.log".
  virtual std::wstring GetFileName(unsigned index);

  const std::wstring& filePath() const { return filePath_; }
  bool elevated() const { return elevated_; }
  bool lowIntegrity() const { return lowIntegrity_; }

 protected:
  std::unique_ptr<FileSystem::Path> path_;
  std::wstring productNamespace_;
  std::wstring product_;
  std::wstring component_;
  uint32_t flags_;
  bool initialized_ = false;
  std::wstring filePath_;
  std::unique_ptr<SecurityAttributes> securityAttributes_;
  bool elevated_ = false;
  bool lowIntegrity_ = false;

  SECURITY_ATTRIBUTES* Security() { return securityAttributes_ ? securityAttributes_->get() : nullptr; }
};

}  // namespace QnOrbLogging
