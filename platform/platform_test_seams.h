// The platform layer's test seams, set in-process by a test. The shipped code never sets
// them and reads no switch from outside for them.
#pragma once

#include <cstdint>
#include <string>

namespace Qn::PlatformTestSeams {

// A key path that is put in front of the shell-folder and CurrentVersion key paths that
// GetKnownFolder reads (platform/known_folder.h; same hives and views), so that a test
// reads values of its own instead of changing the ones every process of the prefix
// shares. Empty (the default) reads the real keys; the SID's profile entry and the
// shell's fallback are never redirected. Returns the previous prefix. Set it before
// other threads read folders.
std::wstring SetKnownFolderKeyPrefix(std::wstring prefix);

// GetProcessImagePath (platform/process.h) answers empty for the process `processId`, as
// for a live process whose image path cannot be read, without asking the system; every
// other process reads as before. 0 (the default, never a client's id) bends nothing.
// Returns the previous id. Any thread; read at each call.
uint32_t SetUnreadableImagePath(uint32_t processId);

}  // namespace Qn::PlatformTestSeams
