#include "service/request_arguments.h"

#include <cmath>
#include <limits>

namespace Qn::Varn::Arg {

namespace {

constexpr double kTwoTo32 = 4294967296.0;
constexpr double kTwoTo31 = 2147483648.0;

// The 32 bits of a numeric (or, when allowed, boolean) member. An integer keeps its low
// 32 bits, the conversion of a value modulo 2^32 to a 32-bit kind; a floating value is
// truncated toward zero and taken only when the result lies in the kind's range
// (`isSigned`), since converting one outside it, or NaN or an infinity, is undefined.
bool ReadBits(const nlohmann::json& member, bool allowBoolean, bool isSigned, uint32_t& out) {
  if (member.is_boolean()) {
    if (!allowBoolean) return false;
    out = member.get<bool>() ? 1 : 0;
    return true;
  }
  if (member.is_number_unsigned()) {
    out = static_cast<uint32_t>(member.get<uint64_t>());
    return true;
  }
  if (member.is_number_integer()) {
    out = static_cast<uint32_t>(static_cast<uint64_t>(member.get<int64_t>()));
    return true;
  }
  if (member.is_number_float()) {
    const double value = std::trunc(member.get<double>());
    if (!std::isfinite(value)) return false;
    if (isSigned) {
      if (value < -kTwoTo31 || value >= kTwoTo31) return false;
      out = static_cast<uint32_t>(static_cast<int32_t>(value));
    } else {
      if (value < 0 || value >= kTwoTo32) return false;
      out = static_cast<uint32_t>(value);
    }
    return true;
  }
  return false;
}

}  // namespace

bool Read(const nlohmann::json& member, Text, std::string& out) {
  if (!member.is_string()) return false;
  out = member.get<std::string>();
  return true;
}

bool Read(const nlohmann::json& member, Secret, std::string& out) {
  return Read(member, Text{}, out);
}

bool Read(const nlohmann::json& member, Number, uint32_t& out) {
  return ReadBits(member, /*allowBoolean=*/true, /*isSigned=*/false, out);
}

bool Read(const nlohmann::json& member, SignedNumber, int32_t& out) {
  uint32_t bits = 0;
  if (!ReadBits(member, /*allowBoolean=*/true, /*isSigned=*/true, bits)) return false;
  out = static_cast<int32_t>(bits);
  return true;
}

bool Read(const nlohmann::json& member, Enumeration, int32_t& out) {
  uint32_t bits = 0;
  if (!ReadBits(member, /*allowBoolean=*/false, /*isSigned=*/true, bits)) return false;
  out = static_cast<int32_t>(bits);
  return true;
}

bool Read(const nlohmann::json& member, Flag, bool& out) {
  if (!member.is_boolean()) return false;
  out = member.get<bool>();
  return true;
}

}  // namespace Qn::Varn::Arg
