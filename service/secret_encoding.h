// The encoding that carries secrets (master passwords, sync codes, setting values)
// between a client and the plug-in: byte i is XORed with token byte (i mod 32), then the
// result is Base64-encoded. The token is the session's; see Qn::Varn::Session.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "service/secret_buffer.h"

namespace Qn::Varn {

using SessionToken = std::array<uint8_t, 32>;

// XOR of byte i with token byte (i mod 32), then Base64. Empty bytes give empty text.
std::string EncodeSecret(std::string_view plain, const SessionToken& token);
// Base64-decodes `text` (invalid Base64 gives empty bytes) and undoes the XOR. No copy of
// the decoded bytes is left outside the answer.
[[nodiscard]]
SecretBuffer DecodeSecret(std::string_view text, const SessionToken& token);

}  // namespace Qn::Varn
