// The shell's typed lines as request bodies: argument splitting (words, JSON string
// literals, single-quoted text, the rest of the line), typing by kind, secrets encoded
// with the token or asked for by "-", and the refusals.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/support/plugin_token_codec.h"
#include "tools/varnctl/session_token.h"
#include "tools/varnctl/shell_command_table.h"
#include "tools/varnctl/shell_request_builder.h"

namespace {

using TestSupport::PluginDecode;
using TestSupport::TokenBytes;

// The id holds a space, so the bodies show that it goes into member "1" whole and is never split
// like typed words.
constexpr char kSession[] = "S 1";

// Builds the body of one typed line; error holds the reason when refused.
std::optional<nlohmann::json> Build(const std::string& line, std::string& error,
                                    const SecretReader& readSecret = {}) {
  std::string_view name;
  std::string_view rest;
  // Takes the same steps for every line: the name picks the command and the untouched rest goes to
  // the body builder, so the tests cover splitting, lookup and building together.
  SplitCommandName(line, name, rest);
  const ShellCommand* command = FindShellCommand(name);
  if (command == nullptr) {
    // This reason names no argument, so a misspelt command in the refusal table fails its check
    // there instead of passing as a refusal.
    error = "no such command";
    return std::nullopt;
  }
  // The token is made from the same bytes on each call, which is why PluginDecode can read every
  // secret built here. With no reader passed, a bare dash for a secret is refused.
  auto body = BuildShellRequestBody(*command, rest, kSession, SessionToken(TokenBytes()), error,
                                    readSecret);
  if (!body) return std::nullopt;
  // A body that is not valid JSON makes parse throw, which fails the running test.
  return nlohmann::json::parse(*body);
}

TEST(ShellRequestBuilderTest, BuildsBodiesByArgumentKind) {
  struct Case {
    const char* line;
    nlohmann::json expected;  // secrets in plain text; encoded ones are compared decoded
    std::vector<const char*> secretMembers;
  };
  // A braced list of pairs that start with a string becomes a JSON object. The command without
  // arguments needs json::object(), since a bare {} would be null and not equal to an empty
  // object.
  const Case cases[] = {
      {"get-entry-list", {{"1", kSession}}, {}},
      {"  get-entry-list  ", {{"1", kSession}}, {}},
      {"open-storage pw", {{"1", kSession}, {"2", "pw"}}, {"2"}},
      // The last argument takes the rest of the line as it stands.
      {"open-storage  my pass  phrase ", {{"1", kSession}, {"2", "my pass  phrase "}}, {"2"}},
      {R"(open-storage "quoted \"pass\" \u00e9")",
       {{"1", kSession}, {"2", "quoted \"pass\" \xC3\xA9"}}, {"2"}},
      {R"(set-variable "Auto lock" 300 seconds)",
       {{"1", kSession}, {"2", "Auto lock"}, {"3", "300 seconds"}}, {"3"}},
      {"set-variable Autolock \"\"", {{"1", kSession}, {"2", "Autolock"}, {"3", ""}}, {"3"}},
      {"create-storage 5 pw", {{"1", kSession}, {"2", 5}, {"3", "pw"}}, {"3"}},
      {"create-storage 4294967295 pw", {{"1", kSession}, {"2", 4294967295u}, {"3", "pw"}}, {"3"}},
      {"change-password old new one", {{"1", kSession}, {"2", "old"}, {"3", "new one"}},
       {"2", "3"}},
      {"generate-random-password -3 true false true false",
       {{"1", kSession}, {"2", -3}, {"3", true}, {"4", false}, {"5", true}, {"6", false}}, {}},
      {R"(export-entries pw "C:\\My files\\out.csv" -1 7)",
       {{"1", kSession}, {"2", "pw"}, {"3", "C:\\My files\\out.csv"}, {"4", -1}, {"5", 7}},
       {"2"}},
      {"import-entries C:\\in.csv 2 0",
       {{"1", kSession}, {"2", "C:\\in.csv"}, {"3", 2}, {"4", 0}}, {}},
      {"enter-sync-code 8 12-34", {{"1", kSession}, {"2", 8}, {"3", "12-34"}}, {"3"}},
      {"get-entries-by-url https://example.test/a b",
       {{"1", kSession}, {"2", "https://example.test/a b"}}, {}},
      {"is-storage-joinable tok en", {{"1", "tok en"}}, {}},
      // Single quotes: the text exactly as it stands, backslashes and double quotes too.
      {R"(import-entries 'C:\temp\new.csv' 2 0)",
       {{"1", kSession}, {"2", "C:\\temp\\new.csv"}, {"3", 2}, {"4", 0}}, {}},
      {R"(get-entry 'a "b" \u00e9')", {{"1", kSession}, {"2", "a \"b\" \\u00e9"}}, {}},
      {"open-storage ' two  spaces '  ", {{"1", kSession}, {"2", " two  spaces "}}, {"2"}},
      {"set-variable '' x", {{"1", kSession}, {"2", ""}, {"3", "x"}}, {"3"}},
      // A quoted dash is the text itself, never a request for the secret.
      {"open-storage '-'", {{"1", kSession}, {"2", "-"}}, {"2"}},
      {"open-storage \"-\"", {{"1", kSession}, {"2", "-"}}, {"2"}},
      // Outside quotes a backslash is just a character, and an escape in double quotes
      // that makes no control character is taken.
      {R"(get-entry C:\temp\new)", {{"1", kSession}, {"2", "C:\\temp\\new"}}, {}},
      {R"(get-entry "C:\\temp\\new")", {{"1", kSession}, {"2", "C:\\temp\\new"}}, {}},
      {"register-product", nlohmann::json::object(), {}},
  };
  for (const Case& c : cases) {
    std::string error;
    std::optional<nlohmann::json> body = Build(c.line, error);
    // Ends the whole test at the first refused row, because the lines below read the body through
    // the optional.
    ASSERT_TRUE(body) << c.line << ": " << error;
    // Each member listed here must also be in the row's expected object, since that one is const
    // and cannot be indexed by a key it lacks.
    for (const char* member : c.secretMembers) {
      // Indexing the built body with a key it lacks adds a null, so a missing secret is reported
      // here as not being a string.
      ASSERT_TRUE((*body)[member].is_string()) << c.line;
      const std::string encoded = (*body)[member].get<std::string>();
      // An empty secret encodes to an empty text, equal to its plain form, so only the others must
      // look different once encoded.
      if (!c.expected[member].get<std::string>().empty()) {
        EXPECT_NE(encoded, c.expected[member]);
      }
      (*body)[member] = PluginDecode(encoded);
    }
    // With the secrets replaced by their plain text the whole objects are compared, so an extra
    // member, a missing one or a number sent as a string fails too.
    EXPECT_EQ(*body, c.expected) << c.line;
  }
}

TEST(ShellRequestBuilderTest, RefusesBadInputWithOneLineNamingTheArgument) {
  struct Case {
    const char* line;
    const char* reason;  // the refusal holds this
  };
  constexpr char kTooMany[] = "too many arguments: it takes ";
  const Case cases[] = {
      {"open-storage", "too few arguments: password is missing"},
      {"open-storage   ", "too few arguments: password is missing"},
      {"create-storage -1.5 pw", "argument create-value "},
      {"create-storage 4294967296.5 pw", "argument create-value "},
      {"create-storage x pw", "argument create-value "},
      {"create-storage \"5\" pw", "argument create-value "},
      {"create-storage true pw", "argument create-value "},
      {"create-storage 5", "too few arguments: password is missing"},
      {"generate-random-password 2147483648.5 true true true true", "argument length "},
      {"generate-random-password 12 1 true true true", "argument flag1 "},
      {"generate-random-password 12 true true true", "too few arguments: flag4 is missing"},
      {"generate-random-password 12 true true true true extra", "argument flag4 "},
      {"generate-random-password 12 True true true true", "argument flag1 "},
      {"import-entries in.csv true 0", "argument format "},
      {"get-entry \"unterminated", "argument reference "},
      {"get-entry \"a\" \"b\"", kTooMany},
      {"get-entry 'a' 'b'", kTooMany},
      {"set-variable a 'b' c", kTooMany},
      {"set-variable \"unterminated value", "argument name "},
      {"set-variable \"a\"b value", "argument name "},
      {"set-variable \"bad \\q escape\" value", "argument name "},
      {"get-sync-code 1 2", "argument task-id "},
      // An escape that makes a control character: the quoted Windows path.
      {R"(get-entry "C:\temp\new")", "argument reference "},
      {R"(set-variable "a\u0001" value)", "argument name "},
      {R"(open-storage "line\nbreak")", "argument password "},
      {"get-entry 'unterminated", "argument reference "},
      {"set-variable 'a'b value", "argument name "},
      // A control character typed as it stands (Ctrl+U passed on as 0x15, Ctrl+H as 0x08,
      // DEL) is never part of a word, quoted in single quotes or not.
      {"create-storage 1000 -\x15", "argument password holds the control character 0x15"},
      {"open-storage pass\x08word", "argument password holds the control character 0x08"},
      {"get-entry ab\x7F", "argument reference holds the control character 0x7F"},
      {"set-variable na\x1Bme value", "argument name holds the control character 0x1B"},
      {"get-entry 'a\x15'", "argument reference holds the control character 0x15 in single"},
      // "-" asks for the secret; here nothing can answer.
      {"open-storage -", "argument password "},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Build(c.line, error)) << c.line;
    EXPECT_NE(error.find(c.reason), std::string::npos) << c.line << ": " << error;
    EXPECT_NE(error.find(" (usage: "), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
  std::string error;
  for (const char* line : {"is-locked extra", "register-product x"}) {
    EXPECT_FALSE(Build(line, error)) << line;
    EXPECT_EQ(error, "takes no arguments");
  }
  // A tab inside the last argument is white space typed as it stands, not a control key.
  EXPECT_TRUE(Build("set-variable name a\tb", error)) << error;
}

TEST(ShellRequestBuilderTest, ControlCharacterRefusalQuotesTheUsersOwnText) {
  struct Case {
    const char* line;
    const char* hint;  // what the refusal suggests, or null: it must not repeat the text
  };
  const Case cases[] = {
      {R"(get-entry "C:\temp\new")", R"(use single quotes: 'C:\temp\new' (usage)"},
      {R"(import-entries "D:\backup\table.csv" 1 0)", R"(use single quotes: 'D:\backup\table.csv' (usage)"},
      // With a single quote inside, single quotes cannot hold it: backslashes doubled.
      {R"(get-entry "it's C:\temp")", R"(use single quotes: "it's C:\\temp" (usage)"},
      // A secret is never repeated.
      {R"(open-storage "s3cr\tet")", nullptr},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Build(c.line, error)) << c.line;
    if (c.hint != nullptr) {
      EXPECT_NE(error.find(c.hint), std::string::npos) << c.line << ": " << error;
    } else {
      EXPECT_EQ(error.find("s3cr"), std::string::npos) << error;
      EXPECT_NE(error.find("use single quotes (usage"), std::string::npos) << error;
    }
  }
}

TEST(ShellRequestBuilderTest, ADashAsksTheReaderForEachSecretInTurn) {
  struct Asked {
    std::string name;
    bool newSecret;
  };
  std::vector<Asked> asked;
  std::vector<std::string> answers;
  // Works on the two vectors above by reference: it notes each question in asked and hands out
  // answers from the front, so both must be reset before each line is built.
  const SecretReader reader = [&](const ShellArgument& argument, std::string& error)
      -> std::optional<std::string> {
    asked.push_back({std::string(argument.name), argument.newSecret});
    if (answers.empty()) {
      // The builder puts this text after the argument's name, so it has to read on from there; the
      // last check of this test shows the joined sentence.
      error = "none typed";
      return std::nullopt;
    }
    std::string answer = answers.front();
    answers.erase(answers.begin());
    return answer;
  };
  struct Case {
    const char* line;
    std::vector<std::string> answers;
    nlohmann::json expected;  // secrets decoded
    std::vector<const char*> secretMembers;
    std::vector<std::pair<std::string, bool>> asked;  // name, asked as a new password
  };
  // In change-password - -x the second word is an ordinary password, so one question is asked. In
  // the get-entry row the dash stands for an argument that is no secret and is sent as typed, with
  // no question.
  const Case cases[] = {
      {"open-storage -", {"typed pw"}, {{"1", kSession}, {"2", "typed pw"}}, {"2"},
       {{"password", false}}},
      {"create-storage 3 -", {"new pw"}, {{"1", kSession}, {"2", 3}, {"3", "new pw"}}, {"3"},
       {{"password", true}}},
      {"change-password - -", {"old", "new"}, {{"1", kSession}, {"2", "old"}, {"3", "new"}},
       {"2", "3"}, {{"old-password", false}, {"new-password", true}}},
      // Only a bare dash that stands for a whole secret asks.
      {"change-password - -x", {"old"}, {{"1", kSession}, {"2", "old"}, {"3", "-x"}}, {"2", "3"},
       {{"old-password", false}}},
      {"get-entry -", {}, {{"1", kSession}, {"2", "-"}}, {}, {}},

  };
  for (const Case& c : cases) {
    asked.clear();
    answers = c.answers;
    std::string error;
    std::optional<nlohmann::json> body = Build(c.line, error, reader);
    ASSERT_TRUE(body) << c.line << ": " << error;
    for (const char* member : c.secretMembers) {
      (*body)[member] = PluginDecode((*body)[member].get<std::string>());
    }
    EXPECT_EQ(*body, c.expected) << c.line;
    // The loop below indexes both lists by the number of questions asked, so unequal sizes have to
    // stop the test first.
    ASSERT_EQ(asked.size(), c.asked.size()) << c.line;
    for (size_t i = 0; i < asked.size(); ++i) {
      EXPECT_EQ(asked[i].name, c.asked[i].first) << c.line;
      EXPECT_EQ(asked[i].newSecret, c.asked[i].second) << c.line;
    }
  }
  // The reader's refusal refuses the line, with its reason.
  asked.clear();
  // With no answers left the reader refuses its first question.
  answers.clear();
  std::string error;
  EXPECT_FALSE(Build("open-storage -", error, reader));
  EXPECT_EQ(error, "argument password none typed (usage: open-storage <password (secret)>)");
}

TEST(ShellRequestBuilderTest, UsageNamesEachArgumentWithItsKind) {
  EXPECT_EQ(ShellCommandUsage(*FindShellCommand("create-storage")),
            "create-storage <create-value (number)> <password (secret)>");
}

}  // namespace
