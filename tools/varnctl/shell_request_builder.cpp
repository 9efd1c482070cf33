#include "tools/varnctl/shell_request_builder.h"

#include <nlohmann/json.hpp>

#include "service/request_arguments.h"

namespace {

// A bare secret argument of exactly this text is asked for rather than sent.
constexpr std::string_view kAskForSecret = "-";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view SkipBlanks(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return text.substr(i);
}

// A control character typed unquoted is a key that the terminal passed on as a byte
// (Ctrl+U as 0x15, Ctrl+H as 0x08) rather than an edit: it is never part of a word.
bool IsControl(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return (byte < 0x20 && c != '\t') || byte == 0x7F;
}

// "0x15": the first control character of `text`.
std::string FirstControl(std::string_view text) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (char c : text) {
    if (!IsControl(c)) continue;
    const auto byte = static_cast<unsigned char>(c);
    return std::string("0x") + kDigits[byte >> 4] + kDigits[byte & 0xF];
  }
  return {};
}

// How to write `inside` (the text between the double quotes, as typed) so that its
// backslashes stand: in single quotes, or with each backslash doubled when it holds a
// single quote itself.
std::string SingleQuoteHint(std::string_view inside) {
  if (inside.find('\'') == std::string_view::npos) return "'" + std::string(inside) + "'";
  std::string doubled = "\"";
  for (char c : inside) {
    doubled += c;
    if (c == '\\') doubled += '\\';
  }
  return doubled + "\"";
}

// One JSON string literal; none unless `literal` is exactly one (surrounding white space
// allowed). A control character in the result can only come from an escape (JSON takes
// none unescaped) and is refused.
// `secret`: the hint does not repeat the text.
std::optional<std::string> ParseStringLiteral(std::string_view literal, bool secret,
                                              std::string& error) {
  nlohmann::json value = nlohmann::json::parse(literal, nullptr, false);
  if (!value.is_string()) {
    error = "is not a valid JSON string literal";
    return std::nullopt;
  }
  // Moved out, so the only plain copy of a secret is the one the caller wipes.
  std::string text = std::move(value.get_ref<std::string&>());
  for (char c : text) {
    if (static_cast<unsigned char>(c) < 0x20) {
      WipeText(text);
      error = "holds a control character made by an escape in double quotes; to take "
              "backslashes as they stand, use single quotes";
      if (!secret) error += ": " + SingleQuoteHint(literal.substr(1, literal.size() - 2));
      return std::nullopt;
    }
  }
  return text;
}

// The end of the quoted word that starts `text` (one past its closing quote), or npos
// when it has none. Inside double quotes a backslash escapes the next character.
size_t QuotedEnd(std::string_view text) {
  // The text must not be empty; Next calls this after it has seen a quote in front.
  const char quote = text.front();
  size_t end = 1;
  while (end < text.size() && text[end] != quote) {
    // Stepping over two characters keeps an escaped quote from closing the word: for "a\"b" the
    // index goes 1, 2, 4, 5 and the result is 6. A backslash at the very end can carry the index
    // past the size, which is why the test below uses >=.
    end += quote == '"' && text[end] == '\\' ? 2 : 1;
  }
  return end >= text.size() ? std::string_view::npos : end + 1;
}

// Walks the typed arguments left to right.
class ArgumentCursor {
 public:
  explicit ArgumentCursor(std::string_view rest) : rest_(SkipBlanks(rest)) {}

  bool AtEnd() const { return rest_.empty(); }

  // The next argument; `last` takes the rest of the line. `quoted`: it was quoted.
  // `secret`: a refusal does not repeat its text. False with `error` set when it is
  // malformed; `tooMany` when a quoted last argument is followed by more.
  bool Next(bool last, bool secret, std::string& word, bool& quoted, bool& tooMany,
            std::string& error) {
    tooMany = false;
    word.clear();
    quoted = false;
    if (rest_.empty()) {
      error = "missing";
      return false;
    }
    const char first = rest_.front();
    quoted = first == '"' || first == '\'';
    if (!quoted) {
      size_t end = 0;
      if (last) {
        end = rest_.size();
      } else {
        while (end < rest_.size() && !IsBlank(rest_[end])) ++end;
      }
      const std::string control = FirstControl(rest_.substr(0, end));
      if (!control.empty()) {
        error = "holds the control character " + control +
                " (a key the terminal passed on, such as Ctrl+U); retype the line, or write "
                "the character as a \\u escape in double quotes";
        return false;
      }
      word.assign(rest_.substr(0, end));
      rest_ = SkipBlanks(rest_.substr(end));
      return true;
    }
    const size_t end = QuotedEnd(rest_);
    const char* quoteName = first == '"' ? "double" : "single";
    if (end == std::string_view::npos) {
      error = std::string("has no closing ") + quoteName + " quote";
      return false;
    }
    const std::string_view after = SkipBlanks(rest_.substr(end));
    if (end < rest_.size() && !IsBlank(rest_[end])) {
      error = std::string("has text right after its closing ") + quoteName + " quote";
      return false;
    }
    if (last && !after.empty()) {
      tooMany = true;
      return false;
    }
    if (first == '\'') {
      const std::string control = FirstControl(rest_.substr(1, end - 2));
      if (!control.empty()) {
        error = "holds the control character " + control +
                " in single quotes; retype the line, or write the character as a \\u escape "
                "in double quotes";
        return false;
      }
      word.assign(rest_.substr(1, end - 2));
    } else if (auto literal = ParseStringLiteral(rest_.substr(0, end), secret, error)) {
      word = std::move(*literal);
    } else {
      return false;
    }
    rest_ = after;
    return true;
  }

 private:
  std::string_view rest_;
};

// A JSON number that the plug-in reads as `kind`, or none.
template <typename Kind>
std::optional<nlohmann::json> ReadNumber(const std::string& word, Kind kind) {
  // The whole word must be one JSON value, so 12x and 007 are refused here. Whether a number fits
  // the kind is left to Arg::Read, whose result is dropped because the parsed JSON value is what
  // gets sent.
  nlohmann::json value = nlohmann::json::parse(word, nullptr, false);
  typename Kind::Value read{};
  if (!value.is_number() || !Qn::Varn::Arg::Read(value, kind, read)) return std::nullopt;
  return value;
}

// The JSON value sent for one typed argument, or none with `error` set.
std::optional<nlohmann::json> ReadTyped(const ShellArgument& argument, std::string& word,
                                        bool quoted, const SessionToken& token,
                                        const SecretReader& readSecret, std::string& error) {
  switch (argument.kind) {
    case ShellArgKind::kText:
      return nlohmann::json(word);
    case ShellArgKind::kSecret: {
      // A quoted "-" is not a request to ask: it is sent as a secret of one hyphen.
      if (!quoted && word == kAskForSecret) {
        if (!readSecret) {
          error = "\"-\" asks for the secret, which cannot be asked for here";
          return std::nullopt;
        }
        std::optional<std::string> secret = readSecret(argument, error);
        if (!secret) return std::nullopt;
        // After the swap `word` holds the secret, so the typed and the prompted case share the
        // encoding and the wipe below.
        word.swap(*secret);
        WipeText(*secret);
      }
      nlohmann::json encoded(token.Encode(word));
      WipeText(word);
      return encoded;
    }
    case ShellArgKind::kFlag:
      // Case matters, and a quoted "true" is refused like any other word.
      if (!quoted && (word == "true" || word == "false")) return nlohmann::json(word == "true");
      error = "must be true or false";
      return std::nullopt;
    case ShellArgKind::kNumber:
    case ShellArgKind::kSignedNumber:
    case ShellArgKind::kEnumeration: {
      std::optional<nlohmann::json> value;
      // A quoted number leaves the value empty and so gets the same range error as a malformed
      // one.
      if (!quoted) {
        if (argument.kind == ShellArgKind::kNumber) {
          value = ReadNumber(word, Qn::Varn::Arg::Number{});
        } else {
          value = ReadNumber(word, Qn::Varn::Arg::SignedNumber{});
        }
      }
      if (!value) {
        error = argument.kind == ShellArgKind::kNumber
                    ? "must be a JSON number from 0 to 4294967295"
                    : "must be a JSON number from -2147483648 to 2147483647";
      }
      return value;
    }
  }
  error = "has an unknown kind";
  return std::nullopt;
}

}  // namespace

bool ParseRequestId(std::string_view text, uint32_t& id) {
  constexpr size_t kLongestId = 10;  // digits of 4294967295
  // Ten digits at most keep the 64-bit sum far from overflow. 4294967296 also has ten digits and
  // is caught by the comparison after the loop. `id` is written on success alone.
  if (text.empty() || text.size() > kLongestId) return false;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX) return false;
  id = static_cast<uint32_t>(value);
  return true;
}

// For "  get-entry  5" the name is "get-entry" and the rest "5"; a blank line gives two empty
// views. Both point into the caller's text, which must outlive them.
void SplitCommandName(std::string_view line, std::string_view& name, std::string_view& rest) {
  line = SkipBlanks(line);
  size_t end = 0;
  while (end < line.size() && !IsBlank(line[end])) ++end;
  name = line.substr(0, end);
  rest = SkipBlanks(line.substr(end));
}

std::optional<std::string> BuildShellRequestBody(const ShellCommand& command,
                                                 std::string_view rest,
                                                 const std::string& sessionId,
                                                 const SessionToken& token, std::string& error,
                                                 const SecretReader& readSecret) {
  nlohmann::json body = nlohmann::json::object();
  size_t position = 1;
  if (command.namesSession) body[std::to_string(position++)] = sessionId;
  ArgumentCursor cursor(rest);
  const std::string usage = " (usage: " + ShellCommandUsage(command) + ")";
  if (command.arguments.empty() && !cursor.AtEnd()) {
    error = "takes no arguments";
    return std::nullopt;
  }
  std::string word;
  for (size_t i = 0; i < command.arguments.size(); ++i) {
    const ShellArgument& argument = command.arguments[i];
    if (cursor.AtEnd()) {
      error = "too few arguments: " + std::string(argument.name) + " is missing" + usage;
      return std::nullopt;
    }
    bool quoted = false;
    bool tooMany = false;
    std::string reason;
    const bool read = cursor.Next(i + 1 == command.arguments.size(),
                                  argument.kind == ShellArgKind::kSecret, word, quoted, tooMany,
                                  reason);
    if (tooMany) {
      WipeText(word);
      const size_t count = command.arguments.size();
      error = "too many arguments: it takes " + std::to_string(count) +
              (count == 1 ? " (a last argument in quotes is one word)" : "") + usage;
      return std::nullopt;
    }
    std::optional<nlohmann::json> value;
    if (read) value = ReadTyped(argument, word, quoted, token, readSecret, reason);
    WipeText(word);
    if (!value) {
      error = "argument " + std::string(argument.name) + " " + reason + usage;
      return std::nullopt;
    }
    body[std::to_string(position++)] = std::move(*value);
  }
  try {
    return body.dump();
  } catch (const nlohmann::json::exception&) {
    error = "the arguments are not valid UTF-8";
    return std::nullopt;
  }
}

// The kind is shown for everything but text, as in "name <a> <b (number)>".
std::string ShellCommandUsage(const ShellCommand& command) {
  std::string usage(command.name);
  for (const ShellArgument& argument : command.arguments) {
    usage += " <";
    usage += argument.name;
    if (argument.kind != ShellArgKind::kText) {
      usage += " (";
      usage += ShellArgKindName(argument.kind);
      usage += ")";
    }
    usage += ">";
  }
  return usage;
}
