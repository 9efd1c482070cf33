// SecretBuffer: bytes of a secret in plain text (a decoded master password, sync code or
// setting value). Its storage is overwritten with zeros over its whole length when it is
// wiped, on destruction and on move-assignment, so no copy of the secret is left in
// freed memory. It never reallocates behind the caller's back: it is sized once.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace Qn::Varn {

class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(size_t size) : bytes_(size + 1, 0) { bytes_.back() = 0; }
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  SecretBuffer(SecretBuffer&& other) noexcept : bytes_(std::move(other.bytes_)) {}
  SecretBuffer& operator=(SecretBuffer&& other) noexcept {
    if (this != &other) {
      Wipe();
      bytes_ = std::move(other.bytes_);
    }
    return *this;
  }
  ~SecretBuffer() { Wipe(); }

  // The plain bytes, followed by a zero terminator that is not counted.
  uint8_t* data() { return bytes_.empty() ? nullptr : bytes_.data(); }
  const char* c_str() const {
    return bytes_.empty() ? "" : reinterpret_cast<const char*>(bytes_.data());
  }
  size_t size() const { return bytes_.empty() ? 0 : bytes_.size() - 1; }
  bool empty() const { return size() == 0; }
  std::string_view view() const { return {c_str(), size()}; }
  // True when a zero byte lies inside the secret. The vault library takes secrets as
  // zero-terminated texts, so such a secret would reach it cut short ("ab\0cd" as "ab").
  bool HoldsNul() const {
    const std::string_view bytes = view();
    return bytes.find('\0') != std::string_view::npos;
  }

  // Overwrites every byte, the terminator included, with zeros; the size stays.
  void Wipe() {
    if (!bytes_.empty()) SecureZeroMemory(bytes_.data(), bytes_.size());
  }

 private:
  std::vector<uint8_t> bytes_;
};

// A decoded password the vault can take: not empty (text that is not valid Base64 decodes
// to nothing) and without a zero byte inside.
inline bool IsUsablePassword(const SecretBuffer& password) {
  return !password.empty() && !password.HoldsNul();
}

}  // namespace Qn::Varn
