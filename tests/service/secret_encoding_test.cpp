// The token encoding of secrets: XOR with the repeating token, then Base64, and back.
#include "service/secret_encoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/encoding.h"

namespace {

using namespace Qn::Varn;

SessionToken MakeToken() {
  SessionToken token;
  // The 32 bytes run from 0xA0 to 0xBF without a repeat, so using the wrong token position changes
  // the result.
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(0xA0 + i);
  return token;
}

TEST(SessionSecrets, EncodingXorsWithTheRepeatingTokenThenBase64) {
  const SessionToken token = MakeToken();
  // 'p' ^ 0xA0, 'w' ^ 0xA1
  const uint8_t expected[] = {'p' ^ 0xA0, 'w' ^ 0xA1};
  // The mixed bytes are 0xD0 and 0xD6. The expected text comes from the same Base64 encoder, so
  // this line checks the mixing and not Base64 itself.
  EXPECT_EQ(EncodeSecret("pw", token), Qn::Base64Encode(expected, sizeof(expected)));
  // Byte 32 uses token byte 0 again.
  const std::string long33(33, 'x');
  // With 33 equal letters only the token byte can make a difference: positions 0 and 32 both give
  // 0x78 ^ 0xA0 = 0xD8, while position 31 gives 0xC7.
  const std::vector<uint8_t> mixed = Qn::Base64Decode(EncodeSecret(long33, token));
  ASSERT_EQ(mixed.size(), 33u);
  EXPECT_EQ(mixed[32], mixed[0]);
  EXPECT_EQ(EncodeSecret("", token), "");
}

TEST(SessionSecrets, DecodingUndoesEncodingForEveryLength) {
  const SessionToken token = MakeToken();
  // The lengths lie on both sides of the token's 32 bytes; 100 takes three full passes and four
  // bytes more.
  for (size_t length : {1u, 31u, 32u, 33u, 100u}) {
    std::string plain;
    for (size_t i = 0; i < length; ++i) plain.push_back(static_cast<char>('a' + i % 26));
    plain[0] = '\0';  // any byte, also a zero, travels
    const SecretBuffer decoded = DecodeSecret(EncodeSecret(plain, token), token);
    EXPECT_EQ(decoded.view(), plain) << length;
  }
}

TEST(SessionSecrets, TextThatIsNotBase64DecodesToNothing) {
  const SessionToken token = MakeToken();
  // Padding is required: "YQ" is refused although "YQ==" would be valid Base64 for the letter a.
  for (const char* text : {"not base64!", "abc", "====", "YQ"}) {
    EXPECT_TRUE(DecodeSecret(text, token).empty()) << text;
  }
  EXPECT_TRUE(DecodeSecret("", token).empty());
}

}  // namespace
