// Argument reading by kind: which values each kind accepts, and positional members.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "service/request_arguments.h"

namespace {

using nlohmann::json;
using namespace Qn::Varn;

// Reads member "1" of {"1": value} as one kind; the result as text, or "fail".
template <class Kind>
std::string ReadOne(const json& value) {
  // The inner braces hold a name and a value, which the json library turns into an object with one
  // member, so the value under test is always argument 1.
  auto args = ReadArguments<Kind>(json{{"1", value}});
  if (!args) return "fail";
  // Dumping the value as JSON puts text in quotes, so the bare word "fail" cannot be confused with
  // an accepted string, which would come out as "\"fail\"".
  return json(std::get<0>(*args)).dump();
}

TEST(ReadArguments, EachKindAcceptsExactlyItsValues) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // One input and the outcome expected from each kind. The text column serves both Text and
  // Secret, which must accept the same values.
  struct Case {
    json value;
    const char* text;
    const char* number;
    const char* signedNumber;
    const char* enumeration;
    const char* flag;
  };
  // Fractions are cut toward zero before the range matters: -0.5 becomes 0 and passes as Number,
  // and 4294967295.7 still fits as 4294967295. The JSON type decides the rest: integer -1 wraps to
  // 4294967295 as Number, while floating -1.0 is refused. Likewise integer -2147483649 plus 2^32
  // gives 2147483647, but -2147483649.0 fails.
  const Case cases[] = {
      {"abc", "\"abc\"", "fail", "fail", "fail", "fail"},
      {"", "\"\"", "fail", "fail", "fail", "fail"},
      {true, "fail", "1", "1", "fail", "true"},
      {false, "fail", "0", "0", "fail", "false"},
      {7, "fail", "7", "7", "7", "fail"},
      {2.9, "fail", "2", "2", "2", "fail"},
      {-2.9, "fail", "fail", "-2", "-2", "fail"},
      {-0.5, "fail", "0", "0", "0", "fail"},
      // Integers convert modulo 2^32; floating values only within the kind's range.
      {-1, "fail", "4294967295", "-1", "-1", "fail"},
      {4294967295u, "fail", "4294967295", "-1", "-1", "fail"},
      {4294967296u, "fail", "0", "0", "0", "fail"},
      {4294967297u, "fail", "1", "1", "1", "fail"},
      {18446744073709551615u, "fail", "4294967295", "-1", "-1", "fail"},
      {2147483647, "fail", "2147483647", "2147483647", "2147483647", "fail"},
      {2147483648u, "fail", "2147483648", "-2147483648", "-2147483648", "fail"},
      {-2147483648LL, "fail", "2147483648", "-2147483648", "-2147483648", "fail"},
      {-2147483649LL, "fail", "2147483647", "2147483647", "2147483647", "fail"},
      {std::numeric_limits<int64_t>::min(), "fail", "0", "0", "0", "fail"},
      {4294967295.7, "fail", "4294967295", "fail", "fail", "fail"},
      {4294967296.0, "fail", "fail", "fail", "fail", "fail"},
      {2147483647.9, "fail", "2147483647", "2147483647", "2147483647", "fail"},
      {2147483648.0, "fail", "2147483648", "fail", "fail", "fail"},
      {-2147483648.9, "fail", "fail", "-2147483648", "-2147483648", "fail"},
      {-2147483649.0, "fail", "fail", "fail", "fail", "fail"},
      {-1.0, "fail", "fail", "-1", "-1", "fail"},
      {1e300, "fail", "fail", "fail", "fail", "fail"},
      {nan, "fail", "fail", "fail", "fail", "fail"},
      {inf, "fail", "fail", "fail", "fail", "fail"},
      {-inf, "fail", "fail", "fail", "fail", "fail"},
      {nullptr, "fail", "fail", "fail", "fail", "fail"},
      {json::array({1}), "fail", "fail", "fail", "fail", "fail"},
      {json::object(), "fail", "fail", "fail", "fail", "fail"},
  };
  for (const Case& c : cases) {
    // The json library dumps NaN and both infinities as null, so a failure in one of those rows is
    // labelled the same as the nullptr row.
    const std::string shown = c.value.dump();
    EXPECT_EQ(ReadOne<Arg::Text>(c.value), c.text) << shown;
    EXPECT_EQ(ReadOne<Arg::Secret>(c.value), c.text) << shown;
    EXPECT_EQ(ReadOne<Arg::Number>(c.value), c.number) << shown;
    EXPECT_EQ(ReadOne<Arg::SignedNumber>(c.value), c.signedNumber) << shown;
    // Enumeration differs from SignedNumber only for true and false, which it refuses instead of
    // reading as 1 and 0.
    EXPECT_EQ(ReadOne<Arg::Enumeration>(c.value), c.enumeration) << shown;
    EXPECT_EQ(ReadOne<Arg::Flag>(c.value), c.flag) << shown;
  }
}

TEST(ReadArguments, ReadsPositionalMembersOfAnObjectOnly) {
  // Members are found by name, so their order in the text does not matter, and the surplus "4" and
  // "x" do not cause a refusal.
  const json body = json::parse(R"({"2": 5, "1": "s", "3": true, "4": "extra", "x": 1})");
  auto args = ReadArguments<Arg::Text, Arg::Number, Arg::Flag>(body);
  // The checks below dereference the result, so the test has to stop here if the read failed.
  ASSERT_TRUE(args);
  EXPECT_EQ(std::get<0>(*args), "s");
  EXPECT_EQ(std::get<1>(*args), 5u);
  EXPECT_TRUE(std::get<2>(*args));

  EXPECT_TRUE((ReadArguments<>(json::object())));
  const char* refused[] = {
      R"(["s", 5])",             // an array, not an object
      R"("s")", "null", "5",     // not an object
      R"({"1": "s"})",           // "2" missing
      R"({"1": "s", "02": 5})",  // leading zero is another name
      R"({"1": 5, "2": 5})",     // "1" of the wrong kind
  };
  for (const char* text : refused) {
    // The extra parentheses keep the macro from splitting its argument at the comma between the
    // template arguments.
    EXPECT_FALSE((ReadArguments<Arg::Text, Arg::Number>(json::parse(text)))) << text;
  }
  EXPECT_FALSE((ReadArguments<Arg::Text>(json())));
}

}  // namespace
