// Storage files and protected exports as they are read from disk. The first byte picks
// what the rest of the input is:
//   0  the bytes of a file. The harness sets the iteration count to one of the smallest
//      the range takes (1,000 to 1,003) or to one just outside it (zero stays zero), and
//      writes the header digest that the bytes' own header calls for, so that the
//      fuzzer's changes reach the checks behind the digest.
//   1  contents sealed into a file under the password "master", then read back
// Properties: a file parses or is "damaged file", always the latter for a count outside
// the range; a parsed file's key for a password is the file's or "wrong password"; what
// Build wrote parses, opens with its password and decrypts to the same contents, and one
// changed byte anywhere makes it damaged.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "standin/vault/cng_crypto.h"
#include "standin/vault/storage_container.h"
#include "standin/vault/vault_codes.h"

namespace {

using VaultStandin::ContainerKind;
using VaultStandin::SecretText;
using VaultStandin::StorageContainer;

// The header layout (storage_container.h): the count at 16, the digest of bytes 0..115
// at 116, the header ends at 148.
constexpr size_t kIterationsOffset = 16;
constexpr size_t kDigestOffset = 116;
constexpr size_t kHeaderSize = 148;
constexpr uint32_t kKindOffset = 12;

void ReadBack(const std::vector<uint8_t>& bytes, ContainerKind kind) {
  StorageContainer container;
  const QnVarnResult parsed = StorageContainer::Parse(bytes, kind, container);
  FUZZ_CHECK(parsed == VaultStandin::kSuccess || parsed == VaultStandin::kDamagedFile);
  if (parsed != VaultStandin::kSuccess) return;
  FUZZ_CHECK(StorageContainer::HasMagic(bytes));
  StorageContainer::Key key;
  const QnVarnResult derived = container.DeriveKey("master", key);
  FUZZ_CHECK(derived == VaultStandin::kSuccess || derived == VaultStandin::kWrongPassword);
  if (derived != VaultStandin::kSuccess) return;
  SecretText contents;
  const QnVarnResult opened = container.Decrypt(key, contents);
  FUZZ_CHECK(opened == VaultStandin::kSuccess || opened == VaultStandin::kDamagedFile);
}

// Counts just outside the range a file may carry.
constexpr uint32_t kOutOfRange[] = {1, StorageContainer::kMinIterations - 1,
                                    StorageContainer::kMaxIterations + 1, 0xFFFFFFFFu};
constexpr uint32_t kCountChoices = 8;

void FuzzFile(std::vector<uint8_t> bytes) {
  bool outOfRange = false;
  if (bytes.size() >= kIterationsOffset + 4) {
    uint32_t count = 0;
    std::memcpy(&count, bytes.data() + kIterationsOffset, 4);
    if (count != 0) {
      const uint32_t choice = count % kCountChoices;
      count = choice < 4 ? StorageContainer::kMinIterations + choice : kOutOfRange[choice - 4];
    }
    outOfRange = !StorageContainer::IsIterationCount(count);
    std::memcpy(bytes.data() + kIterationsOffset, &count, 4);
  }
  if (bytes.size() >= kHeaderSize) {
    std::vector<uint8_t> digest;
    FUZZ_CHECK(VaultStandin::CngCrypto::Sha256(bytes.data(), kDigestOffset, digest));
    std::memcpy(bytes.data() + kDigestOffset, digest.data(), digest.size());
  }
  const bool exportKind = bytes.size() > kKindOffset && bytes[kKindOffset] == 2;
  const ContainerKind kind = exportKind ? ContainerKind::kExport : ContainerKind::kStorage;
  if (outOfRange) {
    StorageContainer container;
    FUZZ_CHECK(StorageContainer::Parse(bytes, kind, container) == VaultStandin::kDamagedFile);
  }
  ReadBack(bytes, kind);
}

void FuzzSealed(const std::string& contents) {
  static StorageContainer::Key* const key = [] {
    auto* made = new StorageContainer::Key;
    FUZZ_CHECK(StorageContainer::NewKey("master", StorageContainer::kMinIterations, *made) ==
               VaultStandin::kSuccess);
    return made;
  }();
  std::vector<uint8_t> bytes;
  FUZZ_CHECK(StorageContainer::Build(ContainerKind::kStorage, *key,
                                     std::vector<uint8_t>(StorageContainer::kTransferKeySize, 3),
                                     SecretText(contents), bytes) == VaultStandin::kSuccess);
  StorageContainer container;
  FUZZ_CHECK(StorageContainer::Parse(bytes, ContainerKind::kStorage, container) ==
             VaultStandin::kSuccess);
  FUZZ_CHECK(StorageContainer::Parse(bytes, ContainerKind::kExport, container) ==
             VaultStandin::kDamagedFile);
  StorageContainer::Key again;
  FUZZ_CHECK(container.DeriveKey("master", again) == VaultStandin::kSuccess);
  FUZZ_CHECK(container.DeriveKey("Master", again) == VaultStandin::kWrongPassword);
  FUZZ_CHECK(container.DeriveKey("master", again) == VaultStandin::kSuccess);
  SecretText opened;
  FUZZ_CHECK(container.Decrypt(again, opened) == VaultStandin::kSuccess);
  FUZZ_CHECK(opened.get() == contents);

  // One changed byte, chosen by the contents, anywhere in the file.
  std::vector<uint8_t> damaged = bytes;
  damaged[contents.size() * 7919 % damaged.size()] ^= 0x01;
  StorageContainer other;
  const QnVarnResult result = StorageContainer::Parse(damaged, ContainerKind::kStorage, other);
  if (result == VaultStandin::kSuccess) {
    StorageContainer::Key otherKey;
    const QnVarnResult derived = other.DeriveKey("master", otherKey);
    if (derived == VaultStandin::kSuccess) {
      FUZZ_CHECK(other.Decrypt(otherKey, opened) == VaultStandin::kDamagedFile);
    } else {
      FUZZ_CHECK(derived == VaultStandin::kWrongPassword);
    }
  } else {
    FUZZ_CHECK(result == VaultStandin::kDamagedFile);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  if (data[0] % 2 == 0) {
    FuzzFile(std::vector<uint8_t>(data + 1, data + size));
  } else {
    FuzzSealed(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
  }
  return 0;
}
