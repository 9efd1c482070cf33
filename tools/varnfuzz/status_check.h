// The statuses a plug-in may answer: 0, 1 and 3 to 21 (QnVarnApiError_enum's range, which
// leaves 2 out). Anything else (2, 22 and up, negative values) is outside its enumeration.
#pragma once

#include <cstdint>

#include "service/varn_api_error.h"

constexpr bool IsPluginStatus(int64_t status) {
  return status == QnVarnApiError_Success || status == QnVarnApiError_Failure ||
         (status >= QnVarnApiError_BadRequest && status <= QnVarnApiError_RegisteredElsewhere);
}
