/*
 * Makes and checks codes that carry their own proof, so no list of issued codes is kept. Make
 * joins random bytes with a shortened HMAC over them and spells the result in Base32; Verify
 * decodes into the same ten-byte layout, computes the HMAC again from the first half and compares
 * it with the second.
 */
#include "standin/vault/sync_code.h"

#include <cctype>
#include <string>

#include "standin/vault/cng_crypto.h"
#include "standin/vault/vault_codes.h"

namespace VaultStandin {
namespace {

// A character's position is its 5-bit value: A is 0, Z is 25 and 2 is 26.
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr size_t kRandomBytes = 5;
constexpr size_t kMacBytes = 5;
constexpr size_t kCodeCharacters = 16;
constexpr size_t kGroup = 4;
constexpr std::string_view kLabel = "QnVarn sync code";

bool Mac(const std::vector<uint8_t>& key, const uint8_t* random, SecretBytes& mac) {
  std::string message(kLabel);
  message.append(reinterpret_cast<const char*>(random), kRandomBytes);
  return CngCrypto::HmacSha256(key, message, mac);
}

}  // namespace

QnVarnResult SyncCode::Make(const std::vector<uint8_t>& key, SecretText& code) {
  code.Wipe();
  SecretBytes bytes(CngCrypto::RandomBytes(kRandomBytes));
  SecretBytes mac;
  if (bytes.get().size() != kRandomBytes || !Mac(key, bytes.get().data(), mac)) {
    return kCryptoFailure;
  }
  bytes.get().insert(bytes.get().end(), mac.get().begin(), mac.get().begin() + kMacBytes);
  // 80 bits, 5 at a time, most significant first.
  std::string& text = code.get();
  // Room for 20 characters, one more than the 19 written, so the text does not reallocate while it
  // grows and leaves no partial copy behind.
  text.reserve(kCodeCharacters + kCodeCharacters / kGroup);
  for (size_t bit = 0; bit < bytes.get().size() * 8; bit += 5) {
    unsigned value = 0;
    for (size_t k = 0; k < 5; ++k) {
      const size_t index = bit + k;
      // Bit 0 is the top bit of byte 0; bit 13, for example, is byte 1 shifted right by 2.
      value = value << 1 | ((bytes.get()[index / 8] >> (7 - index % 8)) & 1u);
    }
    if (bit != 0 && (bit / 5) % kGroup == 0) text.push_back('-');
    text.push_back(kAlphabet[value]);
  }
  return kSuccess;
}

bool SyncCode::Verify(const std::vector<uint8_t>& key, std::string_view code) {
  SecretBytes bytes(std::vector<uint8_t>(kRandomBytes + kMacBytes, 0));
  size_t bit = 0;
  for (char c : code) {
    if (c == '-' || c == ' ') continue;
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The search covers 32 characters, which keeps the array's terminator from matching a null
    // character in the input.
    const char* found = std::char_traits<char>::find(kAlphabet, 32, upper);
    // A 17th character is refused here, before its bits would be written past the ten bytes.
    if (found == nullptr || bit >= kCodeCharacters * 5) return false;
    const unsigned value = static_cast<unsigned>(found - kAlphabet);
    for (size_t k = 0; k < 5; ++k, ++bit) {
      if ((value >> (4 - k)) & 1u) bytes.get()[bit / 8] |= static_cast<uint8_t>(0x80u >> (bit % 8));
    }
  }
  // Shorter codes end here; 16 characters of 5 bits are required.
  if (bit != kCodeCharacters * 5) return false;
  SecretBytes mac;
  if (!Mac(key, bytes.get().data(), mac)) return false;
  return CngCrypto::ConstantTimeEqual(mac.get().data(), bytes.get().data() + kRandomBytes,
                                      kMacBytes);
}

}  // namespace VaultStandin
