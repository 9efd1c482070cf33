// The plug-in's locks and the one order in which they may be nested, outermost first:
//
//   1. storageLock    (StorageMutex): the open storage and every vault call on it
//   2. sessionsLock   (SessionsMutex): the session table and the sessions being confirmed
//   3. a session's own locks: its task table, and the order in which its messages are
//      queued (Qn::Varn::Session)
//   4. a client channel's queue (Qn::Varn::ChannelQueue), then a delivery receipt
//
// Beside the order: the endpoint handler's endpointLock is taken after storageLock and
// never held while its callbacks run; the scheduler's mutex, the logger's mutex and the
// delay-load manager's mutex are their own modules' and are never held while calling out.
//
// No lock of this list is ever held across a call that can wait on another process: a
// message to a client is queued (ChannelQueue::Post, which never waits), and only the
// channel's own sender thread, which holds none of these locks, sends it.
//
// The first two locks are types of their own, so that the order is kept by the compiler
// and checked at run time: a function that needs storageLock held takes a
// `const StorageGuard&` instead of saying so in a comment, and in a checked build taking
// a lock while one of the same or a later rank is held on the thread asserts.
// AssertNoOrderedLockHeld() marks the places that wait for a client (the confirmation's
// wait for its own message).
#pragma once

#include <cassert>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace Qn::Varn {

namespace detail {

// The ranks held by the calling thread, one bit each.
inline uint32_t& HeldLockRanks() {
  thread_local uint32_t ranks = 0;
  return ranks;
}

// A mutex with its place in the lock order; not recursive.
template <uint32_t Rank>
class OrderedMutex {
 public:
  OrderedMutex() = default;
  OrderedMutex(const OrderedMutex&) = delete;
  OrderedMutex& operator=(const OrderedMutex&) = delete;

  void lock() {
    // No lock of this rank or a later one is held: this one would come out of order.
    assert((HeldLockRanks() & ~((1u << Rank) - 1)) == 0);
    mutex_.lock();
    HeldLockRanks() |= 1u << Rank;
  }
  void unlock() {
    HeldLockRanks() &= ~(1u << Rank);
    mutex_.unlock();
  }

 private:
  std::mutex mutex_;
};

// Holds an OrderedMutex for its whole life.
template <uint32_t Rank>
class [[nodiscard]] OrderedGuard {
 public:
  explicit OrderedGuard(OrderedMutex<Rank>& mutex) : lock_(mutex) {}
  OrderedGuard(const OrderedGuard&) = delete;
  OrderedGuard& operator=(const OrderedGuard&) = delete;

  // Releases the lock while waiting on `changed` until `done()` holds.
  template <class Predicate>
  void Wait(std::condition_variable_any& changed, Predicate done) {
    changed.wait(lock_, done);
  }

 private:
  std::unique_lock<OrderedMutex<Rank>> lock_;
};

}  // namespace detail

inline constexpr uint32_t kStorageLockRank = 1;
inline constexpr uint32_t kSessionsLockRank = 2;

using StorageMutex = detail::OrderedMutex<kStorageLockRank>;
using StorageGuard = detail::OrderedGuard<kStorageLockRank>;
using SessionsMutex = detail::OrderedMutex<kSessionsLockRank>;
using SessionsGuard = detail::OrderedGuard<kSessionsLockRank>;

// Marks a wait for another process: no plug-in lock may be held across it.
inline void AssertNoOrderedLockHeld() { assert(detail::HeldLockRanks() == 0); }

}  // namespace Qn::Varn
