// StorageContainer: the file format of the vault stand-in, shared by storage files and
// protected exports. A file is a header in the clear followed by the contents sealed
// with AES-256-GCM:
//
//   offset size  field
//        0    8  magic "QNVARNST"
//        8    4  format version, 1
//       12    4  kind: 1 storage, 2 protected export
//       16    4  PBKDF2-SHA256 iteration count
//       20   16  salt
//       36   32  password verifier: HMAC-SHA256(derived key, "QnVarn password check")
//       68   32  transfer key (random per file; protects QR-code strings, not the contents)
//      100   12  nonce, fresh for every write
//      112    4  length N of the sealed contents
//      116   32  SHA-256 of bytes 0..115
//      148    N  contents, encrypted with HMAC-SHA256(derived key, "QnVarn storage key")
//    148+N   16  GCM tag; the associated data is bytes 0..147
//
// All numbers are little-endian. The master password is never stored: the derived key
// comes from PBKDF2-SHA256(password, salt, count). The verifier tells a wrong password
// (kWrongPassword) from a damaged file: the header digest covers every header byte and
// the tag every other byte, so any change to a file gives kDamagedFile.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "product/qn_varnlib_32.h"
#include "standin/vault/secret_buffer.h"

namespace VaultStandin {

enum class ContainerKind : uint32_t { kStorage = 1, kExport = 2 };

class StorageContainer {
 public:
  static constexpr uint32_t kVersion = 1;
  // The PBKDF2 iteration counts a file may carry. The header digest has no key, so anyone
  // who can write a file can set any count and recompute it: a count outside this range is
  // damage, refused before any key derivation (4294967295 would run for about 100 minutes
  // under the storage's locks), and none below the floor is ever written.
  static constexpr uint32_t kMinIterations = 1000;
  static constexpr uint32_t kMaxIterations = 10000000;
  static constexpr bool IsIterationCount(uint32_t count) {
    return count >= kMinIterations && count <= kMaxIterations;
  }
  static constexpr size_t kSaltSize = 16;
  static constexpr size_t kTransferKeySize = 32;

  // What a password gives for one salt and count: the contents key and the verifier.
  struct Key {
    uint32_t iterations = 0;
    std::vector<uint8_t> salt;
    std::vector<uint8_t> verifier;
    SecretBytes contents;
  };

  // A key for `password` with a fresh random salt.
  static QnVarnResult NewKey(std::string_view password, uint32_t iterations, Key& key);

  // Checks structure, version, kind, iteration count (IsIterationCount) and header
  // digest; kDamagedFile when any fails.
  static QnVarnResult Parse(std::vector<uint8_t> bytes, ContainerKind kind,
                            StorageContainer& container);
  // Bytes of the header up to and including the kind: enough for BeginsAs.
  static constexpr size_t kKindEnd = 16;

  // Whether `bytes` begin like a file of this format (of any kind or state).
  static bool HasMagic(const std::vector<uint8_t>& bytes);
  // Whether `bytes` begin like a file of this format and of `kind` (whatever follows).
  static bool BeginsAs(const std::vector<uint8_t>& bytes, ContainerKind kind);
  // Reads the file at `path` and parses it (kNotFound when there is none).
  static QnVarnResult Load(const std::wstring& path, ContainerKind kind,
                           StorageContainer& container);

  // The key of this file for `password`; kWrongPassword when it is not the file's.
  QnVarnResult DeriveKey(std::string_view password, Key& key) const;
  // The contents; kDamagedFile when they fail authentication under `key`.
  QnVarnResult Decrypt(const Key& key, SecretText& contents) const;

  // A complete file of `kind` holding `contents` sealed under `key`, with a fresh nonce;
  // kBadArgument for a key whose count is not IsIterationCount.
  static QnVarnResult Build(ContainerKind kind, const Key& key,
                            const std::vector<uint8_t>& transferKey, const SecretText& contents,
                            std::vector<uint8_t>& bytes);

  const std::vector<uint8_t>& transferKey() const { return transferKey_; }

 private:
  std::vector<uint8_t> bytes_;
  uint32_t iterations_ = 0;
  std::vector<uint8_t> salt_;
  std::vector<uint8_t> verifier_;
  std::vector<uint8_t> transferKey_;
  std::vector<uint8_t> nonce_;
  uint32_t contentsSize_ = 0;
};

}  // namespace VaultStandin
