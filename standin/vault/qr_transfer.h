// QrTransfer: data carried in a QR-code string that only a holder of the same storage
// file can read back. "Holder of the file" means whoever can read the file: the
// protection is the random transfer key in the file's header (StorageContainer), which
// the master password does not guard, so no password is needed on either side. The
// string is "QNVQR1:" followed by Base64 of nonce, AES-256-GCM ciphertext and tag under
// HMAC-SHA256(transfer key, "QnVarn QR-code key"). A string that is damaged, or made
// for another file, gives kDamagedFile.
#pragma once

#include <string>
#include <string_view>

#include "product/qn_varnlib_32.h"
#include "standin/vault/secret_buffer.h"

namespace VaultStandin {

class QrTransfer {
 public:
  static constexpr size_t kMaxData = 4096;
  static constexpr char kPrefix[] = "QNVQR1:";

  static QnVarnResult Seal(const std::wstring& storagePath, std::string_view data,
                           std::string& qrCode);
  static QnVarnResult Open(const std::wstring& storagePath, std::string_view qrCode,
                           SecretText& data);
};

}  // namespace VaultStandin
