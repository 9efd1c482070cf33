// Request bodies as a client may send them: the strict parse, then argument reading of
// every kind at every position the body has. Properties: the parse refuses a NUL byte
// and a body over the limits and leaves the value alone when it refuses; a read value
// agrees with the JSON value it came from, as converted to the kind's 32-bit type.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "service/request_arguments.h"
#include "service/request_body_parser.h"

namespace {

using nlohmann::json;
namespace Arg = Qn::Varn::Arg;

// The value of kind type T that a member stands for, from the kind's own type: an
// integer converted to T (modulo 2^32, as the language converts it), a floating value
// whose truncation lies within T's limits, or (when allowed) a boolean.
template <typename T>
bool Expected(const json& member, bool allowBoolean, T& out) {
  if (member.is_boolean()) {
    out = member.get<bool>() ? 1 : 0;
    return allowBoolean;
  }
  if (member.is_number_unsigned()) {
    out = static_cast<T>(member.get<uint64_t>());
    return true;
  }
  if (member.is_number_integer()) {
    out = static_cast<T>(member.get<int64_t>());
    return true;
  }
  if (!member.is_number_float()) return false;
  const double whole = std::trunc(member.get<double>());
  if (!(whole >= std::numeric_limits<T>::min() && whole <= std::numeric_limits<T>::max())) {
    return false;
  }
  out = static_cast<T>(whole);
  return true;
}

void CheckMember(const json& member) {
  std::string text;
  FUZZ_CHECK(Arg::Read(member, Arg::Text{}, text) == member.is_string());
  if (member.is_string()) FUZZ_CHECK(text == member.get_ref<const std::string&>());
  FUZZ_CHECK(Arg::Read(member, Arg::Secret{}, text) == member.is_string());

  uint32_t number = 0;
  uint32_t expectedNumber = 0;
  const bool numberOk = Expected(member, true, expectedNumber);
  FUZZ_CHECK(Arg::Read(member, Arg::Number{}, number) == numberOk);
  if (numberOk) FUZZ_CHECK(number == expectedNumber);
  int32_t signedNumber = 0;
  int32_t expectedSigned = 0;
  const bool signedOk = Expected(member, true, expectedSigned);
  FUZZ_CHECK(Arg::Read(member, Arg::SignedNumber{}, signedNumber) == signedOk);
  if (signedOk) FUZZ_CHECK(signedNumber == expectedSigned);
  int32_t enumeration = 0;
  const bool enumOk = Expected(member, false, expectedSigned);
  FUZZ_CHECK(Arg::Read(member, Arg::Enumeration{}, enumeration) == enumOk);
  if (enumOk) FUZZ_CHECK(enumeration == expectedSigned);
  bool flag = false;
  FUZZ_CHECK(Arg::Read(member, Arg::Flag{}, flag) == member.is_boolean());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  json value = "untouched";
  std::string reason;
  const bool parsed = Qn::Varn::ParseRequestBody(data, size, value, reason);
  if (!parsed) {
    FUZZ_CHECK(value == "untouched");
    FUZZ_CHECK(!reason.empty());
    return 0;
  }
  FUZZ_CHECK(size <= Qn::Varn::kMaxRequestBodyBytes);
  FUZZ_CHECK(std::memchr(data, 0, size) == nullptr);

  // Every typed read the handlers make, over the positions a body can name.
  const bool object = value.is_object();
  FUZZ_CHECK(Qn::Varn::ReadArguments<>(value).has_value() == object);
  auto texts = Qn::Varn::ReadArguments<Arg::Text, Arg::Secret, Arg::Text>(value);
  auto numbers = Qn::Varn::ReadArguments<Arg::Number, Arg::SignedNumber, Arg::Enumeration,
                                         Arg::Flag>(value);
  auto mixed = Qn::Varn::ReadArguments<Arg::Text, Arg::Number, Arg::Flag, Arg::Secret,
                                       Arg::Enumeration, Arg::SignedNumber>(value);
  if (!object) FUZZ_CHECK(!texts && !numbers && !mixed);
  if (texts) FUZZ_CHECK(std::get<0>(*texts) == value["1"].get_ref<const std::string&>());
  if (numbers) FUZZ_CHECK(std::get<3>(*numbers) == value["4"].get<bool>());

  if (value.is_structured()) {
    for (const auto& member : value) CheckMember(member);
  } else {
    CheckMember(value);
  }
  return 0;
}
