// The statuses a plug-in may answer: 0, 1 and 3 to 21. Anything else (2, 22 and up,
// negative values) is outside its enumeration.
#pragma once

#include <cstdint>

constexpr bool IsPluginStatus(int64_t status) {
  return status == 0 || status == 1 || (status >= 3 && status <= 21);
}
