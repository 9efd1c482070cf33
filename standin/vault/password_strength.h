// PasswordStrength: a score from 0 (none) to 100 estimating how hard a password is to
// guess. The estimate is in bits: every character adds log2 of the size of the
// character classes the password uses (lower case 26, upper case 26, digits 10, ASCII
// symbols 33, anything else 100), except that a character that repeats the one before
// it or continues a run by one step ("aaa", "abc", "321") adds a quarter of that. A
// password that is one of the common passwords listed in password_strength.cpp, or is
// one followed by digits and symbols only, gets log2 of the list's size plus what the
// tail adds. The score is the bits scaled so that 128 bits give 100.
#pragma once

#include <cstdint>
#include <string_view>

namespace VaultStandin {

class PasswordStrength {
 public:
  static constexpr double kBitsForFullScore = 128.0;

  static int32_t Score(std::string_view password);
  static double EstimateBits(std::string_view password);
};

}  // namespace VaultStandin
