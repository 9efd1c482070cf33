// ParseRequestBody: what a request body may be. Bodies past the size or nesting limit
// are refused before parsing, with a reason that names the limit; every body that a
// JSON conformance suite says a parser must accept still parses, up to the nesting
// limit itself.
#include <gtest/gtest.h>

#include <string>

#include "service/request_body_parser.h"

namespace {

using Qn::Varn::kMaxRequestBodyBytes;
using Qn::Varn::kMaxRequestNesting;
using Qn::Varn::ParseRequestBody;

bool Parse(const std::string& body, nlohmann::json& value, std::string& reason) {
  return ParseRequestBody(reinterpret_cast<const uint8_t*>(body.data()), body.size(), value,
                          reason);
}

std::string Nested(uint32_t depth, char open, char close) {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(RequestBodyParser, AcceptsWhatAConformingParserMustAccept) {
  // The must-accept shapes of the common conformance suites: structures, strings with
  // escapes and non-ASCII text, numbers in every form, white space around a value.
  const char* const bodies[] = {
      "[[]   ]", "[\"\"]", "[]", "[\"a\"]", "[false]", "[null, 1, \"1\", {}]", "[null]",
      "[1\n]", " [1]", "[1,null,null,null,2]", "[2] ", "[123e65]", "[0e+1]", "[0e1]",
      "[ 4]", "[-0.000000000000000000000000000000000000000000000000000000000000000001]\n",
      "[20e1]", "[-0]", "[-123]", "[-1]", "[1E22]", "[1E-2]", "[1E+2]", "[123e45]",
      "[123.456e78]", "[1e-2]", "[1e+2]", "[123]", "[123.456789]", "{\"asd\":\"sdf\"}",
      "{\"a\":\"b\",\"a\":\"c\"}", "{}", "{\"\":0}", "{\"foo\\u0000bar\": 42}",
      "{ \"min\": -1.0e+28, \"max\": 1.0e+28 }",
      "{\"x\":[{\"id\": \"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}], \"id\": "
      "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"}",
      "{\"a\":[]}", "{\"title\":\"\\u041f\\u043e\\u043b\\u0442\\u043e\\u0440\\u0430 "
      "\\u0417\\u0435\\u043c\\u043b\\u0435\\u043a\\u043e\\u043f\\u0430\" }",
      "{\n\"a\": \"b\"\n}", "[\"\\u0060\\u012a\\u12AB\"]", "[\"\\uD801\\udc37\"]",
      "[\"\\ud83d\\ude39\\ud83d\\udc8d\"]", "[\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"]",
      "[\"\\\\u0000\"]", "[\"\\\"\"]", "[\"a/*b*/c/*d//e\"]", "[\"\\\\a\"]", "[\"\\\\n\"]",
      "[\"\\u0012\"]", "[\"\\uFFFF\"]", "[\"asd\"]", "[ \"asd\"]", "[\"\\uDBFF\\uDFFF\"]",
      "[\"new\\u00A0line\"]", "[\"\xf4\x8f\xbf\xbf\"]", "[\"\xef\xbf\xbf\"]", "[\"\\u0000\"]",
      "[\"\\u002c\"]", "[\"\xcf\x80\"]", "[\"\xf0\x9b\xbf\xbf\"]", "[\"asd \"]", "\" \"",
      "[\"\\uD834\\uDd1e\"]", "[\"\\u0821\"]", "[\"\\u0123\"]", "[\"\xe2\x80\xa8\"]",
      "[\"\xe2\x80\xa9\"]", "[\"\\u0061\\u30af\\u30EA\\u30b9\"]", "[\"new\\u000Aline\"]",
      "[\"\x7f\"]", "[\"\\uA66D\"]", "[\"\\u005C\"]", "[\"\\u2342\\u3234\\u2342\"]",
      "[\"\\u200B\"]", "[\"\\u2064\"]", "[\"\\uFDD0\"]", "[\"\\uFFFE\"]",
      "[\"\xe2\x82\xac\xf0\x9d\x84\x9e\"]", "[\"aa\"]", "false", "42", "-0.1", "null",
      "\"asd\"", "true", "\"\"", "[\"a\"]\n", "[true]", " [] ",
  };
  for (const char* body : bodies) {
    nlohmann::json value;
    std::string reason;
    EXPECT_TRUE(Parse(body, value, reason)) << body << ": " << reason;
  }
}

TEST(RequestBodyParser, NestingUpToTheLimitParsesAndOneLevelMoreIsRefused) {
  nlohmann::json value;
  std::string reason;
  EXPECT_TRUE(Parse(Nested(kMaxRequestNesting, '[', ']'), value, reason)) << reason;
  EXPECT_TRUE(Parse("{\"1\":" + Nested(kMaxRequestNesting - 1, '[', ']') + "}", value, reason))
      << reason;

  const struct {
    std::string body;
    size_t at;  // byte of the first bracket past the limit
  } refused[] = {
      {Nested(kMaxRequestNesting + 1, '[', ']'), kMaxRequestNesting + 1},
      {std::string(8u * 1024 * 64, '['), kMaxRequestNesting + 1},  // unterminated
      {"{\"1\":" + Nested(kMaxRequestNesting, '{', '}'), 5 + kMaxRequestNesting},  // outer object is level 1
  };
  for (const auto& c : refused) {
    value = "unchanged";
    EXPECT_FALSE(Parse(c.body, value, reason));
    EXPECT_EQ(reason, "nesting depth exceeds the limit of 512 at byte " + std::to_string(c.at));
    EXPECT_EQ(value, "unchanged");
  }
}

// The reason goes to the shared log: it names the kind of failure and its byte, and
// never quotes the body (a broken 987 body holds a join token, a broken 1232 body an
// entry's password).
TEST(RequestBodyParser, AFailureNamesItsKindAndByteAndQuotesNothing) {
  using namespace std::string_literals;
  const struct {
    std::string body;
    std::string reason;
  } cases[] = {
      {"{} x", "syntax error at byte 4"},
      {"{\"1\":\"s\",\"2\":\"SECRET-join-token", "syntax error at byte 32"},
      {"{\"1\":\"s\",\"2\":\"SECRET\" pw}", "syntax error at byte 23"},
      {"{\"1\":\"SECRET\\u12zz\"}", "syntax error at byte 17"},
      {"{\"1\":\"SECRET\x01\"}", "syntax error at byte 13"},
      {"{\"1\":1e999,\"2\":\"SECRET\"}", "number out of range at byte 10"},
      {"{\"1\":\"SECRET\"}\0tail"s, "syntax error at byte 15: unexpected NUL byte; expected end of input"},
  };
  for (const auto& c : cases) {
    nlohmann::json value = "unchanged";
    std::string reason;
    EXPECT_FALSE(Parse(c.body, value, reason)) << c.body;
    EXPECT_EQ(reason, c.reason) << c.body;
    EXPECT_EQ(reason.find("SECRET"), std::string::npos) << reason;
    EXPECT_EQ(value, "unchanged");
  }
}

TEST(RequestBodyParser, BracketsInsideStringsDoNotCount) {
  const std::string deepText = "{\"1\":\"" + std::string(2000, '[') + "\\\"" +
                               std::string(2000, '{') + "\"}";
  nlohmann::json value;
  std::string reason;
  ASSERT_TRUE(Parse(deepText, value, reason)) << reason;
  EXPECT_EQ(value["1"].get<std::string>().size(), 4001u);
}

TEST(RequestBodyParser, BodiesBeyondTheSizeLimitAreRefusedUnread) {
  nlohmann::json value;
  std::string reason;
  // A flat string just inside the limit parses.
  std::string body = "\"" + std::string(kMaxRequestBodyBytes - 2, 'a') + "\"";
  ASSERT_EQ(body.size(), kMaxRequestBodyBytes);
  EXPECT_TRUE(Parse(body, value, reason)) << reason;
  body.insert(1, "a");
  EXPECT_FALSE(Parse(body, value, reason));
  EXPECT_EQ(reason, "request body of 1048577 bytes exceeds the limit of 1048576 bytes");
  // Size is checked first: eight megabytes of brackets are never scanned as nesting.
  EXPECT_FALSE(Parse(std::string(8u * 1024 * 1024, '['), value, reason));
  EXPECT_EQ(reason.rfind("request body of 8388608 bytes exceeds", 0), 0u) << reason;
}

}  // namespace
