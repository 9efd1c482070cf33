// SessionToken: the 32 random bytes a plug-in session is protected by, and the encoding
// of secrets with them. Encode XORs byte i of the plain bytes with token byte (i modulo
// 32), i counted from 0 for every call, and Base64-encodes the result; Decode undoes it
// (text that is not valid Base64 gives empty bytes). The bytes are wiped when the token
// goes. Not synchronised: callers share a token under their own lock or copy it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class SessionToken {
 public:
  static constexpr size_t kSize = 32;

  // The token carried in Base64 by the session validation message; none unless the text
  // decodes to exactly kSize bytes.
  static std::optional<SessionToken> FromBase64(std::string_view text);

  explicit SessionToken(std::vector<uint8_t> bytes);
  SessionToken(const SessionToken& other) = default;
  SessionToken& operator=(const SessionToken& other);
  ~SessionToken();

  std::string Encode(std::string_view plain) const;
  std::string Decode(std::string_view text) const;

 private:
  std::vector<uint8_t> bytes_;
};

// Overwrites the whole text with zero bytes (the memory stays allocated).
void WipeText(std::string& text);
