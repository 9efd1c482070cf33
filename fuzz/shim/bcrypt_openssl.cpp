// The CNG calls of bcrypt.h (the native stand-in beside this file), carried out with
// OpenSSL's libcrypto. Handles are heap objects of this file; the answers and the checks
// on sizes follow CNG's, so the callers' failure paths run as they do on Windows.
#include <bcrypt.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <atomic>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

namespace {

// An algorithm handle carries one Kind, and the later calls test it to decide whether they apply.
// Hashing runs from open through create, any number of data calls and finish to destroy; the
// message is only gathered until finish, which computes the digest in one libcrypto call. AES
// needs the chaining mode set on the algorithm before a key is generated, and both cipher
// directions then meet in Gcm. Hash and key objects hold their own copies of the secrets, so the
// algorithm may be closed before them. The only changing state shared between handles is the
// counter behind BCryptGenRandom.
enum class Kind { kSha256, kHmacSha256, kAes, kAesGcm };

// The kind is not fixed at opening: BCryptSetProperty moves it from kAes to kAesGcm in place.
struct Algorithm {
  Kind kind;
};

// One running hash. The whole message stays in data until BCryptFinishHash, and key matters only
// when hmac is set.
struct Hash {
  bool hmac;
  std::vector<uint8_t> key;
  std::vector<uint8_t> data;
};

// An AES-256 key; BCryptGenerateSymmetricKey admits 32 bytes only, which Gcm relies on when it
// hands the bare pointer to EVP.
struct Key {
  std::vector<uint8_t> secret;
};

// What BCRYPT_OBJECT_LENGTH reports for a hash; the state itself lives in Hash.
constexpr ULONG kHashObjectLength = 256;

// Zeroes before clearing, because clear() only sets the size to 0 and would leave the old bytes in
// the vector's storage.
void Wipe(std::vector<uint8_t>& bytes) {
  SecureZeroMemory(bytes.data(), bytes.size());
  bytes.clear();
}

// GCM through EVP; `encrypt` selects the direction. The tag is written (encrypting) or
// checked (decrypting) at info.pbTag.
NTSTATUS Gcm(bool encrypt, Key* key, PUCHAR input, ULONG inputSize, void* paddingInfo,
             PUCHAR output, ULONG outputSize, ULONG* written) {
  auto* info = static_cast<BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO*>(paddingInfo);
  // The cbSize test catches a structure that BCRYPT_INIT_AUTH_MODE_INFO has not set up. The nonce
  // must be 12 bytes and the tag 12 to 16; empty input and empty associated data are both
  // accepted.
  if (key == nullptr || info == nullptr || written == nullptr ||
      info->cbSize != sizeof(*info) || info->pbNonce == nullptr || info->cbNonce != 12 ||
      info->pbTag == nullptr || info->cbTag < 12 || info->cbTag > 16 ||
      (info->cbAuthData != 0 && info->pbAuthData == nullptr) ||
      (inputSize != 0 && input == nullptr)) {
    return STATUS_INVALID_PARAMETER;
  }
  *written = 0;
  // GCM output is as long as its input, so 20 bytes need room for 20; the tag goes to info.pbTag
  // and takes no space here.
  if (outputSize < inputSize) return STATUS_BUFFER_TOO_SMALL;
  EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
  if (context == nullptr) return STATUS_NOT_SUPPORTED;
  // This answer stands if any step of the chain below fails before the final call.
  NTSTATUS status = STATUS_INVALID_PARAMETER;
  int length = 0;
  int last = 0;
  // The order matters: the cipher is chosen first, then the nonce length, and only then are key
  // and nonce loaded. Associated data goes in with a null output, so it is authenticated without
  // producing bytes, and must precede the payload. The payload call overwrites length, which
  // therefore counts payload bytes only.
  if (EVP_CipherInit_ex(context, EVP_aes_256_gcm(), nullptr, nullptr, nullptr, encrypt) == 1 &&
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(info->cbNonce),
                          nullptr) == 1 &&
      EVP_CipherInit_ex(context, nullptr, nullptr, key->secret.data(), info->pbNonce, encrypt) ==
          1 &&
      (info->cbAuthData == 0 ||
       EVP_CipherUpdate(context, nullptr, &length, info->pbAuthData,
                        static_cast<int>(info->cbAuthData)) == 1) &&
      EVP_CipherUpdate(context, output, &length, input, static_cast<int>(inputSize)) == 1) {
    // When decrypting, the expected tag has to be in place before the final call, since that call
    // does the comparison.
    if (!encrypt) {
      EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, static_cast<int>(info->cbTag),
                          info->pbTag);
    }
    // An encrypted message's tag exists only after this call has succeeded, so it is fetched in
    // the next branch.
    if (EVP_CipherFinal_ex(context, output + length, &last) != 1) {
      status = STATUS_AUTH_TAG_MISMATCH;
    } else if (encrypt && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG,
                                              static_cast<int>(info->cbTag), info->pbTag) != 1) {
      status = STATUS_NOT_SUPPORTED;
    } else {
      *written = static_cast<ULONG>(length + last);
      status = STATUS_SUCCESS;
    }
  }
  EVP_CIPHER_CTX_free(context);
  // Decryption has already written plaintext to output by the time the tag is compared, so a
  // mismatch must erase it.
  if (status == STATUS_AUTH_TAG_MISMATCH) SecureZeroMemory(output, inputSize);
  return status;
}

}  // namespace

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR name, LPCWSTR,
                                     ULONG flags) {
  if (algorithm == nullptr || name == nullptr) return STATUS_INVALID_PARAMETER;
  *algorithm = nullptr;
  Kind kind;
  // The flags are part of the match: SHA256 with the HMAC flag gives a different kind, and AES
  // with that flag is refused.
  if (std::wcscmp(name, BCRYPT_SHA256_ALGORITHM) == 0 && flags == 0) {
    kind = Kind::kSha256;
  } else if (std::wcscmp(name, BCRYPT_SHA256_ALGORITHM) == 0 &&
             flags == BCRYPT_ALG_HANDLE_HMAC_FLAG) {
    kind = Kind::kHmacSha256;
  } else if (std::wcscmp(name, BCRYPT_AES_ALGORITHM) == 0 && flags == 0) {
    kind = Kind::kAes;
  } else {
    return STATUS_NOT_SUPPORTED;
  }
  *algorithm = new Algorithm{kind};
  return STATUS_SUCCESS;
}

NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG) {
  if (algorithm == nullptr) return STATUS_INVALID_PARAMETER;
  delete static_cast<Algorithm*>(algorithm);
  return STATUS_SUCCESS;
}

// The needed size is stored in written before the buffer is checked, so a call with a null output
// learns it even though the answer is STATUS_BUFFER_TOO_SMALL.
NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG size,
                           ULONG* written, ULONG) {
  auto* algorithm = static_cast<Algorithm*>(object);
  if (algorithm == nullptr || property == nullptr || written == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  if (std::wcscmp(property, BCRYPT_OBJECT_LENGTH) != 0 ||
      (algorithm->kind != Kind::kSha256 && algorithm->kind != Kind::kHmacSha256)) {
    return STATUS_NOT_SUPPORTED;
  }
  *written = sizeof(DWORD);
  if (output == nullptr || size < sizeof(DWORD)) return STATUS_BUFFER_TOO_SMALL;
  std::memcpy(output, &kHashObjectLength, sizeof(DWORD));
  return STATUS_SUCCESS;
}

NTSTATUS BCryptSetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR input, ULONG size,
                           ULONG) {
  auto* algorithm = static_cast<Algorithm*>(object);
  if (algorithm == nullptr || property == nullptr || input == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // The copy guarantees a terminator, so the comparison works whether or not size counts one: 15
  // or 16 characters of the GCM name both match.
  const std::wstring mode(reinterpret_cast<const wchar_t*>(input), size / sizeof(wchar_t));
  if (algorithm->kind != Kind::kAes || std::wcscmp(property, BCRYPT_CHAINING_MODE) != 0 ||
      std::wcscmp(mode.c_str(), BCRYPT_CHAIN_MODE_GCM) != 0) {
    return STATUS_NOT_SUPPORTED;
  }
  // Keys can be generated from this handle from now on. Setting the mode a second time is refused,
  // as the kind is no longer kAes.
  algorithm->kind = Kind::kAesGcm;
  return STATUS_SUCCESS;
}

NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE handle, BCRYPT_HASH_HANDLE* hash, PUCHAR hashObject,
                          ULONG hashObjectSize, PUCHAR secret, ULONG secretSize, ULONG) {
  auto* algorithm = static_cast<Algorithm*>(handle);
  // An object buffer is optional; one that is given must be of the reported size at least.
  const bool objectOk = hashObject == nullptr ? hashObjectSize == 0
                                              : hashObjectSize >= kHashObjectLength;
  if (algorithm == nullptr || hash == nullptr || !objectOk ||
      (secretSize != 0 && secret == nullptr)) {
    return STATUS_INVALID_PARAMETER;
  }
  if (algorithm->kind != Kind::kSha256 && algorithm->kind != Kind::kHmacSha256) {
    return STATUS_NOT_SUPPORTED;
  }
  // The kind is copied into the hash as a flag, and a caller's object buffer is checked for size
  // but never written.
  auto* made = new Hash{algorithm->kind == Kind::kHmacSha256, {}, {}};
  if (secretSize != 0) made->key.assign(secret, secret + secretSize);
  *hash = made;
  return STATUS_SUCCESS;
}

// Appends to the message, so how it is split does not matter: "ab" then "c" gives the digest of
// "abc".
NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE handle, PUCHAR input, ULONG size, ULONG) {
  auto* hash = static_cast<Hash*>(handle);
  if (hash == nullptr || (size != 0 && input == nullptr)) return STATUS_INVALID_PARAMETER;
  hash->data.insert(hash->data.end(), input, input + size);
  return STATUS_SUCCESS;
}

NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE handle, PUCHAR output, ULONG size, ULONG) {
  auto* hash = static_cast<Hash*>(handle);
  // Both kinds produce a 32-byte SHA-256 result, and the output size must be exactly that.
  if (hash == nullptr || output == nullptr || size != 32) return STATUS_INVALID_PARAMETER;
  unsigned int length = 0;
  const bool done =
      hash->hmac ? HMAC(EVP_sha256(), hash->key.data(), static_cast<int>(hash->key.size()),
                        hash->data.data(), hash->data.size(), output, &length) != nullptr
                 : EVP_Digest(hash->data.data(), hash->data.size(), output, &length,
                              EVP_sha256(), nullptr) == 1;
  // The message is wiped whether or not the digest succeeded; the key stays until
  // BCryptDestroyHash.
  Wipe(hash->data);
  return done && length == 32 ? STATUS_SUCCESS : STATUS_NOT_SUPPORTED;
}

NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE handle) {
  auto* hash = static_cast<Hash*>(handle);
  if (hash == nullptr) return STATUS_INVALID_PARAMETER;
  Wipe(hash->key);
  Wipe(hash->data);
  delete hash;
  return STATUS_SUCCESS;
}

NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE handle, BCRYPT_KEY_HANDLE* key,
                                    PUCHAR keyObject, ULONG keyObjectSize, PUCHAR secret,
                                    ULONG secretSize, ULONG) {
  auto* algorithm = static_cast<Algorithm*>(handle);
  if (algorithm == nullptr || key == nullptr || keyObject != nullptr || keyObjectSize != 0 ||
      secret == nullptr) {
    return STATUS_INVALID_PARAMETER;
  }
  // A handle still at kAes stops here, which enforces setting the chaining mode first.
  if (algorithm->kind != Kind::kAesGcm) return STATUS_NOT_SUPPORTED;
  // The fuzz build knows AES-256 only, the one key size in use.
  if (secretSize != 32) return STATUS_INVALID_PARAMETER;
  *key = new Key{std::vector<uint8_t>(secret, secret + secretSize)};
  return STATUS_SUCCESS;
}

NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE handle) {
  auto* key = static_cast<Key*>(handle);
  if (key == nullptr) return STATUS_INVALID_PARAMETER;
  Wipe(key->secret);
  delete key;
  return STATUS_SUCCESS;
}

NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo,
                       PUCHAR iv, ULONG ivSize, PUCHAR output, ULONG outputSize, ULONG* written,
                       ULONG flags) {
  // The nonce travels in paddingInfo, so a separate iv is refused, as is any flag.
  if (iv != nullptr || ivSize != 0 || flags != 0) return STATUS_INVALID_PARAMETER;
  return Gcm(true, static_cast<Key*>(key), input, inputSize, paddingInfo, output, outputSize,
             written);
}

NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo,
                       PUCHAR iv, ULONG ivSize, PUCHAR output, ULONG outputSize, ULONG* written,
                       ULONG flags) {
  if (iv != nullptr || ivSize != 0 || flags != 0) return STATUS_INVALID_PARAMETER;
  return Gcm(false, static_cast<Key*>(key), input, inputSize, paddingInfo, output, outputSize,
             written);
}

NTSTATUS BCryptDeriveKeyPBKDF2(BCRYPT_ALG_HANDLE prf, PUCHAR password, ULONG passwordSize,
                               PUCHAR salt, ULONG saltSize, ULONGLONG iterations, PUCHAR derived,
                               ULONG derivedSize, ULONG flags) {
  auto* algorithm = static_cast<Algorithm*>(prf);
  // The prf must have been opened with the HMAC flag. The upper bound on iterations is the largest
  // int, the type OpenSSL takes the count in.
  if (algorithm == nullptr || algorithm->kind != Kind::kHmacSha256 || flags != 0 ||
      derived == nullptr || iterations == 0 || iterations > 0x7FFFFFFF ||
      (passwordSize != 0 && password == nullptr) || (saltSize != 0 && salt == nullptr)) {
    return STATUS_INVALID_PARAMETER;
  }
  // Gives libcrypto a valid address when the password or salt is null, which the check above
  // allows only with size 0.
  static const unsigned char kEmpty = 0;
  return PKCS5_PBKDF2_HMAC(password != nullptr ? reinterpret_cast<const char*>(password)
                                               : reinterpret_cast<const char*>(&kEmpty),
                           static_cast<int>(passwordSize), salt != nullptr ? salt : &kEmpty,
                           static_cast<int>(saltSize), static_cast<int>(iterations),
                           EVP_sha256(), static_cast<int>(derivedSize), derived) == 1
             ? STATUS_SUCCESS
             : STATUS_NOT_SUPPORTED;
}

NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG size, ULONG flags) {
  if (algorithm != nullptr || flags != BCRYPT_USE_SYSTEM_PREFERRED_RNG ||
      (size != 0 && buffer == nullptr)) {
    return STATUS_INVALID_PARAMETER;
  }
  // splitmix64 over one shared counter.
  static std::atomic<uint64_t> counter{0x5641524E46555A5AULL};
  // Each pass yields up to 8 bytes, lowest byte first: a request for 12 takes two passes and drops
  // the upper 4 bytes of the second.
  for (ULONG i = 0; i < size; i += 8) {
    // fetch_add returns the old value, so the step is added again to get the new state. Being
    // atomic, it gives concurrent callers different states.
    uint64_t z = counter.fetch_add(0x9E3779B97F4A7C15ULL) + 0x9E3779B97F4A7C15ULL;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    z ^= z >> 31;
    for (ULONG k = 0; k < 8 && i + k < size; ++k) buffer[i + k] = static_cast<uint8_t>(z >> (8 * k));
  }
  return STATUS_SUCCESS;
}
