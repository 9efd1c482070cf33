// Random bytes from the operating system's non-deterministic source (the system's
// preferred generator through CNG). The C++ runtime's std::random_device is not relied
// on: on some runtimes it is a fixed sequence.
#pragma once

#include <cstddef>

namespace Qn {

// Fills `count` bytes at `buffer`; false (buffer contents unspecified) when the source
// failed.
[[nodiscard]]
bool FillRandomBytes(void* buffer, size_t count);

}  // namespace Qn
