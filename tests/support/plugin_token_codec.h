// A session token's encoding as the plug-in does it, written again independently of
// varnctl's SessionToken (Base64 of the bytes XORed with the token repeating from its
// start), over a fixed token, so that varnctl's tests hold its encoding against the
// plug-in's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "tools/varnctl/session_token.h"

namespace TestSupport {

// A fixed token of SessionToken::kSize bytes.
inline std::vector<uint8_t> TokenBytes() {
  std::vector<uint8_t> bytes(SessionToken::kSize);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  return bytes;
}

// What the plug-in decodes: Base64, then XOR with the token repeating from its start.
inline std::string PluginDecode(const std::string& text) {
  const std::vector<uint8_t> token = TokenBytes();
  std::vector<uint8_t> bytes = Qn::Base64Decode(text);
  std::string plain;
  for (size_t i = 0; i < bytes.size(); ++i) plain += static_cast<char>(bytes[i] ^ token[i % 32]);
  return plain;
}

// The plug-in's encoding of a text for the client: XOR with the token, then Base64.
inline std::string PluginEncode(const std::string& plain) {
  const std::vector<uint8_t> token = TokenBytes();
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < plain.size(); ++i) {
    bytes.push_back(static_cast<uint8_t>(plain[i]) ^ token[i % 32]);
  }
  return Qn::Base64Encode(bytes.data(), bytes.size());
}

}  // namespace TestSupport
