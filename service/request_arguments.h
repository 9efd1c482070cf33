// ReadArguments: typed reading of a request's positional arguments, the members "1",
// "2", ... of a JSON object body. Extra members are ignored.
//
//   if (auto args = ReadArguments<Arg::Text, Arg::Number>(body)) {
//     auto& [sessionId, count] = *args;
//   }
//
// Accepted values per kind:
//   Text, Secret   a string (UTF-8 bytes unchanged; a secret is still in its encoded form)
//   Number         unsigned 32-bit from an integer, a floating value (truncated toward
//                  zero) or a boolean (true 1, false 0)
//   SignedNumber   signed 32-bit, converted the same way
//   Enumeration    signed 32-bit like SignedNumber, but a boolean is refused
//   Flag           a boolean only
// An integer converts modulo 2^32, as a conversion to a 32-bit type does: -1 read as a
// Number is 4294967295, 4294967295 read as a SignedNumber is -1. A floating value is
// refused when it is NaN or an infinity or, once truncated, lies outside the kind's
// range (a conversion that would be undefined). The whole read fails (nullopt) when the
// body is not an object, or as soon as one member is missing or refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include <nlohmann/json.hpp>

namespace Qn::Varn::Arg {

struct Text { using Value = std::string; };
struct Secret { using Value = std::string; };
struct Number { using Value = uint32_t; };
struct SignedNumber { using Value = int32_t; };
struct Enumeration { using Value = int32_t; };
struct Flag { using Value = bool; };

[[nodiscard]]
bool Read(const nlohmann::json& member, Text, std::string& out);
[[nodiscard]]
bool Read(const nlohmann::json& member, Secret, std::string& out);
[[nodiscard]]
bool Read(const nlohmann::json& member, Number, uint32_t& out);
[[nodiscard]]
bool Read(const nlohmann::json& member, SignedNumber, int32_t& out);
[[nodiscard]]
bool Read(const nlohmann::json& member, Enumeration, int32_t& out);
[[nodiscard]]
bool Read(const nlohmann::json& member, Flag, bool& out);

}  // namespace Qn::Varn::Arg

namespace Qn::Varn {

namespace detail {

template <class Tuple, class... Kinds, size_t... I>
bool ReadAll(const nlohmann::json& body, Tuple& values, std::index_sequence<I...>) {
  [[maybe_unused]] auto readOne = [&](auto kind, auto& out, size_t position) {
    auto member = body.find(std::to_string(position));
    return member != body.end() && Arg::Read(*member, kind, out);
  };
  return (readOne(Kinds{}, std::get<I>(values), I + 1) && ...);
}

}  // namespace detail

template <class... Kinds>
std::optional<std::tuple<typename Kinds::Value...>> ReadArguments(const nlohmann::json& body) {
  if (!body.is_object()) return std::nullopt;
  std::tuple<typename Kinds::Value...> values;
  if (!detail::ReadAll<decltype(values), Kinds...>(body, values,
                                                   std::index_sequence_for<Kinds...>{})) {
    return std::nullopt;
  }
  return values;
}

}  // namespace Qn::Varn
