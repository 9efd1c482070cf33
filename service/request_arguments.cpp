#include "service/request_arguments.h"

#include <cmath>
#include <limits>

namespace Qn::Varn::Arg {

namespace {

// The value of a numeric (or, when allowed, boolean) member if it fits [low, high].
// Floating values are truncated toward zero first; NaN and infinities never fit.
bool ReadInteger(const nlohmann::json& member, bool allowBoolean, int64_t low, int64_t high,
                 int64_t& out) {
  if (member.is_boolean()) {
    if (!allowBoolean) return false;
    out = member.get<bool>() ? 1 : 0;
    return true;
  }
  if (member.is_number_unsigned()) {
    const uint64_t value = member.get<uint64_t>();
    if (value > static_cast<uint64_t>(high)) return false;
    out = static_cast<int64_t>(value);
    return true;
  }
  if (member.is_number_integer()) {
    const int64_t value = member.get<int64_t>();
    if (value < low || value > high) return false;
    out = value;
    return true;
  }
  if (member.is_number_float()) {
    const double value = std::trunc(member.get<double>());
    if (!std::isfinite(value) || value < static_cast<double>(low) ||
        value > static_cast<double>(high)) {
      return false;
    }
    out = static_cast<int64_t>(value);
    return true;
  }
  return false;
}

constexpr int64_t kInt32Min = std::numeric_limits<int32_t>::min();
constexpr int64_t kInt32Max = std::numeric_limits<int32_t>::max();
constexpr int64_t kUint32Max = std::numeric_limits<uint32_t>::max();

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
  int64_t value = 0;
  if (!ReadInteger(member, true, 0, kUint32Max, value)) return false;
  out = static_cast<uint32_t>(value);
  return true;
}

bool Read(const nlohmann::json& member, SignedNumber, int32_t& out) {
  int64_t value = 0;
  if (!ReadInteger(member, true, kInt32Min, kInt32Max, value)) return false;
  out = static_cast<int32_t>(value);
  return true;
}

bool Read(const nlohmann::json& member, Enumeration, int32_t& out) {
  int64_t value = 0;
  if (!ReadInteger(member, false, kInt32Min, kInt32Max, value)) return false;
  out = static_cast<int32_t>(value);
  return true;
}

bool Read(const nlohmann::json& member, Flag, bool& out) {
  if (!member.is_boolean()) return false;
  out = member.get<bool>();
  return true;
}

}  // namespace Qn::Varn::Arg
