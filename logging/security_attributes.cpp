/*
 * Turns a descriptor string into an owned security descriptor and moves it between objects;
 * attributes_ only borrows the pointer that descriptor_ owns, so the two change together.
 */
#include "logging/security_attributes.h"

#include <sddl.h>

#include <utility>

namespace QnOrbLogging {

// A failed conversion leaves both members at their null defaults.
SecurityAttributes::SecurityAttributes(const char* descriptorString) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::ConvertStringSecurityDescriptorToSecurityDescriptorA(descriptorString, SDDL_REVISION_1,
                                                             &descriptor, nullptr)) {
    descriptor_.reset(descriptor);
    attributes_.lpSecurityDescriptor = descriptor;
  }
}

SecurityAttributes::SecurityAttributes(SecurityAttributes&& other) noexcept
    : descriptor_(std::move(other.descriptor_)), attributes_(other.attributes_) {
  // The struct copy duplicated the raw pointer, which the source no longer owns.
  other.attributes_.lpSecurityDescriptor = nullptr;
}

SecurityAttributes& SecurityAttributes::operator=(SecurityAttributes&& other) noexcept {
  // Without this test a self-move would end by clearing the object's own descriptor pointer.
  if (this != &other) {
    descriptor_ = std::move(other.descriptor_);
    attributes_ = other.attributes_;
    other.attributes_.lpSecurityDescriptor = nullptr;
  }
  return *this;
}

}  // namespace QnOrbLogging
