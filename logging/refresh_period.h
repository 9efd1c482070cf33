// The period of the logger's configuration refresh, and the one test of whether a refresh
// is due, shared by the front end and the level check inlined at every call site.
//
// A refresh stamps the tick count (milliseconds) at which it ran; 0 means "never". One is
// due when there is no stamp or the stamp is more than the period older than `now`. A
// stamp that is not older than `now` means that another thread refreshed after `now` was
// read (it waited for the mutex meanwhile): that counts as fresh, so each period gets one
// refresh however many threads found it due at the same moment.
#pragma once

#include <cstdint>

namespace QnOrbLogging {

inline constexpr uint64_t kRefreshIntervalMs = 60000;

// The difference is read as signed, so a stamp not older than `now` gives a difference
// of at most 0: one comparison, as cheap as the unsigned one (this runs at every call
// site's level check).
constexpr bool IsRefreshDue(uint64_t stamp, uint64_t now) {
  return stamp == 0 || static_cast<int64_t>(now - stamp) > static_cast<int64_t>(kRefreshIntervalMs);
}

}  // namespace QnOrbLogging
