// The session record on its own: the token encoding of secrets and the task table.
#include <gtest/gtest.h>

#include <string>

#include "platform/encoding.h"
#include "service/session.h"

namespace {

using namespace Qn::Varn;

Session MakeSession() {
  SessionToken token;
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(0xA0 + i);
  return Session("id", L"channel", token);
}

TEST(SessionSecrets, EncodingXorsWithTheRepeatingTokenThenBase64) {
  const Session session = MakeSession();
  // 'p' ^ 0xA0, 'w' ^ 0xA1
  const uint8_t expected[] = {'p' ^ 0xA0, 'w' ^ 0xA1};
  EXPECT_EQ(EncodeSecret("pw", session), Qn::Base64Encode(expected, sizeof(expected)));
  // Byte 32 uses token byte 0 again.
  const std::string long33(33, 'x');
  const std::vector<uint8_t> mixed = Qn::Base64Decode(EncodeSecret(long33, session));
  ASSERT_EQ(mixed.size(), 33u);
  EXPECT_EQ(mixed[32], mixed[0]);
  EXPECT_EQ(EncodeSecret("", session), "");
}

TEST(SessionSecrets, DecodingUndoesEncodingForEveryLength) {
  const Session session = MakeSession();
  for (size_t length : {1u, 31u, 32u, 33u, 100u}) {
    std::string plain;
    for (size_t i = 0; i < length; ++i) plain.push_back(static_cast<char>('a' + i % 26));
    plain[0] = '\0';  // any byte, also a zero, travels
    const SecretBuffer decoded = DecodeSecret(EncodeSecret(plain, session), session);
    EXPECT_EQ(decoded.view(), plain) << length;
  }
}

TEST(SessionSecrets, TextThatIsNotBase64DecodesToNothing) {
  const Session session = MakeSession();
  for (const char* text : {"not base64!", "abc", "====", "YQ"}) {
    EXPECT_TRUE(DecodeSecret(text, session).empty()) << text;
  }
  EXPECT_TRUE(DecodeSecret("", session).empty());
}

TEST(SessionTasks, TableOperations) {
  Session session = MakeSession();
  EXPECT_TRUE(session.IsTaskTerminated(7));  // absent counts as terminated
  EXPECT_TRUE(session.AddTask(7));
  EXPECT_FALSE(session.IsTaskTerminated(7));
  session.TerminateTask(7);
  EXPECT_TRUE(session.IsTaskTerminated(7));
  EXPECT_FALSE(session.AddTask(7));  // already there: refused, stays terminated
  EXPECT_TRUE(session.IsTaskTerminated(7));
  session.TerminateTask(8);  // unknown: ignored
  EXPECT_EQ(session.Tasks(), (std::map<uint32_t, bool>{{7, true}}));
  session.RemoveTask(7);
  EXPECT_TRUE(session.AddTask(7));  // the same id again after removal starts fresh
  EXPECT_FALSE(session.IsTaskTerminated(7));
}

}  // namespace
