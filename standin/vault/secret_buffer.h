// SecretBuffer: a byte or text container that overwrites its whole capacity with zeros
// before its memory goes back, on destruction, on Wipe and on assignment. Holders of
// passwords, keys and decrypted contents use it so that no secret outlives its use in
// the library's own memory.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace VaultStandin {

// Overwrites `size` bytes at `data` in a way the compiler may not drop.
inline void WipeMemory(void* data, size_t size) {
  if (data != nullptr && size != 0) SecureZeroMemory(data, size);
}

// Overwrites the whole capacity of a string or vector, then empties it.
template <typename Container>
void WipeContainer(Container& container) {
  WipeMemory(container.data(), container.capacity() * sizeof(typename Container::value_type));
  container.clear();
}

template <typename Container>
class SecretBuffer {
 public:
  SecretBuffer() = default;
  explicit SecretBuffer(Container value) : value_(std::move(value)) {}
  SecretBuffer(const SecretBuffer& other) : value_(other.value_) {}
  SecretBuffer(SecretBuffer&& other) noexcept : value_(std::move(other.value_)) {
    WipeContainer(other.value_);
  }
  SecretBuffer& operator=(SecretBuffer other) noexcept {
    WipeContainer(value_);
    value_.swap(other.value_);
    return *this;
  }
  ~SecretBuffer() { WipeContainer(value_); }

  Container& get() { return value_; }
  const Container& get() const { return value_; }
  void Wipe() { WipeContainer(value_); }

 private:
  Container value_;
};

using SecretBytes = SecretBuffer<std::vector<uint8_t>>;
using SecretText = SecretBuffer<std::string>;

}  // namespace VaultStandin
