/*
 * Checks the Base64 and UTF-8/UTF-16 conversions against fixed texts and by round trips. The two
 * families differ on bad input: Base64 decoding rejects the whole text and returns nothing, while
 * the UTF conversions put a replacement character in place of the bad unit and keep the rest.
 */
#include "platform/encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Qn::Base64Decode;
using Qn::Base64Encode;

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

TEST(Base64, EncodesRfc4648Vectors) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(plain.data(), plain.size()), encoded) << plain;
    EXPECT_EQ(Base64Decode(encoded), Bytes(plain)) << encoded;
  }
  // A null pointer gives empty text even when the length claims three bytes.
  EXPECT_EQ(Base64Encode(nullptr, 3), "");
}

TEST(Base64, RoundTripsEveryByteValueAtEveryPaddingLength) {
  std::vector<uint8_t> all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<uint8_t>(i);
  // Divided by 3, these lengths leave 1, 2, 0, 2, 0 and 1, so each padding form occurs in both
  // short and long input. 256 bytes encode to 344 characters, long enough to reveal any line
  // wrapping.
  for (size_t length : {1u, 2u, 3u, 254u, 255u, 256u}) {
    const std::vector<uint8_t> input(all.begin(), all.begin() + length);
    const std::string encoded = Base64Encode(input.data(), input.size());
    EXPECT_EQ(encoded.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(Base64Decode(encoded), input) << length;
  }
}

TEST(Base64, RejectsAnythingButStrictUnbrokenText) {
  const char* rejected[] = {
      "",            // empty
      "Zm9",         // length not a multiple of 4
      "Zm=v",        // padding followed by an alphabet character
      "Z===",        // three padding characters
      "Zm9v====",    // padding before the last two characters
      "Zm9v\nYg==",  // line break
      "Zm9vYg= ",    // white space
      "Zm 9",        // white space inside
      "Zm9-",        // URL-safe alphabet is not accepted
      "=Zm9",        // padding at the start
  };
  // Empty output is the only sign of failure seen here, and valid empty input gives the same, so a
  // caller cannot tell the two apart by the result.
  for (const char* text : rejected) EXPECT_TRUE(Base64Decode(text).empty()) << text;
}

TEST(Base64, IgnoresLeftoverBitsOfAPaddedGroup) {
  // "h" is 33 (100001) and "g" is 32 (100000); one output byte uses only the top two of these six
  // bits, so both decode to "f".
  EXPECT_EQ(Base64Decode("Zh=="), Bytes("f"));  // canonical form is Zg==
  EXPECT_EQ(Base64Decode("Zm9="), Bytes("fo"));  // canonical form is Zm8=
}

TEST(Utf, ConvertsBothWaysIncludingEmbeddedZeros) {
  // The explicit lengths keep the text after the embedded zero. The characters take 1+1+2+3+4 = 11
  // bytes in UTF-8 and 1+1+1+1+2 = 6 units in UTF-16, the last being a surrogate pair.
  const std::string utf8("a\0\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", 11);
  const std::wstring utf16(L"a\0\u00E9\u20AC\U0001F600", 6);
  EXPECT_EQ(Qn::Utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(Qn::Utf16ToUtf8(utf16), utf8);
  EXPECT_EQ(Qn::Utf8ToUtf16(""), L"");
  EXPECT_EQ(Qn::Utf16ToUtf8(L""), "");
}

TEST(Utf, ReplacesMalformedInputInsteadOfFailing) {
  EXPECT_EQ(Qn::Utf16ToUtf8(std::wstring(L"a\xD800z", 3)), "a\xEF\xBF\xBDz");
  EXPECT_EQ(Qn::Utf8ToUtf16("a\xFFz"), L"a\uFFFDz");
}

TEST(Base64, EncodeWideIsBase64OfTheUtf8Form) {
  const std::wstring text = L"p\u00E4ss \u20AC";
  const std::string utf8 = Qn::Utf16ToUtf8(text);
  EXPECT_EQ(Qn::Base64EncodeWide(text), Qn::Utf8ToUtf16(Base64Encode(utf8.data(), utf8.size())));
  EXPECT_EQ(Qn::Base64EncodeWide(L"foobar"), L"Zm9vYmFy");
  EXPECT_EQ(Qn::Base64EncodeWide(L""), L"");
}

}  // namespace
