// CngCrypto: the few primitives of Windows CNG that the vault stand-in uses, with
// results as values: random bytes from the OS, SHA-256, HMAC-SHA256, PBKDF2-SHA256 and
// AES-256-GCM. Every function is safe to call from several threads at once; each
// opens the providers it needs for the call only. A function that fails leaves its
// out value empty and answers false.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "standin/vault/secret_buffer.h"

namespace VaultStandin {

class CngCrypto {
 public:
  static constexpr size_t kKeySize = 32;
  static constexpr size_t kNonceSize = 12;
  static constexpr size_t kTagSize = 16;
  static constexpr size_t kDigestSize = 32;
  // SHA-256's block: HMAC-SHA256 hashes a longer key down to kDigestSize first.
  static constexpr size_t kHmacBlockSize = 64;

  static bool RandomBytes(void* buffer, size_t size);
  static std::vector<uint8_t> RandomBytes(size_t size);

  static bool Sha256(const void* data, size_t size, std::vector<uint8_t>& digest);
  static bool HmacSha256(const std::vector<uint8_t>& key, std::string_view message,
                         SecretBytes& mac);
  static bool Pbkdf2Sha256(std::string_view password, const std::vector<uint8_t>& salt,
                           uint32_t iterations, SecretBytes& derived);

  // AES-256-GCM with a 12-byte nonce and a 16-byte tag; `aad` is authenticated but not
  // encrypted. Open answers false when the tag does not match.
  static bool Seal(const SecretBytes& key, const std::vector<uint8_t>& nonce,
                   const std::vector<uint8_t>& aad, const SecretBytes& plain,
                   std::vector<uint8_t>& cipher, std::vector<uint8_t>& tag);
  // The same in place of the caller's: `size` bytes at `plain` sealed into `cipher` (room
  // for `size` bytes) and `tag` (room for kTagSize), without a copy of either.
  static bool SealInto(const SecretBytes& key, const std::vector<uint8_t>& nonce,
                       const std::vector<uint8_t>& aad, const uint8_t* plain, size_t size,
                       uint8_t* cipher, uint8_t* tag);
  static bool Open(const SecretBytes& key, const std::vector<uint8_t>& nonce,
                   const std::vector<uint8_t>& aad, const uint8_t* cipher, size_t cipherSize,
                   const uint8_t* tag, SecretBytes& plain);

  // Compares without an early exit, so the time taken says nothing about where two
  // secrets first differ.
  static bool ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t size);
  // Whether `given` equals `stored`, in a time that depends on the length of `stored`
  // only, and with no copy or digest of either made on the way.
  static bool SameSecret(std::string_view given, std::string_view stored);
};

}  // namespace VaultStandin
