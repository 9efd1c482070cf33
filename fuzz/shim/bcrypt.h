// A stand-in for <bcrypt.h> in the native sanitizer and fuzzing build: the CNG calls the
// vault stand-in and the scheduler make, with CNG's types and constants, carried out by
// OpenSSL's libcrypto in bcrypt_openssl.cpp. Only the algorithms and flags in use are
// known (SHA-256 with and without HMAC, PBKDF2-SHA256, AES in GCM mode, the system RNG);
// anything else answers STATUS_NOT_SUPPORTED.
#pragma once

#include <windows.h>

using BCRYPT_HANDLE = void*;
using BCRYPT_ALG_HANDLE = void*;
using BCRYPT_KEY_HANDLE = void*;
using BCRYPT_HASH_HANDLE = void*;

#define BCRYPT_SHA256_ALGORITHM L"SHA256"
#define BCRYPT_AES_ALGORITHM L"AES"
#define BCRYPT_CHAINING_MODE L"ChainingMode"
#define BCRYPT_CHAIN_MODE_GCM L"ChainingModeGCM"
#define BCRYPT_OBJECT_LENGTH L"ObjectLength"

inline constexpr ULONG BCRYPT_ALG_HANDLE_HMAC_FLAG = 0x8;
inline constexpr ULONG BCRYPT_USE_SYSTEM_PREFERRED_RNG = 0x2;

inline constexpr NTSTATUS STATUS_SUCCESS = 0;
inline constexpr NTSTATUS STATUS_INVALID_PARAMETER = static_cast<NTSTATUS>(0xC000000Du);
inline constexpr NTSTATUS STATUS_NOT_SUPPORTED = static_cast<NTSTATUS>(0xC00000BBu);
inline constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = static_cast<NTSTATUS>(0xC0000023u);
inline constexpr NTSTATUS STATUS_AUTH_TAG_MISMATCH = static_cast<NTSTATUS>(0xC000A002u);

struct BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO {
  ULONG cbSize;
  ULONG dwInfoVersion;
  PUCHAR pbNonce;
  ULONG cbNonce;
  PUCHAR pbAuthData;
  ULONG cbAuthData;
  PUCHAR pbTag;
  ULONG cbTag;
  PUCHAR pbMacContext;
  ULONG cbMacContext;
  ULONG cbAAD;
  ULONGLONG cbData;
  ULONG dwFlags;
};

#define BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION 1
#define BCRYPT_INIT_AUTH_MODE_INFO(info)                                  \
  do {                                                                    \
    std::memset(&(info), 0, sizeof(BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO)); \
    (info).cbSize = sizeof(BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO);        \
    (info).dwInfoVersion = BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO_VERSION; \
  } while (0)

NTSTATUS BCryptOpenAlgorithmProvider(BCRYPT_ALG_HANDLE* algorithm, LPCWSTR name,
                                     LPCWSTR implementation, ULONG flags);
NTSTATUS BCryptCloseAlgorithmProvider(BCRYPT_ALG_HANDLE algorithm, ULONG flags);
// BCRYPT_OBJECT_LENGTH of a hash algorithm only: the size of the object buffer that
// BCryptCreateHash then takes (or no buffer at all, as CNG allows).
NTSTATUS BCryptGetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR output, ULONG size,
                           ULONG* written, ULONG flags);
NTSTATUS BCryptSetProperty(BCRYPT_HANDLE object, LPCWSTR property, PUCHAR input,
                           ULONG size, ULONG flags);
NTSTATUS BCryptCreateHash(BCRYPT_ALG_HANDLE algorithm, BCRYPT_HASH_HANDLE* hash,
                          PUCHAR hashObject, ULONG hashObjectSize, PUCHAR secret,
                          ULONG secretSize, ULONG flags);
NTSTATUS BCryptHashData(BCRYPT_HASH_HANDLE hash, PUCHAR input, ULONG size, ULONG flags);
NTSTATUS BCryptFinishHash(BCRYPT_HASH_HANDLE hash, PUCHAR output, ULONG size, ULONG flags);
NTSTATUS BCryptDestroyHash(BCRYPT_HASH_HANDLE hash);
NTSTATUS BCryptGenerateSymmetricKey(BCRYPT_ALG_HANDLE algorithm, BCRYPT_KEY_HANDLE* key,
                                    PUCHAR keyObject, ULONG keyObjectSize, PUCHAR secret,
                                    ULONG secretSize, ULONG flags);
NTSTATUS BCryptDestroyKey(BCRYPT_KEY_HANDLE key);
NTSTATUS BCryptEncrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo,
                       PUCHAR iv, ULONG ivSize, PUCHAR output, ULONG outputSize,
                       ULONG* written, ULONG flags);
NTSTATUS BCryptDecrypt(BCRYPT_KEY_HANDLE key, PUCHAR input, ULONG inputSize, void* paddingInfo,
                       PUCHAR iv, ULONG ivSize, PUCHAR output, ULONG outputSize,
                       ULONG* written, ULONG flags);
NTSTATUS BCryptDeriveKeyPBKDF2(BCRYPT_ALG_HANDLE prf, PUCHAR password, ULONG passwordSize,
                               PUCHAR salt, ULONG saltSize, ULONGLONG iterations,
                               PUCHAR derived, ULONG derivedSize, ULONG flags);
// Random bytes for the fuzz build: a fixed, thread-safe sequence, so that a run and a
// reproduced crash see the same ids, salts and nonces.
NTSTATUS BCryptGenRandom(BCRYPT_ALG_HANDLE algorithm, PUCHAR buffer, ULONG size, ULONG flags);
