#include "standin/vault/storage_container.h"

#include <cstring>

#include "standin/vault/atomic_file.h"
#include "standin/vault/cng_crypto.h"
#include "standin/vault/vault_codes.h"

namespace VaultStandin {
namespace {

constexpr char kMagic[8] = {'Q', 'N', 'V', 'A', 'R', 'N', 'S', 'T'};
// Each offset is the one before plus that field's size, for example 36 + 32 = 68 for the transfer
// key after the verifier. Only the reading side uses these numbers; Build appends the fields in
// the same order, so a change to the layout has to be made in both places.
constexpr size_t kVersionOffset = 8;
constexpr size_t kKindOffset = 12;
constexpr size_t kIterationsOffset = 16;
constexpr size_t kSaltOffset = 20;
constexpr size_t kVerifierOffset = 36;
constexpr size_t kTransferKeyOffset = 68;
constexpr size_t kNonceOffset = 100;
constexpr size_t kLengthOffset = 112;
constexpr size_t kDigestOffset = 116;
constexpr size_t kHeaderSize = 148;

// Two labels give two unrelated values from one derived key, so the verifier, which stands
// readable in the header, does not disclose the contents key. Changing the first label makes the
// right password answer kWrongPassword on existing files; changing the second makes their contents
// fail the tag.
constexpr std::string_view kVerifierLabel = "QnVarn password check";
constexpr std::string_view kContentsLabel = "QnVarn storage key";

// The caller must have checked that four bytes exist at the offset. Each byte is widened before
// its shift, since a byte of 0x80 or more shifted by 24 would not fit a signed int. Bytes 01 02 00
// 00 give 513.
uint32_t ReadU32(const std::vector<uint8_t>& bytes, size_t offset) {
  return static_cast<uint32_t>(bytes[offset]) | static_cast<uint32_t>(bytes[offset + 1]) << 8 |
         static_cast<uint32_t>(bytes[offset + 2]) << 16 |
         static_cast<uint32_t>(bytes[offset + 3]) << 24;
}

void AppendU32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<uint8_t>(value >> shift));
}

std::vector<uint8_t> Slice(const std::vector<uint8_t>& bytes, size_t offset, size_t size) {
  return std::vector<uint8_t>(bytes.begin() + static_cast<ptrdiff_t>(offset),
                              bytes.begin() + static_cast<ptrdiff_t>(offset + size));
}

// The contents key and verifier of `password` for a given salt and count.
QnVarnResult Derive(std::string_view password, uint32_t iterations,
                    const std::vector<uint8_t>& salt, StorageContainer::Key& key) {
  SecretBytes master;
  SecretBytes verifier;
  // The chain stops at the first failure, so no HMAC is computed from a master key that was not
  // derived. The count, salt and verifier are put into the key only when all three steps
  // succeeded.
  if (!CngCrypto::Pbkdf2Sha256(password, salt, iterations, master) ||
      !CngCrypto::HmacSha256(master.get(), kVerifierLabel, verifier) ||
      !CngCrypto::HmacSha256(master.get(), kContentsLabel, key.contents)) {
    return kCryptoFailure;
  }
  key.iterations = iterations;
  key.salt = salt;
  key.verifier = verifier.get();
  return kSuccess;
}

}  // namespace

QnVarnResult StorageContainer::NewKey(std::string_view password, uint32_t iterations, Key& key) {
  const std::vector<uint8_t> salt = CngCrypto::RandomBytes(kSaltSize);
  // A result of any other length counts as a failed random source.
  if (salt.size() != kSaltSize) return kCryptoFailure;
  return Derive(password, iterations, salt, key);
}

bool StorageContainer::HasMagic(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= sizeof(kMagic) && std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) == 0;
}

bool StorageContainer::BeginsAs(const std::vector<uint8_t>& bytes, ContainerKind kind) {
  // Ties the public kKindEnd to the private layout (12 + 4 = 16), because TransferPath reads just
  // that many bytes from a file before asking. The version is not looked at here, so a file of
  // another version is still recognised.
  static_assert(kKindEnd == kKindOffset + 4);
  return bytes.size() >= kKindEnd && HasMagic(bytes) &&
         ReadU32(bytes, kKindOffset) == static_cast<uint32_t>(kind);
}

QnVarnResult StorageContainer::Parse(std::vector<uint8_t> bytes, ContainerKind kind,
                                     StorageContainer& container) {
  if (bytes.size() < kHeaderSize + CngCrypto::kTagSize ||
      std::memcmp(bytes.data(), kMagic, sizeof(kMagic)) != 0 ||
      ReadU32(bytes, kVersionOffset) != kVersion ||
      ReadU32(bytes, kKindOffset) != static_cast<uint32_t>(kind) ||
      !IsIterationCount(ReadU32(bytes, kIterationsOffset))) {
    return kDamagedFile;
  }
  const uint32_t contentsSize = ReadU32(bytes, kLengthOffset);
  if (bytes.size() - kHeaderSize - CngCrypto::kTagSize != contentsSize) return kDamagedFile;
  std::vector<uint8_t> digest;
  if (!CngCrypto::Sha256(bytes.data(), kDigestOffset, digest)) return kCryptoFailure;
  if (!CngCrypto::ConstantTimeEqual(digest.data(), bytes.data() + kDigestOffset,
                                    CngCrypto::kDigestSize)) {
    return kDamagedFile;
  }
  container.iterations_ = ReadU32(bytes, kIterationsOffset);
  container.salt_ = Slice(bytes, kSaltOffset, kSaltSize);
  container.verifier_ = Slice(bytes, kVerifierOffset, CngCrypto::kDigestSize);
  container.transferKey_ = Slice(bytes, kTransferKeyOffset, kTransferKeySize);
  container.nonce_ = Slice(bytes, kNonceOffset, CngCrypto::kNonceSize);
  container.contentsSize_ = contentsSize;
  container.bytes_ = std::move(bytes);
  return kSuccess;
}

QnVarnResult StorageContainer::Load(const std::wstring& path, ContainerKind kind,
                                    StorageContainer& container) {
  std::vector<uint8_t> bytes;
  // kSuccess is 0, so the branch is taken for failure codes only.
  if (const QnVarnResult read = AtomicFile::Read(path, bytes)) return read;
  return Parse(std::move(bytes), kind, container);
}

QnVarnResult StorageContainer::DeriveKey(std::string_view password, Key& key) const {
  if (const QnVarnResult derived = Derive(password, iterations_, salt_, key)) return derived;
  // On a mismatch the contents key made from the wrong password is wiped, while the count, salt
  // and verifier stay in the key.
  if (!CngCrypto::ConstantTimeEqual(key.verifier.data(), verifier_.data(),
                                    CngCrypto::kDigestSize)) {
    key.contents.Wipe();
    return kWrongPassword;
  }
  return kSuccess;
}

QnVarnResult StorageContainer::Decrypt(const Key& key, SecretText& contents) const {
  // The whole header, digest included, is the associated data, exactly as Build sealed it; one
  // differing byte makes Open fail. The output is assigned only after the tag was accepted.
  const std::vector<uint8_t> aad = Slice(bytes_, 0, kHeaderSize);
  SecretBytes plain;
  if (!CngCrypto::Open(key.contents, nonce_, aad, bytes_.data() + kHeaderSize, contentsSize_,
                       bytes_.data() + kHeaderSize + contentsSize_, plain)) {
    return kDamagedFile;
  }
  contents.Assign(plain.get());
  return kSuccess;
}

QnVarnResult StorageContainer::Build(ContainerKind kind, const Key& key,
                                     const std::vector<uint8_t>& transferKey,
                                     const SecretText& contents, std::vector<uint8_t>& bytes) {
  if (!IsIterationCount(key.iterations) || transferKey.size() != kTransferKeySize ||
      key.salt.size() != kSaltSize ||
      key.verifier.size() != CngCrypto::kDigestSize ||
      contents.get().size() > AtomicFile::kMaxSize) {
    return kBadArgument;
  }
  const std::vector<uint8_t> nonce = CngCrypto::RandomBytes(CngCrypto::kNonceSize);
  if (nonce.size() != CngCrypto::kNonceSize) return kCryptoFailure;
  bytes.assign(kMagic, kMagic + sizeof(kMagic));
  AppendU32(bytes, kVersion);
  AppendU32(bytes, static_cast<uint32_t>(kind));
  AppendU32(bytes, key.iterations);
  bytes.insert(bytes.end(), key.salt.begin(), key.salt.end());
  bytes.insert(bytes.end(), key.verifier.begin(), key.verifier.end());
  bytes.insert(bytes.end(), transferKey.begin(), transferKey.end());
  bytes.insert(bytes.end(), nonce.begin(), nonce.end());
  AppendU32(bytes, static_cast<uint32_t>(contents.get().size()));
  std::vector<uint8_t> digest;
  if (!CngCrypto::Sha256(bytes.data(), bytes.size(), digest)) return kCryptoFailure;
  bytes.insert(bytes.end(), digest.begin(), digest.end());
  // Sealed straight from the contents into the file's bytes: no copy of the plain text
  // to wipe, none of the cipher text to move.
  const std::vector<uint8_t> header = bytes;
  const size_t size = contents.get().size();
  bytes.resize(header.size() + size + CngCrypto::kTagSize);
  if (!CngCrypto::SealInto(key.contents, nonce, header,
                           reinterpret_cast<const uint8_t*>(contents.get().data()), size,
                           bytes.data() + header.size(), bytes.data() + header.size() + size)) {
    bytes.clear();
    return kCryptoFailure;
  }
  return kSuccess;
}

}  // namespace VaultStandin
