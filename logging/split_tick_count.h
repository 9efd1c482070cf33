// SplitTickCount: a 64-bit tick count that one writer at a time (under a lock) stores
// and any thread reads without a lock, kept as two 32-bit atomic halves.
//
// A lock-free 64-bit atomic load costs an x87 store and reload on this 32-bit target;
// two 32-bit loads cost nothing. Store writes the high half first and releases the low
// half; Load acquires the low half first, so a reader that sees the new low half also
// sees the new high half. A read racing with a store can therefore only mix the new
// high half with the old low half. The high half changes only every 2^32 ms (49.7
// days), and then the mixed value lies after the new one: the reader finds a stamp not
// older than its own tick count, which counts as fresh (IsRefreshDue), and indeed that
// very refresh is being stored.
#pragma once

#include <atomic>
#include <cstdint>

namespace QnOrbLogging {

class SplitTickCount {
 public:
  uint64_t Load() const {
    const uint32_t low = low_.load(std::memory_order_acquire);
    return (static_cast<uint64_t>(high_.load(std::memory_order_relaxed)) << 32) | low;
  }
  // Callers serialise stores.
  void Store(uint64_t value) {
    high_.store(static_cast<uint32_t>(value >> 32), std::memory_order_relaxed);
    low_.store(static_cast<uint32_t>(value), std::memory_order_release);
  }

 private:
  std::atomic<uint32_t> low_{0};
  std::atomic<uint32_t> high_{0};
};

}  // namespace QnOrbLogging
