#include "service/secret_encoding.h"

#include <algorithm>
#include <vector>

#include "platform/encoding.h"

namespace Qn::Varn {

namespace {

void XorWithToken(uint8_t* bytes, size_t size, const SessionToken& token) {
  for (size_t i = 0; i < size; ++i) bytes[i] ^= token[i % token.size()];
}

}  // namespace

std::string EncodeSecret(std::string_view plain, const SessionToken& token) {
  if (plain.empty()) return {};
  SecretBuffer mixed(plain.size());
  std::copy(plain.begin(), plain.end(), mixed.data());
  XorWithToken(mixed.data(), mixed.size(), token);
  return Base64Encode(mixed.data(), mixed.size());
}

SecretBuffer DecodeSecret(std::string_view text, const SessionToken& token) {
  std::vector<uint8_t> decoded = Base64Decode(text);
  SecretBuffer plain(decoded.size());
  if (!decoded.empty()) {
    std::copy(decoded.begin(), decoded.end(), plain.data());
    SecureZeroMemory(decoded.data(), decoded.size());
  }
  XorWithToken(plain.data(), plain.size(), token);
  return plain;
}

}  // namespace Qn::Varn
