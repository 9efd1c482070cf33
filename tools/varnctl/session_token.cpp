/*
 * Holds a session's token and encodes secrets by XOR and Base64. Encode and Decode share Xor,
 * since applying the same token twice gives back the plain bytes. Temporary byte buffers that held
 * a token or a secret are overwritten before they are freed.
 */
#include "tools/varnctl/session_token.h"

#include <windows.h>

#include <utility>

#include "platform/encoding.h"

namespace {

void WipeBytes(std::vector<uint8_t>& bytes) {
  if (!bytes.empty()) SecureZeroMemory(bytes.data(), bytes.size());
}

// XOR with the token repeating from its first byte.
std::vector<uint8_t> Xor(const uint8_t* data, size_t size, const std::vector<uint8_t>& token) {
  std::vector<uint8_t> out(size);
  // The token must not be empty, since i % 0 is undefined; Encode and Decode return early in that
  // case. With 32 bytes, i = 33 uses token[1].
  for (size_t i = 0; i < size; ++i) out[i] = data[i] ^ token[i % token.size()];
  return out;
}

}  // namespace

void WipeText(std::string& text) {
  if (!text.empty()) SecureZeroMemory(text.data(), text.size());
}

std::optional<SessionToken> SessionToken::FromBase64(std::string_view text) {
  std::vector<uint8_t> bytes = Qn::Base64Decode(text);
  if (bytes.size() != kSize) {
    WipeBytes(bytes);
    return std::nullopt;
  }
  return SessionToken(std::move(bytes));
}

// Takes any length; FromBase64 is where kSize is enforced.
SessionToken::SessionToken(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}

SessionToken& SessionToken::operator=(const SessionToken& other) {
  if (this != &other) {
    // Copying a vector may free the old buffer with the old token still in it, so it is wiped
    // first. The self-check keeps the source from being wiped.
    WipeBytes(bytes_);
    bytes_ = other.bytes_;
  }
  return *this;
}

SessionToken::~SessionToken() { WipeBytes(bytes_); }

std::string SessionToken::Encode(std::string_view plain) const {
  if (plain.empty() || bytes_.empty()) return {};
  std::vector<uint8_t> mixed =
      Xor(reinterpret_cast<const uint8_t*>(plain.data()), plain.size(), bytes_);
  std::string text = Qn::Base64Encode(mixed.data(), mixed.size());
  WipeBytes(mixed);
  return text;
}

std::string SessionToken::Decode(std::string_view text) const {
  if (bytes_.empty()) return {};
  std::vector<uint8_t> mixed = Qn::Base64Decode(text);
  std::vector<uint8_t> plain = Xor(mixed.data(), mixed.size(), bytes_);
  std::string out(plain.begin(), plain.end());
  WipeBytes(plain);
  return out;
}
