// TestSupport::WriteRefusingRegistry: a Win32Registry whose value writes into chosen keys
// fail with a chosen error, as they would in a key that refuses KEY_SET_VALUE, and leave
// those keys untouched. Every other operation, and every write into another key, goes to
// the real registry. Wine's registry does not enforce key permissions, so this is how a
// test meets an existing key that refuses a write.
//
// The five wide value writes are the ones answered here; their narrow twins reach them
// through the virtual table. A refused write reports its error as every operation does
// (the result, LastError() and `err`). Not shared between threads, like its base.
#pragma once

#include <string>
#include <vector>

#include "platform/win32_registry.h"

namespace TestSupport {

class WriteRefusingRegistry : public Qn::Win32Registry {
 public:
  // From the next write on, writes into `keyPath` (letter case ignored, as the registry
  // ignores it) fail with `error`.
  void RefuseWrites(std::wstring keyPath, Qn::RegistryError error);

  using Win32Registry::WriteBinary;
  using Win32Registry::WriteDword;
  using Win32Registry::WriteMultiString;
  using Win32Registry::WriteQword;
  using Win32Registry::WriteString;

  [[nodiscard]]
  bool WriteString(const std::wstring& keyPath, const std::wstring& valueName,
                   const std::wstring& value, Qn::RegistryError* err = nullptr) override;
  [[nodiscard]]
  bool WriteDword(const std::wstring& keyPath, const std::wstring& valueName, uint32_t value,
                  Qn::RegistryError* err = nullptr) override;
  [[nodiscard]]
  bool WriteQword(const std::wstring& keyPath, const std::wstring& valueName, uint64_t value,
                  Qn::RegistryError* err = nullptr) override;
  [[nodiscard]]
  bool WriteMultiString(const std::wstring& keyPath, const std::wstring& valueName,
                        const std::vector<std::wstring>& values,
                        Qn::RegistryError* err = nullptr) override;
  [[nodiscard]]
  bool WriteBinary(const std::wstring& keyPath, const std::wstring& valueName,
                   const std::vector<uint8_t>& data, Qn::RegistryError* err = nullptr) override;

 private:
  struct Refusal {
    std::wstring keyPath;
    Qn::RegistryError error;
  };
  // The refusal for `keyPath`, or null when writes into it go to the registry.
  const Refusal* RefusalFor(const std::wstring& keyPath) const;

  std::vector<Refusal> refusals_;
};

}  // namespace TestSupport
