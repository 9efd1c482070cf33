// QR-code strings and sync codes of one storage file (an in-memory file made once).
// The first byte picks what the rest of the input is:
//   0  a QR-code string read back (QrTransfer::Open)
//   1  data sealed into a QR-code string, then read back
//   2  a sync code checked (SyncCode::Verify)
//   3  a sync code made, then checked as given, in lower case and without dashes
// Properties: a string this file did not make opens as "damaged file", never as data;
// what Seal makes opens to the same data; a made code verifies in every accepted form;
// an arbitrary text verifies only if it spells a code of this key.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "standin/vault/atomic_file.h"
#include "standin/vault/qr_transfer.h"
#include "standin/vault/storage_container.h"
#include "standin/vault/sync_code.h"
#include "standin/vault/vault_codes.h"

namespace {

using VaultStandin::QrTransfer;
using VaultStandin::SecretText;
using VaultStandin::StorageContainer;
using VaultStandin::SyncCode;

const std::wstring kStoragePath = L"C:\\fuzz\\storage.qnvault";
const std::vector<uint8_t> kSyncKey(32, 0x5A);

// The storage file that the QR-code strings belong to, made once at the smallest count a
// file may carry (QR-code strings need no derivation of their own).
bool MakeStorage() {
  StorageContainer::Key key;
  std::vector<uint8_t> bytes;
  return StorageContainer::NewKey("master", StorageContainer::kMinIterations, key) ==
             VaultStandin::kSuccess &&
         StorageContainer::Build(VaultStandin::ContainerKind::kStorage, key,
                                 std::vector<uint8_t>(StorageContainer::kTransferKeySize, 7),
                                 SecretText(std::string("{}")), bytes) == VaultStandin::kSuccess &&
         VaultStandin::AtomicFile::Write(kStoragePath, bytes) == VaultStandin::kSuccess;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FUZZ_CHECK(MakeStorage());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  SecretText opened;
  switch (data[0] % 4) {
    case 0: {
      const QnVarnResult result = QrTransfer::Open(kStoragePath, rest, opened);
      FUZZ_CHECK(result == VaultStandin::kSuccess || result == VaultStandin::kDamagedFile);
      if (result != VaultStandin::kSuccess) FUZZ_CHECK(opened.get().empty());
      break;
    }
    case 1: {
      std::string qrCode;
      const QnVarnResult sealed = QrTransfer::Seal(kStoragePath, rest, qrCode);
      if (rest.size() > QrTransfer::kMaxData) {
        FUZZ_CHECK(sealed == VaultStandin::kBadArgument);
        break;
      }
      FUZZ_CHECK(sealed == VaultStandin::kSuccess);
      FUZZ_CHECK(QrTransfer::Open(kStoragePath, qrCode, opened) == VaultStandin::kSuccess);
      FUZZ_CHECK(opened.get() == rest);
      // One changed character of the Base64 part makes the string another file's.
      std::string damaged = qrCode;
      char& c = damaged[std::string_view(QrTransfer::kPrefix).size() + rest.size() % 8];
      c = c == 'A' ? 'B' : 'A';
      FUZZ_CHECK(QrTransfer::Open(kStoragePath, damaged, opened) == VaultStandin::kDamagedFile);
      break;
    }
    case 2: {
      if (!SyncCode::Verify(kSyncKey, rest)) break;
      // Accepted: 16 Base32 characters apart from dashes and spaces.
      const size_t letters = static_cast<size_t>(std::count_if(
          rest.begin(), rest.end(), [](char c) { return c != '-' && c != ' '; }));
      FUZZ_CHECK(letters == 16);
      break;
    }
    default: {
      SecretText code;
      std::vector<uint8_t> key(kSyncKey);
      for (size_t i = 0; i < rest.size() && i < key.size(); ++i) key[i] ^= static_cast<uint8_t>(rest[i]);
      FUZZ_CHECK(SyncCode::Make(key, code) == VaultStandin::kSuccess);
      FUZZ_CHECK(SyncCode::Verify(key, code.get()));
      std::string lower = code.get();
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      FUZZ_CHECK(SyncCode::Verify(key, lower));
      std::string bare = code.get();
      bare.erase(std::remove(bare.begin(), bare.end(), '-'), bare.end());
      FUZZ_CHECK(SyncCode::Verify(key, bare));
      break;
    }
  }
  return 0;
}
