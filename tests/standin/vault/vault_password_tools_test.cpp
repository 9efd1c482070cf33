// Password tools and QR-code transfer through the exports: generated passwords by
// length and classes, the strength ordering, and QR strings that only the same file
// reads back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <set>

#include "tests/standin/vault/vault_test_support.h"

namespace VaultTest {
namespace {

// The 32 printable ASCII characters that are neither letters, digits nor space, so together with
// the three other classes they make up the 94 visible ones.
constexpr char kSymbols[] = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";

// strchr also matches the terminating zero of the list, so without the second test a zero byte in
// a password would count as a symbol.
bool IsSymbol(char c) { return std::strchr(kSymbols, c) != nullptr && c != '\0'; }

// Checks the result code itself, so callers that test a refusal pass the expected code and ignore
// the returned text.
std::string Generate(int32_t length, bool lower, bool upper, bool digits, bool symbols,
                     QnVarnResult expected = kSuccess) {
  char* password = nullptr;
  EXPECT_EQ(QnVarn_GenerateRandomPassword(length, lower, upper, digits, symbols, &password),
            expected);
  return Take(password);
}

int32_t Strength(const char* password) {
  // Starts outside the 0 to 100 range, so a call that reports success without writing a score
  // fails the comparisons with 0.
  int32_t strength = -1;
  EXPECT_EQ(QnVarn_GetPasswordStrength(password, &strength), kSuccess);
  return strength;
}

TEST(VaultPasswordTools, GeneratedPasswordsHaveTheLengthAndEveryChosenClass) {
  struct Row {
    int32_t length;
    bool lower, upper, digits, symbols;
  };
  // Length 4 with four classes leaves exactly one place for each class, and 1024 is the longest
  // length accepted here, since 1025 is refused below.
  const Row rows[] = {{1, true, false, false, false},  {4, true, true, true, true},
                      {16, true, true, true, true},   {12, false, false, true, false},
                      {30, false, true, false, true}, {1024, true, false, true, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    // One round could pass by luck. Four independent, even draws from the 94 characters would
    // cover all four classes only about 7 times in 100, so a generator that doesn't force each
    // class in fails within a few rounds.
    for (int round = 0; round < 20; ++round) {
      const std::string password =
          Generate(row.length, row.lower, row.upper, row.digits, row.symbols);
      ASSERT_EQ(password.size(), static_cast<size_t>(row.length));
      const auto has = [&](auto test) { return std::any_of(password.begin(), password.end(), test); };
      // The character functions are undefined for negative values, which a plain char can hold,
      // hence the cast.
      const auto isLower = [](char c) { return std::islower(static_cast<unsigned char>(c)) != 0; };
      const auto isUpper = [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; };
      const auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
      // Equality checks both directions: a chosen class must occur and one not chosen must not.
      EXPECT_EQ(has(isLower), row.lower);
      EXPECT_EQ(has(isUpper), row.upper);
      EXPECT_EQ(has(isDigit), row.digits);
      EXPECT_EQ(has(IsSymbol), row.symbols);
    }
  }
  std::set<std::string> seen;
  for (int i = 0; i < 50; ++i) seen.insert(Generate(16, true, true, true, true));
  EXPECT_EQ(seen.size(), 50u);
  // Also fails when the counter export isn't found, as the helper then returns -1.
  EXPECT_EQ(OutstandingStrings(), 0);
}

TEST(VaultPasswordTools, GeneratorRefusesWhatCannotBeMade) {
  Generate(0, true, true, true, true, kBadArgument);
  Generate(-5, true, false, false, false, kBadArgument);
  Generate(16, false, false, false, false, kBadArgument);
  // Three places can't hold one character from each of four classes.
  Generate(3, true, true, true, true, kBadArgument);
  Generate(1025, true, false, false, false, kBadArgument);
  EXPECT_EQ(QnVarn_GenerateRandomPassword(8, true, true, true, true, nullptr), kBadArgument);
}

TEST(VaultPasswordTools, StrengthOrdersByHowHardAPasswordIsToGuess) {
  const std::string random = Generate(16, true, true, true, true);
  const int32_t strong = Strength(random.c_str());
  const int32_t common = Strength("password1");
  // With scores capped at 100, this gap means the common password can reach 60 at the very most.
  EXPECT_LE(common + 40, strong) << "a common word with a digit scores well below random text";
  EXPECT_EQ(Strength(""), 0);
  // The pairs isolate one property each: repetition, alphabetical runs and digit runs at equal
  // length, then length, then mixed classes. In the last pair the word has 9 characters and its
  // rival 8, so the dictionary word must cost more than the extra character gains.
  EXPECT_LT(Strength("aaaaaaaaaaaa"), Strength("kqzmvhxtrwpl"));
  EXPECT_LT(Strength("abcdefghijkl"), Strength("kqzmvhxtrwpl"));
  EXPECT_LT(Strength("12345678"), Strength("83920571"));
  EXPECT_LT(Strength("kqzmvhxt"), Strength("kqzmvhxtrwplbnsd"));
  EXPECT_LT(Strength("kqzmvhxtrwpl"), Strength("kQzM7hX!rWp2"));
  EXPECT_LT(Strength("Password!"), Strength("Pzkwqrd!"));
  // The second text has 216 characters, which checks that the score stays capped for long input.
  for (const std::string& text : {random, std::string(200, 'x') + random}) {
    const int32_t score = Strength(text.c_str());
    EXPECT_GE(score, 0);
    EXPECT_LE(score, 100);
  }
  int32_t strength = 0;
  EXPECT_EQ(QnVarn_GetPasswordStrength(nullptr, &strength), kBadArgument);
}

class VaultQrTest : public VaultFixture {};

TEST_F(VaultQrTest, QrStringReadsBackWithTheSameFileOnly) {
  // Both files are created with the same password and closed at once. The QR calls get only a
  // path, so what tells the files apart can't be the password or an open handle.
  QnVarn_CloseStorage(CreateStorage(L"storage.json"));
  QnVarn_CloseStorage(CreateStorage(L"other.json"));
  const std::string path = PathOf(L"storage.json");
  // The two escaped bytes are one UTF-8 letter, so the round trip covers text beyond ASCII.
  const std::string data = "{\"token\":\"abc\",\"n\":\"\xc3\xa9\"}";
  char* qr = nullptr;
  ASSERT_EQ(QnVarn_GetQRCodeStringFromData(path.c_str(), data.c_str(), &qr), kSuccess);
  const std::string code = Take(qr);
  EXPECT_EQ(code.find("token"), std::string::npos);

  char* back = nullptr;
  ASSERT_EQ(QnVarn_GetDataFromQRCodeString(path.c_str(), code.c_str(), &back), kSuccess);
  EXPECT_EQ(Take(back), data);
  ASSERT_EQ(QnVarn_GetQRCodeStringFromData(path.c_str(), data.c_str(), &qr), kSuccess);
  EXPECT_NE(Take(qr), code) << "a fresh nonce each time";

  EXPECT_EQ(QnVarn_GetDataFromQRCodeString(PathOf(L"other.json").c_str(), code.c_str(), &back),
            kDamagedFile);
  EXPECT_EQ(back, nullptr);
  std::string damaged = code;
  // The middle character becomes A, or B if it was A already, so the damaged code differs from the
  // good one whatever it holds.
  damaged[code.size() / 2] = damaged[code.size() / 2] == 'A' ? 'B' : 'A';
  for (const std::string& bad : {damaged, code.substr(0, code.size() - 4), std::string("x"),
                                 std::string()}) {
    EXPECT_EQ(QnVarn_GetDataFromQRCodeString(path.c_str(), bad.c_str(), &back), kDamagedFile)
        << bad;
  }
  EXPECT_EQ(QnVarn_GetQRCodeStringFromData(PathOf(L"missing.json").c_str(), "d", &qr), kNotFound);
  EXPECT_EQ(QnVarn_GetQRCodeStringFromData(path.c_str(), nullptr, &qr), kBadArgument);
  EXPECT_EQ(OutstandingStrings(), 0);
}

}  // namespace
}  // namespace VaultTest
