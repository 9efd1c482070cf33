// SyncCode: the codes that QnVarn_GetSyncCode hands out and QnVarn_EnterSyncCode takes.
// A code is 10 bytes in RFC 4648 Base32, grouped "XXXX-XXXX-XXXX-XXXX": 5 random bytes
// and the first 5 bytes of HMAC-SHA256(storage's sync key, "QnVarn sync code" + those
// random bytes). The sync key lives in the encrypted contents, so only a holder of the
// open storage can make or check a code; a code of one storage is accepted by the same
// storage (any handle on its file) and no other. Case, dashes and spaces do not matter
// when a code is checked.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "product/qn_varnlib_32.h"
#include "standin/vault/secret_buffer.h"

namespace VaultStandin {

class SyncCode {
 public:
  static QnVarnResult Make(const std::vector<uint8_t>& key, SecretText& code);
  static bool Verify(const std::vector<uint8_t>& key, std::string_view code);
};

}  // namespace VaultStandin
