/*
 * Translates vault codes through a fixed switch that keeps no state: 3 becomes 10, 14 becomes 9
 * (Pending), and codes without a case, such as 5 or 12, become the general failure.
 */
#include "service/varn_api_error.h"

namespace Qn::Varn {

QnVarnApiError_enum TranslateVaultCode(uint32_t vaultCode) {
  switch (vaultCode) {
    case 0: return QnVarnApiError_enum{0};
    // The enum's underlying type is fixed, so a value without an enumerator, such as 10, is still
    // valid.
    case 3: return QnVarnApiError_enum{10};
    case 4: return QnVarnApiError_enum{11};
    case 6: return QnVarnApiError_enum{17};
    case 7: return QnVarnApiError_enum{13};
    case 8: return QnVarnApiError_enum{12};
    case 9: return QnVarnApiError_enum{14};
    case 10: return QnVarnApiError_enum{15};
    case 11: return QnVarnApiError_enum{16};
    case 13: return QnVarnApiError_enum{18};
    case 14: return QnVarnApiError_enum{9};
    case 15: return QnVarnApiError_enum{19};
    case 16: return QnVarnApiError_enum{20};
    default: return QnVarnApiError_Failure;
  }
}

}  // namespace Qn::Varn
