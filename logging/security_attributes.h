// SecurityAttributes: SECURITY_ATTRIBUTES (not inheritable) that own a security
// descriptor made from a descriptor string (SDDL). Move-only; the descriptor is freed
// with the object. valid() is false when the string could not be converted, and get()
// then gives null, which callers pass on as "default security".
#pragma once

#include <windows.h>

#include "base/unique_resource.h"

namespace QnOrbLogging {

class SecurityAttributes {
 public:
  SecurityAttributes() = default;
  explicit SecurityAttributes(const char* descriptorString);
  SecurityAttributes(SecurityAttributes&& other) noexcept;
  SecurityAttributes& operator=(SecurityAttributes&& other) noexcept;
  SecurityAttributes(const SecurityAttributes&) = delete;
  SecurityAttributes& operator=(const SecurityAttributes&) = delete;
  ~SecurityAttributes() = default;

  bool valid() const { return descriptor_.valid(); }
  SECURITY_ATTRIBUTES* get() { return valid() ? &attributes_ : nullptr; }

 private:
  Qn::UniqueLocalMemory descriptor_;
  SECURITY_ATTRIBUTES attributes_{sizeof(SECURITY_ATTRIBUTES), nullptr, FALSE};
};

}  // namespace QnOrbLogging
