/*
 * Estimates a password's strength in bits and maps it to a score from 0 to 100. A lower-cased copy
 * is looked up in a short list of common passwords, first whole and then without its trailing
 * digits and symbols; a hit earns only the list's bits plus those of the tail. Other passwords are
 * rated by their character classes and length, with runs discounted.
 */
#include "standin/vault/password_strength.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>

#include "standin/vault/secret_buffer.h"

namespace VaultStandin {
namespace {

// Entries must be lower case to be found. The array's size also sets the value of a hit: log2(32)
// = 5 bits.
constexpr std::array<std::string_view, 32> kCommonPasswords = {
    "password", "123456",   "12345678", "qwerty",    "abc123",   "letmein",  "monkey",
    "dragon",   "111111",   "baseball", "iloveyou",  "trustno1", "sunshine", "master",
    "welcome",  "shadow",   "ashley",   "football",  "jesus",    "michael",  "ninja",
    "mustang",  "admin",    "qwertyuiop", "passw0rd", "login",   "princess", "starwars",
    "solo",     "hello",    "freedom",  "whatever"};

constexpr double kRunCharacterWeight = 0.25;

enum ClassSize { kLower = 26, kUpper = 26, kDigits = 10, kSymbols = 33, kOther = 100 };

bool IsPrintableSymbol(unsigned char c) { return c >= 0x21 && c <= 0x7e && !std::isalnum(c); }

// Bits of `text` by character classes and runs, as the header describes.
double ClassBits(std::string_view text) {
  bool lower = false, upper = false, digits = false, symbols = false, other = false;
  for (unsigned char c : text) {
    lower |= std::islower(c) != 0;
    upper |= std::isupper(c) != 0;
    digits |= std::isdigit(c) != 0;
    symbols |= IsPrintableSymbol(c) || c == ' ';
    other |= c >= 0x80;
  }
  const int pool = (lower ? kLower : 0) + (upper ? kUpper : 0) + (digits ? kDigits : 0) +
                   (symbols ? kSymbols : 0) + (other ? kOther : 0);
  // Text of control characters alone, such as a tab, leaves the pool at 0, whose logarithm is
  // minus infinity.
  if (pool == 0) return 0.0;
  double characters = 0.0;
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80 && (c & 0xC0) == 0x80) continue;  // UTF-8 continuation byte
    const int step = i == 0 ? 0 : static_cast<int>(c) - static_cast<unsigned char>(text[i - 1]);
    // Repeats and steps of one up or down count as runs. For `abc1` the characters weigh 1 + 0.25
    // + 0.25 + 1 = 2.5, times log2(26 + 10), about 12.9 bits.
    characters += (i > 0 && std::abs(step) <= 1) ? kRunCharacterWeight : 1.0;
  }
  return characters * std::log2(static_cast<double>(pool));
}

}  // namespace

double PasswordStrength::EstimateBits(std::string_view password) {
  if (password.empty()) return 0.0;
  SecretText lowered = SecretText::CopyOf(password);
  for (char& c : lowered.get()) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string_view lower = lowered.get();
  const auto listed = [](std::string_view text) {
    return std::find(kCommonPasswords.begin(), kCommonPasswords.end(), text) !=
           kCommonPasswords.end();
  };
  const double listBits = std::log2(static_cast<double>(kCommonPasswords.size()));
  if (listed(lower)) return listBits;
  const size_t headEnd = lower.find_last_not_of("0123456789!@#$%^&*()-_=+.?~ ");
  // `Dragon42!` is lowered and cut back to `dragon`, which is listed, so it earns 5 bits plus
  // those of `42!`, about 21.3. A password made only of tail characters has no head and skips
  // this.
  if (headEnd != std::string_view::npos && listed(lower.substr(0, headEnd + 1))) {
    return listBits + ClassBits(lower.substr(headEnd + 1));
  }
  // Uses the password as given, since the lowered copy would hide its upper-case class.
  return ClassBits(password);
}

int32_t PasswordStrength::Score(std::string_view password) {
  const double score = EstimateBits(password) * 100.0 / kBitsForFullScore;
  return static_cast<int32_t>(std::clamp(std::lround(score), 0L, 100L));
}

}  // namespace VaultStandin
