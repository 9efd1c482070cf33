// PasswordGenerator: random passwords from the OS random source. Each of the four
// classes (lower case, upper case, digits, symbols) is taken when its flag is set; the
// password holds at least one character of every chosen class, every character drawn
// uniformly. kBadArgument for a length below 1 or above kMaxLength, for no class
// chosen, or for fewer characters than chosen classes.
#pragma once

#include <cstdint>

#include "product/qn_varnlib_32.h"
#include "standin/vault/secret_buffer.h"

namespace VaultStandin {

class PasswordGenerator {
 public:
  static constexpr int32_t kMaxLength = 1024;
  static constexpr char kLower[] = "abcdefghijklmnopqrstuvwxyz";
  static constexpr char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  static constexpr char kDigits[] = "0123456789";
  static constexpr char kSymbols[] = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

  static QnVarnResult Generate(int32_t length, bool lower, bool upper, bool digits, bool symbols,
                               SecretText& password);
};

}  // namespace VaultStandin
