// varnctl's session token: its encoding against the plug-in's (tests/support/
// plugin_token_codec.h), and the only form of token it takes.
#include "tools/varnctl/session_token.h"

#include <gtest/gtest.h>

#include "platform/encoding.h"
#include "tests/support/plugin_token_codec.h"

namespace {

using TestSupport::PluginEncode;
using TestSupport::TokenBytes;

TEST(SessionTokenTest, EncodesAsThePluginDecodesAndBack) {
  const SessionToken token(TokenBytes());
  for (size_t length : {0u, 1u, 31u, 32u, 33u, 70u}) {
    std::string plain;
    for (size_t i = 0; i < length; ++i) plain += static_cast<char>('a' + i % 26);
    const std::string encoded = token.Encode(plain);
    EXPECT_EQ(encoded, PluginEncode(plain)) << length;
    EXPECT_EQ(token.Decode(encoded), plain) << length;
  }
  EXPECT_EQ(token.Decode("not base64!"), "");
}

TEST(SessionTokenTest, TakesOnlyThirtyTwoBytesOfBase64) {
  const std::vector<uint8_t> bytes = TokenBytes();
  const auto token = SessionToken::FromBase64(Qn::Base64Encode(bytes.data(), bytes.size()));
  ASSERT_TRUE(token);
  EXPECT_EQ(token->Encode("pw"), PluginEncode("pw"));
  EXPECT_FALSE(SessionToken::FromBase64(Qn::Base64Encode(bytes.data(), 31)));
  const std::vector<uint8_t> longer(33, 1);
  EXPECT_FALSE(SessionToken::FromBase64(Qn::Base64Encode(longer.data(), longer.size())));
  EXPECT_FALSE(SessionToken::FromBase64("####"));
}

}  // namespace
