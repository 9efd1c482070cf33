// Processes of this machine: the image path of a running process and the start of a
// detached one. Handles are opened for one operation and closed on every path.
#pragma once

#include <cstdint>
#include <string>

namespace Qn {

// Full Win32 image path of a process, empty when it cannot be determined.
std::wstring GetProcessImagePath(uint32_t processId);

}  // namespace Qn
