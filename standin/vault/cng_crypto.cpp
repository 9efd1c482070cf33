/*
 * Hashes, derives keys, draws random bytes and runs AES-GCM through Windows BCrypt. SHA-256 and
 * HMAC share Digest, and PBKDF2 borrows Sha256 to shorten a long password. Sealing and opening
 * take one path: OpenGcm sets the chaining mode, ImportGcmKey makes the key, GcmInfo ties nonce,
 * additional data and tag together, and a single BCrypt call does the work. Nothing is kept
 * between calls; handles sit in local owners, so their order of declaration decides their order of
 * destruction.
 */
#include "standin/vault/cng_crypto.h"

#include <windows.h>

#include <bcrypt.h>

#include <limits>

#include "base/unique_resource.h"

namespace VaultStandin {
namespace {

bool Succeeded(NTSTATUS status) { return status >= 0; }

// BCrypt takes lengths as ULONG, which is 32 bits even in a 64-bit process. Without this test a
// size of 4 GiB + 5 would be cast to 5 and only five bytes processed.
bool FitsUlong(size_t size) { return size <= std::numeric_limits<ULONG>::max(); }

Qn::UniqueBCryptAlgorithm OpenAlgorithm(const wchar_t* name, ULONG flags) {
  Qn::UniqueBCryptAlgorithm algorithm;
  if (!Succeeded(BCryptOpenAlgorithmProvider(algorithm.put(), name, nullptr, flags))) {
    // A failed open yields no provider to close, hence release here, while OpenGcm uses reset on a
    // provider that did open.
    algorithm.release();
  }
  return algorithm;
}

// One hash or HMAC over `data`. The hash object lives in a buffer of ours, wiped once
// the hash is destroyed: it holds the key and the last block of the hashed bytes.
bool Digest(const wchar_t* name, ULONG flags, const std::vector<uint8_t>* key, const void* data,
            size_t size, std::vector<uint8_t>& out) {
  // Cleared before the key is read, so `key` and `out` must be different vectors.
  out.clear();
  if (!FitsUlong(size)) return false;
  auto algorithm = OpenAlgorithm(name, flags);
  if (!algorithm) return false;
  DWORD objectSize = 0;
  ULONG got = 0;
  if (!Succeeded(BCryptGetProperty(algorithm.get(), BCRYPT_OBJECT_LENGTH,
                                   reinterpret_cast<PUCHAR>(&objectSize), sizeof(objectSize), &got,
                                   0))) {
    return false;
  }
  // Declared before the hash, so that the hash is destroyed before its memory is wiped.
  SecretBytes object{std::vector<uint8_t>(objectSize)};
  Qn::UniqueBCryptHash hash;
  auto* secret = key != nullptr ? const_cast<uint8_t*>(key->data()) : nullptr;
  const ULONG secretSize = key != nullptr ? static_cast<ULONG>(key->size()) : 0;
  if (!Succeeded(BCryptCreateHash(algorithm.get(), hash.put(), object.get().data(), objectSize,
                                  secret, secretSize, 0))) {
    hash.release();
    return false;
  }
  // Empty input skips this call, so `data` may then be null; finishing at once gives the digest of
  // the empty message.
  if (size != 0 && !Succeeded(BCryptHashData(hash.get(),
                                             static_cast<PUCHAR>(const_cast<void*>(data)),
                                             static_cast<ULONG>(size), 0))) {
    return false;
  }
  // BCryptFinishHash wants a buffer of exactly the hash length, which is 32 bytes for both SHA-256
  // and HMAC-SHA256.
  out.resize(CngCrypto::kDigestSize);
  if (!Succeeded(BCryptFinishHash(hash.get(), out.data(), static_cast<ULONG>(out.size()), 0))) {
    WipeContainer(out);
    return false;
  }
  return true;
}

Qn::UniqueBCryptKey ImportGcmKey(const Qn::UniqueBCryptAlgorithm& algorithm,
                                 const SecretBytes& key) {
  Qn::UniqueBCryptKey handle;
  // AES itself would also accept 16 or 24 bytes, so this check is what holds the cipher to
  // AES-256. The caller sees an empty handle for a wrong size as for a BCrypt failure.
  if (key.get().size() != CngCrypto::kKeySize) return handle;
  if (!Succeeded(BCryptGenerateSymmetricKey(algorithm.get(), handle.put(), nullptr, 0,
                                            const_cast<uint8_t*>(key.get().data()),
                                            static_cast<ULONG>(key.get().size()), 0))) {
    handle.release();
  }
  return handle;
}

// The mode is set on the provider before any key is made, because a key takes its chaining mode
// from the provider. The property length is in bytes and counts the terminator: 15 wide characters
// and a null make 32.
Qn::UniqueBCryptAlgorithm OpenGcm() {
  auto algorithm = OpenAlgorithm(BCRYPT_AES_ALGORITHM, 0);
  if (!algorithm) return algorithm;
  const auto* mode = reinterpret_cast<const UCHAR*>(BCRYPT_CHAIN_MODE_GCM);
  if (!Succeeded(BCryptSetProperty(algorithm.get(), BCRYPT_CHAINING_MODE,
                                   const_cast<PUCHAR>(mode), sizeof(BCRYPT_CHAIN_MODE_GCM), 0))) {
    algorithm.reset();
  }
  return algorithm;
}

// The result only points at the nonce, the additional data and the tag, so all three must outlive
// the BCrypt call. Encryption writes through `tag`; decryption reads the expected value from it.
BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO GcmInfo(const std::vector<uint8_t>& nonce,
                                              const std::vector<uint8_t>& aad, uint8_t* tag) {
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = const_cast<uint8_t*>(nonce.data());
  info.cbNonce = static_cast<ULONG>(nonce.size());
  info.pbAuthData = aad.empty() ? nullptr : const_cast<uint8_t*>(aad.data());
  info.cbAuthData = static_cast<ULONG>(aad.size());
  info.pbTag = tag;
  info.cbTag = CngCrypto::kTagSize;
  return info;
}

}  // namespace

bool CngCrypto::RandomBytes(void* buffer, size_t size) {
  if (!FitsUlong(size)) return false;
  if (size == 0) return true;
  return Succeeded(BCryptGenRandom(nullptr, static_cast<PUCHAR>(buffer), static_cast<ULONG>(size),
                                   BCRYPT_USE_SYSTEM_PREFERRED_RNG));
}

std::vector<uint8_t> CngCrypto::RandomBytes(size_t size) {
  std::vector<uint8_t> bytes(size);
  // An empty vector signals failure, so a caller asking for a nonzero size must check the length
  // before using the bytes.
  if (!RandomBytes(bytes.data(), bytes.size())) bytes.clear();
  return bytes;
}

bool CngCrypto::Sha256(const void* data, size_t size, std::vector<uint8_t>& digest) {
  return Digest(BCRYPT_SHA256_ALGORITHM, 0, nullptr, data, size, digest);
}

bool CngCrypto::HmacSha256(const std::vector<uint8_t>& key, std::string_view message,
                           SecretBytes& mac) {
  // Wiped before the key is read, so `key` must not be the vector inside `mac`.
  mac.Wipe();
  return Digest(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG, &key, message.data(),
                message.size(), mac.get());
}

bool CngCrypto::Pbkdf2Sha256(std::string_view password, const std::vector<uint8_t>& salt,
                             uint32_t iterations, SecretBytes& derived) {
  derived.Wipe();
  if (!FitsUlong(password.size()) || iterations == 0) return false;
  // HMAC replaces a key longer than its block by the key's digest. Doing that once here
  // gives the same derived key, and keeps the system's PBKDF2 from hashing the whole
  // password again in each of its 2 x `iterations` HMAC set-ups.
  SecretBytes digest;
  if (password.size() > kHmacBlockSize) {
    if (!Sha256(password.data(), password.size(), digest.get())) return false;
    password = std::string_view(reinterpret_cast<const char*>(digest.get().data()),
                                digest.get().size());
  }
  auto algorithm = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM, BCRYPT_ALG_HANDLE_HMAC_FLAG);
  if (!algorithm) return false;
  // 32 bytes is one SHA-256 output, so PBKDF2 computes a single block and runs the iterations
  // once.
  derived.get().resize(kKeySize);
  if (!Succeeded(BCryptDeriveKeyPBKDF2(
          algorithm.get(), reinterpret_cast<PUCHAR>(const_cast<char*>(password.data())),
          static_cast<ULONG>(password.size()), const_cast<uint8_t*>(salt.data()),
          static_cast<ULONG>(salt.size()), iterations, derived.get().data(),
          static_cast<ULONG>(derived.get().size()), 0))) {
    derived.Wipe();
    return false;
  }
  return true;
}

bool CngCrypto::Seal(const SecretBytes& key, const std::vector<uint8_t>& nonce,
                     const std::vector<uint8_t>& aad, const SecretBytes& plain,
                     std::vector<uint8_t>& cipher, std::vector<uint8_t>& tag) {
  tag.assign(kTagSize, 0);
  // GCM adds no padding, so the cipher text is as long as the plain text; the 16 bytes of tag are
  // kept apart.
  cipher.resize(plain.get().size());
  if (!SealInto(key, nonce, aad, plain.get().data(), plain.get().size(), cipher.data(),
                tag.data())) {
    cipher.clear();
    return false;
  }
  return true;
}

// The nonce comes from the caller and must not be used twice under one key, since GCM loses both
// secrecy and authenticity then. It travels in `info`, which is why the IV arguments of
// BCryptEncrypt are null and 0.
bool CngCrypto::SealInto(const SecretBytes& key, const std::vector<uint8_t>& nonce,
                         const std::vector<uint8_t>& aad, const uint8_t* plain, size_t size,
                         uint8_t* cipher, uint8_t* tag) {
  if (nonce.size() != kNonceSize || !FitsUlong(size)) return false;
  auto algorithm = OpenGcm();
  if (!algorithm) return false;
  auto handle = ImportGcmKey(algorithm, key);
  if (!handle) return false;
  auto info = GcmInfo(nonce, aad, tag);
  ULONG written = 0;
  return Succeeded(BCryptEncrypt(handle.get(), const_cast<uint8_t*>(plain),
                                 static_cast<ULONG>(size), &info, nullptr, 0, cipher,
                                 static_cast<ULONG>(size), &written, 0)) &&
         written == size;
}

bool CngCrypto::Open(const SecretBytes& key, const std::vector<uint8_t>& nonce,
                     const std::vector<uint8_t>& aad, const uint8_t* cipher, size_t cipherSize,
                     const uint8_t* tag, SecretBytes& plain) {
  // Wiped first, so `cipher` must not point into `plain`.
  plain.Wipe();
  if (nonce.size() != kNonceSize || !FitsUlong(cipherSize)) return false;
  auto algorithm = OpenGcm();
  if (!algorithm) return false;
  auto handle = ImportGcmKey(algorithm, key);
  if (!handle) return false;
  // The info structure wants a writable pointer, so the tag is copied; `tag` must have kTagSize
  // readable bytes.
  std::vector<uint8_t> tagCopy(tag, tag + kTagSize);
  auto info = GcmInfo(nonce, aad, tagCopy.data());
  plain.get().resize(cipherSize);
  ULONG written = 0;
  if (!Succeeded(BCryptDecrypt(handle.get(), const_cast<uint8_t*>(cipher),
                               static_cast<ULONG>(cipherSize), &info, nullptr, 0,
                               plain.get().data(), static_cast<ULONG>(plain.get().size()),
                               &written, 0)) ||
      written != cipherSize) {
    // On a tag mismatch the buffer may already hold decrypted but unauthenticated bytes, which
    // must not reach the caller.
    plain.Wipe();
    return false;
  }
  return true;
}

bool CngCrypto::SameSecret(std::string_view given, std::string_view stored) {
  const volatile char* a = given.data();
  const volatile char* b = stored.data();
  // The lengths need a flag of their own: "ab" against "ab" plus a null byte would otherwise
  // match, because missing characters of `given` are read as '\0' below.
  unsigned difference = given.size() == stored.size() ? 0u : 1u;
  for (size_t i = 0; i < stored.size(); ++i) {
    const char mine = i < given.size() ? a[i] : '\0';
    difference |= static_cast<unsigned char>(mine ^ b[i]);
  }
  return difference == 0;
}

bool CngCrypto::ConstantTimeEqual(const uint8_t* a, const uint8_t* b, size_t size) {
  // Differing bits are gathered with OR, so a later equal byte cannot cancel an earlier
  // difference. A size of 0 compares equal.
  uint8_t difference = 0;
  for (size_t i = 0; i < size; ++i) difference |= static_cast<uint8_t>(a[i] ^ b[i]);
  return difference == 0;
}

}  // namespace VaultStandin
