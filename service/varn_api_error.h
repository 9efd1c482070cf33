// QnVarnApiError_enum, the 32-bit status of every request and of the plug-in's own
// sends, and the one fixed translation of vault library codes into statuses.
#pragma once

#include <cstdint>

enum QnVarnApiError_enum : uint32_t {
  QnVarnApiError_Success = 0,
  QnVarnApiError_Failure = 1,
  QnVarnApiError_BadRequest = 3,
  QnVarnApiError_NotAvailable = 4,
  QnVarnApiError_NoSession = 5,
  QnVarnApiError_AccessDenied = 6,
  QnVarnApiError_StorageOpen = 7,
  QnVarnApiError_StorageNotOpen = 8,
  QnVarnApiError_Pending = 9,
  QnVarnApiError_RegisteredElsewhere = 21,
};

namespace Qn::Varn {

// Status for a vault library code; every code outside the table gives 1. Also used for
// the codes the library reports in notifications and completions.
[[nodiscard]]
QnVarnApiError_enum TranslateVaultCode(uint32_t vaultCode);

}  // namespace Qn::Varn
