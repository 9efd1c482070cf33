// QnOrbLogging::OpenFlag: the bits of the flags mask given to Open, kept by the logger and
// by the file context. The mask itself travels as a uint32_t; OpenFlags() builds one
// from named bits and HasOpenFlag() tests one.
#pragma once

#include <concepts>
#include <cstdint>

namespace QnOrbLogging {

enum class OpenFlag : uint32_t {
  // The file context serialises writers with an unnamed mutex (this process only).
  kProcessLocalMutex = 0x01,
  // Header and footer lines at level 5 instead of 4.
  kHeaderAtDebugLevel = 0x02,
  // Open sets the threshold to 6 and debug output off; configuration, folders, file and
  // header follow at the next level check.
  kDeferredOpen = 0x04,
  // An elevated process adds the user's SID to the file name.
  kUserSidInFileName = 0x08,
  // Timestamps in UTC, and the UTC form of the header.
  kUtcTime = 0x10,
  // An elevated process's folders and files admit SYSTEM and Administrators only.
  kPrivateDescriptor = 0x20,
};

constexpr uint32_t OpenFlags(std::same_as<OpenFlag> auto... flags) {
  return (0u | ... | static_cast<uint32_t>(flags));
}

constexpr bool HasOpenFlag(uint32_t flags, OpenFlag flag) {
  return (flags & static_cast<uint32_t>(flag)) != 0;
}

}  // namespace QnOrbLogging
