// Win32Registry: short-lived typed access to one registry root in one view.
//
// Each operation opens the key it needs relative to the root (with the family's access
// mask OR the instance's access flags), does its work and closes the key again on every
// path; no handle is held between calls. Every operation reports its outcome twice: as
// its result and as a RegistryError, which it stores for LastError() and, when `err` is
// not null, writes to *err. Nothing here throws for a registry failure or writes a log
// line; only memory exhaustion raises std::bad_alloc.
//
// Only the wide (UTF-16) overloads touch the registry. Each narrow (UTF-8) overload
// converts its texts and calls the wide one through the virtual table, so an override
// of a wide operation also serves its narrow twin. Text that cannot be converted
// arrives as empty text.
//
// An instance is not shared between threads. A subclass may answer chosen operations
// itself (a test's registry that refuses writes into a key, say); it reports each
// outcome through Finish so that LastError() and `err` keep agreeing.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace Qn {

enum class RegistryError : uint32_t {
  kSuccess = 0,
  kNotFound = 1,  // key or value missing
  kWrongType = 2,  // the value has another registry type than the operation reads
  kFailed = 3,  // any other platform status
  kAccessDenied = 5,
  kInvalidArgument = 6,  // empty name or list element, unsplittable path, status 87
};

class Win32Registry {
 public:
  Win32Registry() = default;
  virtual ~Win32Registry();

  // Registry type of the value; 0 on failure (and for REG_NONE: LastError tells).
  [[nodiscard]]
  virtual DWORD GetValueType(const std::string& keyPath, const std::string& valueName,
                             RegistryError* err = nullptr);
  [[nodiscard]]
  virtual DWORD GetValueType(const std::wstring& keyPath, const std::wstring& valueName,
                             RegistryError* err = nullptr);

  // REG_SZ or REG_EXPAND_SZ (unexpanded). One terminating NUL is dropped; a value stored
  // without one keeps all its characters. The output is emptied on a failed read, and
  // left alone when the key cannot be opened (wide output only).
  [[nodiscard]]
  virtual bool ReadString(const std::string& keyPath, const std::string& valueName,
                          std::string& value, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool ReadString(const std::wstring& keyPath, const std::wstring& valueName,
                          std::string& value, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool ReadString(const std::string& keyPath, const std::string& valueName,
                          std::wstring& value, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool ReadString(const std::wstring& keyPath, const std::wstring& valueName,
                          std::wstring& value, RegistryError* err = nullptr);

  // Writes REG_SZ with its terminating NUL into an existing key (never creates it).
  [[nodiscard]]
  virtual bool WriteString(const std::string& keyPath, const std::string& valueName,
                           const std::string& value, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool WriteString(const std::wstring& keyPath, const std::wstring& valueName,
                           const std::string& value, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool WriteString(const std::string& keyPath, const std::string& valueName,
                           const std::wstring& value, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool WriteString(const std::wstring& keyPath, const std::wstring& valueName,
                           const std::wstring& value, RegistryError* err = nullptr);

  // A value of another type than REG_DWORD/REG_QWORD (or REG_NONE) gives WrongType,
  // whether or not it would have fitted.
  [[nodiscard]]
  virtual bool ReadDword(const std::string& keyPath, const std::string& valueName,
                         uint32_t& value, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool ReadDword(const std::wstring& keyPath, const std::wstring& valueName,
                         uint32_t& value, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool WriteDword(const std::string& keyPath, const std::string& valueName,
                          uint32_t value, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool WriteDword(const std::wstring& keyPath, const std::wstring& valueName,
                          uint32_t value, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool ReadQword(const std::string& keyPath, const std::string& valueName,
                         uint64_t& value, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool ReadQword(const std::wstring& keyPath, const std::wstring& valueName,
                         uint64_t& value, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool WriteQword(const std::string& keyPath, const std::string& valueName,
                          uint64_t value, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool WriteQword(const std::wstring& keyPath, const std::wstring& valueName,
                          uint64_t value, RegistryError* err = nullptr);

  // REG_MULTI_SZ. Reading stops at the first empty string. A zero-byte value leaves a
  // wide list as it was; the narrow list is always replaced (empty after a failure).
  // Writing refuses a list with an empty string; an empty list is written as two NULs.
  [[nodiscard]]
  virtual bool ReadMultiString(const std::string& keyPath, const std::string& valueName,
                               std::vector<std::string>& values, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool ReadMultiString(const std::wstring& keyPath, const std::wstring& valueName,
                               std::vector<std::wstring>& values, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool WriteMultiString(const std::string& keyPath, const std::string& valueName,
                                const std::vector<std::string>& values,
                                RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool WriteMultiString(const std::wstring& keyPath, const std::wstring& valueName,
                                const std::vector<std::wstring>& values,
                                RegistryError* err = nullptr);

  [[nodiscard]]
  virtual bool ReadBinary(const std::string& keyPath, const std::string& valueName,
                          std::vector<uint8_t>& data, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool ReadBinary(const std::wstring& keyPath, const std::wstring& valueName,
                          std::vector<uint8_t>& data, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool WriteBinary(const std::string& keyPath, const std::string& valueName,
                           const std::vector<uint8_t>& data, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool WriteBinary(const std::wstring& keyPath, const std::wstring& valueName,
                           const std::vector<uint8_t>& data, RegistryError* err = nullptr);

  [[nodiscard]]
  virtual bool DeleteValue(const std::string& keyPath, const std::string& valueName,
                           RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool DeleteValue(const std::wstring& keyPath, const std::wstring& valueName,
                           RegistryError* err = nullptr);

  [[nodiscard]]
  virtual bool KeyExists(const std::string& keyPath, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool KeyExists(const std::wstring& keyPath, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool KeyExists(const std::string& parentPath, const std::string& name,
                         RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool KeyExists(const std::wstring& parentPath, const std::wstring& name,
                         RegistryError* err = nullptr);

  // Creates parentPath\name (options 0 = REG_OPTION_NON_VOLATILE). An empty name gives
  // InvalidArgument without touching the registry.
  [[nodiscard]]
  virtual bool CreateKey(const std::string& parentPath, const std::string& name,
                         RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool CreateKey(const std::wstring& parentPath, const std::wstring& name,
                         RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool CreateKey(const std::string& parentPath, const std::string& name,
                         uint32_t options, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool CreateKey(const std::wstring& parentPath, const std::wstring& name,
                         uint32_t options, RegistryError* err = nullptr);

  // Deletes a key without sub-keys. The path form needs a backslash to split at.
  [[nodiscard]]
  virtual bool DeleteKey(const std::string& parentPath, const std::string& name,
                         RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool DeleteKey(const std::wstring& parentPath, const std::wstring& name,
                         RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool DeleteKey(const std::string& keyPath, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool DeleteKey(const std::wstring& keyPath, RegistryError* err = nullptr);

  // Creates every missing key of the path from the top down. The first component is
  // taken to exist: a path without a backslash succeeds without a registry call.
  [[nodiscard]]
  virtual bool CreateKeyPath(const std::string& keyPath, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool CreateKeyPath(const std::wstring& keyPath, RegistryError* err = nullptr);

  // Deletes parentPath\name with all its sub-keys and values.
  [[nodiscard]]
  virtual bool DeleteKeyTree(const std::string& parentPath, const std::string& name,
                             RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool DeleteKeyTree(const std::wstring& parentPath, const std::wstring& name,
                             RegistryError* err = nullptr);

  // Number of names; 0 on failure, with the caller's list left as it was.
  [[nodiscard]]
  virtual uint32_t EnumerateSubKeys(const std::string& keyPath, std::vector<std::string>& names,
                                    RegistryError* err = nullptr);
  [[nodiscard]]
  virtual uint32_t EnumerateSubKeys(const std::wstring& keyPath,
                                    std::vector<std::wstring>& names,
                                    RegistryError* err = nullptr);
  [[nodiscard]]
  virtual uint32_t EnumerateValueNames(const std::string& keyPath,
                                       std::vector<std::string>& names,
                                       RegistryError* err = nullptr);
  [[nodiscard]]
  virtual uint32_t EnumerateValueNames(const std::wstring& keyPath,
                                       std::vector<std::wstring>& names,
                                       RegistryError* err = nullptr);

  virtual void SetRootKey(HKEY rootKey);
  // OR-ed into every access mask; in practice KEY_WOW64_64KEY or KEY_WOW64_32KEY.
  virtual void SetAccessFlags(uint32_t accessFlags);
  virtual RegistryError LastError();

  // Any type; the data and its type. After a failed second read the buffer keeps its
  // new size.
  [[nodiscard]]
  virtual bool ReadValue(const std::string& keyPath, const std::string& valueName,
                         std::vector<uint8_t>& data, DWORD& type, RegistryError* err = nullptr);
  [[nodiscard]]
  virtual bool ReadValue(const std::wstring& keyPath, const std::wstring& valueName,
                         std::vector<uint8_t>& data, DWORD& type, RegistryError* err = nullptr);

  // The one mapping of a platform status: 2, 3 NotFound; 5 AccessDenied;
  // 87 InvalidArgument; other non-zero Failed.
  static RegistryError MapStatus(LONG status);

 protected:
  // Stores `error` as the last error and in *err; true for Success. A subclass that
  // answers an operation itself reports its outcome through it, as every operation does.
  bool Finish(RegistryError error, RegistryError* err);

 private:
  [[nodiscard]]
  LONG Open(const std::wstring& keyPath, REGSAM access, HKEY* key) const;
  // Two-step read into `data`: the type is checked against `requiredType` (0 = any).
  [[nodiscard]]
  bool ReadRaw(const std::wstring& keyPath, const std::wstring& valueName, REGSAM access,
               DWORD requiredType, std::vector<uint8_t>& data, DWORD& type, bool clearOnFailure,
               RegistryError* err);
  [[nodiscard]]
  bool WriteRaw(const std::wstring& keyPath, const std::wstring& valueName, DWORD type,
                const void* data, DWORD size, RegistryError* err);

  HKEY rootKey_ = HKEY_LOCAL_MACHINE;
  uint32_t accessFlags_ = 0;
  RegistryError lastError_ = RegistryError::kSuccess;
};

}  // namespace Qn
