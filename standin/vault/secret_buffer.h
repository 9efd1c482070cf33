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

// Copies `size` bytes with the string move instruction (rep movsb), which moves memory
// to memory without any architectural register in between: unlike the C runtime's
// vectorised memcpy (whose 16-byte register copies outlive the call in the register save
// area of an idle thread), it leaves the bytes nowhere but in the two buffers, at the
// speed of a memcpy. Elsewhere a byte loop through volatile pointers, which the compiler
// may neither vectorise nor drop.
inline void CopySecret(void* to, const void* from, size_t size) {
#if defined(__i386__) || defined(__x86_64__)
  asm volatile("rep movsb" : "+D"(to), "+S"(from), "+c"(size) : : "memory");
#else
  auto* out = static_cast<volatile uint8_t*>(to);
  const auto* in = static_cast<const volatile uint8_t*>(from);
  for (size_t i = 0; i < size; ++i) out[i] = in[i];
#endif
}

// Sets a string or vector to a copy of `size` bytes at `data`, with its old capacity
// wiped first and no temporary in between.
template <typename Container>
void AssignSecret(Container& container, const void* data, size_t size) {
  WipeMemory(container.data(), container.capacity() * sizeof(typename Container::value_type));
  container.clear();
  container.resize(size / sizeof(typename Container::value_type));
  CopySecret(container.data(), data, size);
}

// Zeroes the eight SSE registers. The C runtime's memcpy and memmove, which the C++
// library and the system's libraries call for any copy, move 16 bytes at a time through
// them, and whatever they hold when the thread next waits is kept in that thread's saved
// context for as long as it stays idle. Called where a call that handled secrets
// returns to its caller. (Written for SSE2 only here: the rest of the code is built
// without SSE, so the compiler never keeps a value of its own in these registers.)
__attribute__((target("sse2"), noinline)) inline void ClearVectorRegisters() {
#if defined(__i386__) || defined(__x86_64__)
  asm volatile(
      "pxor %%xmm0, %%xmm0\n\t"
      "pxor %%xmm1, %%xmm1\n\t"
      "pxor %%xmm2, %%xmm2\n\t"
      "pxor %%xmm3, %%xmm3\n\t"
      "pxor %%xmm4, %%xmm4\n\t"
      "pxor %%xmm5, %%xmm5\n\t"
      "pxor %%xmm6, %%xmm6\n\t"
      "pxor %%xmm7, %%xmm7"
      :
      :
      : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "memory");
#endif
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

  // A copy of `size` bytes at `data` made with CopySecret: no temporary, no register copy.
  static SecretBuffer CopyOf(const void* data, size_t size) {
    SecretBuffer buffer;
    AssignSecret(buffer.value_, data, size);
    return buffer;
  }
  template <typename View>
  static SecretBuffer CopyOf(const View& view) {
    return CopyOf(view.data(), view.size() * sizeof(*view.data()));
  }
  // Replaces the contents with a copy of `view` in place (the old capacity wiped first).
  template <typename View>
  void Assign(const View& view) {
    AssignSecret(value_, view.data(), view.size() * sizeof(*view.data()));
  }

  Container& get() { return value_; }
  const Container& get() const { return value_; }
  void Wipe() { WipeContainer(value_); }

 private:
  Container value_;
};

using SecretBytes = SecretBuffer<std::vector<uint8_t>>;
using SecretText = SecretBuffer<std::string>;

}  // namespace VaultStandin
