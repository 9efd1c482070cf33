/*
 * Seals a short text into a string and opens it again with a key derived from the storage file
 * named by the path. Both directions start in TransferKey, which loads the container afresh and
 * keeps no state between calls. Seal then encrypts and packs the parts, and Open takes them apart
 * by their sizes, so the two must agree on label, associated data and layout.
 */
#include "standin/vault/qr_transfer.h"

#include <vector>

#include "platform/encoding.h"
#include "standin/vault/cng_crypto.h"
#include "standin/vault/storage_container.h"
#include "standin/vault/vault_codes.h"

namespace VaultStandin {
namespace {

constexpr std::string_view kKeyLabel = "QnVarn QR-code key";
// Authenticated but not sent along: changing a byte here makes strings sealed earlier fail to
// open.
const std::vector<uint8_t> kAad = {'Q', 'N', 'V', 'Q', 'R', '1'};

QnVarnResult TransferKey(const std::wstring& storagePath, SecretBytes& key) {
  StorageContainer container;
  if (const QnVarnResult loaded =
          StorageContainer::Load(storagePath, ContainerKind::kStorage, container)) {
    return loaded;
  }
  return CngCrypto::HmacSha256(container.transferKey(), kKeyLabel, key) ? kSuccess
                                                                        : kCryptoFailure;
}

}  // namespace

QnVarnResult QrTransfer::Seal(const std::wstring& storagePath, std::string_view data,
                              std::string& qrCode) {
  // Counts bytes: 4096 pass, 4097 are refused before the file is read.
  if (data.size() > kMaxData) return kBadArgument;
  SecretBytes key;
  if (const QnVarnResult derived = TransferKey(storagePath, key)) return derived;
  const std::vector<uint8_t> nonce = CngCrypto::RandomBytes(CngCrypto::kNonceSize);
  const SecretBytes plain = SecretBytes::CopyOf(data.data(), data.size());
  std::vector<uint8_t> cipher;
  std::vector<uint8_t> tag;
  // The nonce size is tested first, so a failed random draw never reaches the cipher.
  if (nonce.size() != CngCrypto::kNonceSize ||
      !CngCrypto::Seal(key, nonce, kAad, plain, cipher, tag)) {
    return kCryptoFailure;
  }
  std::vector<uint8_t> packed = nonce;
  packed.insert(packed.end(), cipher.begin(), cipher.end());
  packed.insert(packed.end(), tag.begin(), tag.end());
  qrCode = std::string(kPrefix) + Qn::Base64Encode(packed.data(), packed.size());
  return kSuccess;
}

QnVarnResult QrTransfer::Open(const std::wstring& storagePath, std::string_view qrCode,
                              SecretText& data) {
  // Clears old contents first, so a failed call leaves no earlier data behind.
  data.Wipe();
  SecretBytes key;
  if (const QnVarnResult derived = TransferKey(storagePath, key)) return derived;
  if (!qrCode.starts_with(kPrefix)) return kDamagedFile;
  qrCode.remove_prefix(std::string_view(kPrefix).size());
  const std::vector<uint8_t> packed = Qn::Base64Decode(qrCode);
  // Guards the subtraction below, which is unsigned and would wrap. A size equal to the sum is
  // allowed and means empty data.
  if (packed.size() < CngCrypto::kNonceSize + CngCrypto::kTagSize) return kDamagedFile;
  const std::vector<uint8_t> nonce(packed.begin(), packed.begin() + CngCrypto::kNonceSize);
  const size_t cipherSize = packed.size() - CngCrypto::kNonceSize - CngCrypto::kTagSize;
  SecretBytes plain;
  if (!CngCrypto::Open(key, nonce, kAad, packed.data() + CngCrypto::kNonceSize, cipherSize,
                       packed.data() + CngCrypto::kNonceSize + cipherSize, plain)) {
    return kDamagedFile;
  }
  data.Assign(plain.get());
  return kSuccess;
}

}  // namespace VaultStandin
