#include "service/request_body_parser.h"

#include <cstring>
#include <string>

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

// The parser's document builder, with its error report replaced: a failure keeps only
// the exception's id and the byte at which it arose. The library's own message is never
// kept, since its "last read" excerpt is request content (a join token, a password).
class PositionReportingSax {
 public:
  explicit PositionReportingSax(nlohmann::json& result) : dom_(result, false) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(nlohmann::json::number_integer_t value) {
    return dom_.number_integer(value);
  }
  bool number_unsigned(nlohmann::json::number_unsigned_t value) {
    return dom_.number_unsigned(value);
  }
  bool number_float(nlohmann::json::number_float_t value, const std::string& text) {
    return dom_.number_float(value, text);
  }
  bool string(std::string& value) { return dom_.string(value); }
  bool binary(nlohmann::json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) { return dom_.start_object(size); }
  bool key(std::string& value) { return dom_.key(value); }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t size) { return dom_.start_array(size); }
  bool end_array() { return dom_.end_array(); }
  bool parse_error(std::size_t position, const std::string& /*lastToken*/,
                   const nlohmann::json::exception& error) {
    failed_ = true;
    errorId_ = error.id;
    position_ = position;
    return false;
  }

  bool failed() const { return failed_; }
  // "syntax error at byte 12": the kind of the failure and where it arose, nothing read.
  std::string Reason() const {
    std::string kind;
    switch (errorId_) {
      case kSyntaxError: kind = "syntax error"; break;
      case kNumberOverflow: kind = "number out of range"; break;
      default: kind = "parse error " + std::to_string(errorId_); break;
    }
    return kind + " at byte " + std::to_string(position_);
  }

 private:
  static constexpr int kSyntaxError = 101;     // parse_error.101
  static constexpr int kNumberOverflow = 406;  // out_of_range.406

  nlohmann::detail::json_sax_dom_parser<nlohmann::json> dom_;
  bool failed_ = false;
  int errorId_ = 0;
  std::size_t position_ = 0;
};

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
  PositionReportingSax sax(parsed);
  try {
    nlohmann::json::sax_parse(body, body + size, &sax, nlohmann::json::input_format_t::json,
                              /*strict=*/true, /*ignore_comments=*/false);
  } catch (const nlohmann::json::exception& error) {
    // The document builder reports the parse's failures through parse_error; whatever
    // else the library throws keeps only its id too.
    reason = "parse error " + std::to_string(error.id);
    return false;
  }
  if (sax.failed()) {
    reason = sax.Reason();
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
