#include "service/request_body_parser.h"

#include <cstring>

namespace Qn::Varn {

namespace {

// The byte offset (1-based) at which the nesting of arrays and objects first exceeds
// kMaxRequestNesting, or 0 when it never does. Brackets inside strings do not count;
// the text is not validated here (the parser does that).
size_t FindExcessiveNesting(const uint8_t* body, size_t size) {
  uint32_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (size_t i = 0; i < size; ++i) {
    const uint8_t c = body[i];
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > kMaxRequestNesting) return i + 1;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return 0;
}

}  // namespace

bool ParseRequestBody(const uint8_t* body, size_t size, nlohmann::json& value,
                      std::string& reason) {
  if (size > kMaxRequestBodyBytes) {
    reason = "request body of " + std::to_string(size) + " bytes exceeds the limit of " +
             std::to_string(kMaxRequestBodyBytes) + " bytes";
    return false;
  }
  if (const size_t at = FindExcessiveNesting(body, size); at != 0) {
    reason = "nesting depth exceeds the limit of " + std::to_string(kMaxRequestNesting) +
             " at byte " + std::to_string(at);
    return false;
  }
  nlohmann::json parsed;
  try {
    parsed = nlohmann::json::parse(body, body + size, nullptr, true, false);
  } catch (const nlohmann::json::exception& e) {
    reason = e.what();
    return false;
  }
  // The parser takes a NUL byte between tokens for the end of the input, so a value
  // followed by a NUL and anything at all would pass. A NUL is never part of a JSON
  // text (inside a string the parser already refuses it), so the body is not one.
  if (const void* nul = std::memchr(body, 0, size); nul != nullptr) {
    reason = "syntax error at byte " +
             std::to_string(static_cast<const uint8_t*>(nul) - body + 1) +
             ": unexpected NUL byte; expected end of input";
    return false;
  }
  value = std::move(parsed);
  return true;
}

}  // namespace Qn::Varn
