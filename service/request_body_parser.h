// ParseRequestBody: the one strict reading of a request body as exactly one JSON value.
//
// Before the parser sees a byte, the body is bounded: at most kMaxRequestBodyBytes
// bytes and at most kMaxRequestNesting levels of arrays and objects. The parser's
// document grows by tens of bytes of heap per byte of deeply nested input, so without
// these bounds a single admitted client could exhaust the 32-bit host process. Both
// limits lie far above any real request (the largest carry an entry's text) and the
// size limit well below the transport's frame limit.
//
// The parse itself is strict: one value, no comments, nothing but white space after it,
// and no NUL byte anywhere. On failure `reason` says why - which limit was passed, or
// the kind of the parse error and its byte position ("syntax error at byte 12") - and
// `value` is left unchanged. The reason never quotes the body: it goes to the shared log,
// and a body carries join tokens and entries with their passwords.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace Qn::Varn {

inline constexpr uint32_t kMaxRequestBodyBytes = 1024 * 1024;
inline constexpr uint32_t kMaxRequestNesting = 512;

[[nodiscard]]
bool ParseRequestBody(const uint8_t* body, size_t size, nlohmann::json& value,
                      std::string& reason);

}  // namespace Qn::Varn
