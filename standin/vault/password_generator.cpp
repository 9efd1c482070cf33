#include "standin/vault/password_generator.h"

#include <string_view>
#include <utility>
#include <vector>

#include "standin/vault/cng_crypto.h"
#include "standin/vault/vault_codes.h"

namespace VaultStandin {
namespace {

// A uniform number below `bound` (> 0) by rejection, or false when the OS refuses.
bool UniformBelow(uint32_t bound, uint32_t& value) {
  const uint32_t limit = UINT32_MAX - UINT32_MAX % bound;
  for (;;) {
    uint32_t random = 0;
    if (!CngCrypto::RandomBytes(&random, sizeof(random))) return false;
    if (random < limit) {
      value = random % bound;
      return true;
    }
  }
}

bool PickFrom(std::string_view alphabet, char& c) {
  uint32_t index = 0;
  if (!UniformBelow(static_cast<uint32_t>(alphabet.size()), index)) return false;
  c = alphabet[index];
  return true;
}

}  // namespace

QnVarnResult PasswordGenerator::Generate(int32_t length, bool lower, bool upper, bool digits,
                                         bool symbols, SecretText& password) {
  password.Wipe();
  std::vector<std::string_view> classes;
  if (lower) classes.emplace_back(kLower);
  if (upper) classes.emplace_back(kUpper);
  if (digits) classes.emplace_back(kDigits);
  if (symbols) classes.emplace_back(kSymbols);
  if (classes.empty() || length < 1 || length > kMaxLength ||
      static_cast<size_t>(length) < classes.size()) {
    return kBadArgument;
  }
  std::string all;
  for (std::string_view alphabet : classes) all.append(alphabet);
  std::string& text = password.get();
  text.reserve(static_cast<size_t>(length));
  // One of each chosen class first, the rest from all of them, then a uniform shuffle,
  // so where the guaranteed characters stand says nothing.
  for (size_t i = 0; i < static_cast<size_t>(length); ++i) {
    char c = 0;
    if (!PickFrom(i < classes.size() ? classes[i] : std::string_view(all), c)) {
      password.Wipe();
      return kCryptoFailure;
    }
    text.push_back(c);
  }
  for (size_t i = text.size() - 1; i > 0; --i) {
    uint32_t j = 0;
    if (!UniformBelow(static_cast<uint32_t>(i + 1), j)) {
      password.Wipe();
      return kCryptoFailure;
    }
    std::swap(text[i], text[j]);
  }
  return kSuccess;
}

}  // namespace VaultStandin
