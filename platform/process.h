// Processes of this machine: the image path of a running process and the start of a
// detached one. Handles are opened for one operation and closed on every path.
#pragma once

#include <windows.h>

#include <cstdint>
#include <optional>
#include <string>

#include "base/unique_resource.h"

namespace Qn {

// Full Win32 image path of a process, empty when it cannot be determined. A test may make
// it empty for one live process (platform/platform_test_seams.h).
[[nodiscard]]
std::wstring GetProcessImagePath(uint32_t processId);

// Keeps the module that holds `address` loaded for the rest of the process's life. For
// code that a foreign library may still call back after the host has let the module
// go (a completion owed for an operation it accepted). True when the module is pinned.
[[nodiscard]]
bool PinModuleContaining(const void* address);

// Starts `executable` with the command line "\"<executable>\" <arguments>" (or just the
// quoted path without arguments); the unquoted path is also the application name, so
// no search and no splitting at spaces ever picks another program. A null startup
// record means a zeroed STARTUPINFOW; handles are inherited only when it asks for
// standard handles. Returns the new process's handle (the thread handle is closed), or
// an empty owner when it could not be started.
[[nodiscard]]
UniqueHandle StartProcess(const std::wstring& executable,
                          const std::optional<std::wstring>& arguments, DWORD creationFlags,
                          const wchar_t* currentDirectory, void* environment,
                          const STARTUPINFOW* startupInfo);

}  // namespace Qn
