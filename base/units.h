// The units that the system's own code and its tools convert between, stated once. Where
// a duration is the system's own, it is a std::chrono type; these serve the places that
// hand plain numbers to a Windows or product-library call (milliseconds as a DWORD or an
// int64) and the tools that print or read such numbers.
#pragma once

#include <cstdint>

inline constexpr int64_t kMillisecondsPerSecond = 1000;
inline constexpr uint64_t kBytesPerMiB = 1024 * 1024;
