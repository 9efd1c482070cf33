#include "tests/support/write_refusing_registry.h"

#include <wchar.h>

#include <utility>

namespace TestSupport {

void WriteRefusingRegistry::RefuseWrites(std::wstring keyPath, Qn::RegistryError error) {
  refusals_.push_back({std::move(keyPath), error});
}

const WriteRefusingRegistry::Refusal* WriteRefusingRegistry::RefusalFor(
    const std::wstring& keyPath) const {
  for (const Refusal& refusal : refusals_) {
    if (_wcsicmp(refusal.keyPath.c_str(), keyPath.c_str()) == 0) return &refusal;
  }
  return nullptr;
}

bool WriteRefusingRegistry::WriteString(const std::wstring& keyPath,
                                        const std::wstring& valueName,
                                        const std::wstring& value, Qn::RegistryError* err) {
  if (const Refusal* refusal = RefusalFor(keyPath)) return Finish(refusal->error, err);
  return Win32Registry::WriteString(keyPath, valueName, value, err);
}

bool WriteRefusingRegistry::WriteDword(const std::wstring& keyPath,
                                       const std::wstring& valueName, uint32_t value,
                                       Qn::RegistryError* err) {
  if (const Refusal* refusal = RefusalFor(keyPath)) return Finish(refusal->error, err);
  return Win32Registry::WriteDword(keyPath, valueName, value, err);
}

bool WriteRefusingRegistry::WriteQword(const std::wstring& keyPath,
                                       const std::wstring& valueName, uint64_t value,
                                       Qn::RegistryError* err) {
  if (const Refusal* refusal = RefusalFor(keyPath)) return Finish(refusal->error, err);
  return Win32Registry::WriteQword(keyPath, valueName, value, err);
}

bool WriteRefusingRegistry::WriteMultiString(const std::wstring& keyPath,
                                             const std::wstring& valueName,
                                             const std::vector<std::wstring>& values,
                                             Qn::RegistryError* err) {
  if (const Refusal* refusal = RefusalFor(keyPath)) return Finish(refusal->error, err);
  return Win32Registry::WriteMultiString(keyPath, valueName, values, err);
}

bool WriteRefusingRegistry::WriteBinary(const std::wstring& keyPath,
                                        const std::wstring& valueName,
                                        const std::vector<uint8_t>& data,
                                        Qn::RegistryError* err) {
  if (const Refusal* refusal = RefusalFor(keyPath)) return Finish(refusal->error, err);
  return Win32Registry::WriteBinary(keyPath, valueName, data, err);
}

}  // namespace TestSupport
