/*
 * Fills the buffer through CNG in chunks that fit its 32-bit length, stopping at the first
 * failure; a zero count succeeds without a call.
 */
#include "platform/random_bytes.h"

#include <windows.h>

#include <bcrypt.h>

#include <climits>

namespace Qn {

bool FillRandomBytes(void* buffer, size_t count) {
  auto* bytes = static_cast<unsigned char*>(buffer);
  while (count > 0) {
    const ULONG chunk = count > ULONG_MAX ? ULONG_MAX : static_cast<ULONG>(count);
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      return false;
    }
    bytes += chunk;
    count -= chunk;
  }
  return true;
}

}  // namespace Qn
