// Qn::UniqueResource over a counting fake kind, and the kinds whose "none" values or
// closing differ from the plain pattern (handles, find handles, mutex ownership).
#include "base/unique_resource.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

namespace {

// Records every close; closing overwrites the last-error value, as a failing close would.
std::vector<int> g_closed;

struct CountingTraits {
  using Type = int;
  static Type Invalid() { return 0; }
  static void Close(Type value) {
    g_closed.push_back(value);
    SetLastError(ERROR_INVALID_HANDLE);
  }
};
using Counting = Qn::UniqueResource<CountingTraits>;

TEST(UniqueResource, ClosesEachValueOnceAndKeepsTheLastError) {
  g_closed.clear();
  SetLastError(1234);
  {
    Counting first(1);
    Counting second(std::move(first));  // moves, does not close
    EXPECT_FALSE(first.valid());
    EXPECT_EQ(second.get(), 1);
    second.reset(2);                    // closes 1
    Counting third(3);
    third = std::move(second);          // closes 3, takes 2
    *third.put() = 4;                   // closes 2, then holds what the "API" filled in
    EXPECT_EQ(third.get(), 4);
    Counting released(5);
    EXPECT_EQ(released.release(), 5);   // given up, never closed
  }                                     // closes 4
  EXPECT_EQ(g_closed, (std::vector<int>{1, 3, 2, 4}));
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST(UniqueResource, HandleKindsKnowTheirNoneValues) {
  EXPECT_FALSE(Qn::UniqueHandle().valid());
  EXPECT_FALSE(Qn::UniqueHandle(INVALID_HANDLE_VALUE).valid());
  Qn::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  EXPECT_TRUE(event.valid());

  WIN32_FIND_DATAW data{};
  Qn::UniqueFindHandle missing(FindFirstFileW(L"C:\\no such folder here\\*", &data));
  EXPECT_FALSE(missing.valid());
  Qn::UniqueFindHandle found(FindFirstFileW(L"C:\\*", &data));
  EXPECT_TRUE(found.valid());
}

TEST(UniqueResource, MutexOwnershipReleasesTheMutexAndLeavesTheHandle) {
  const Qn::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, nullptr));
  ASSERT_TRUE(mutex.valid());
  auto takenByAnotherThread = [&] {
    DWORD wait = WAIT_FAILED;
    std::thread([&] {
      wait = WaitForSingleObject(mutex.get(), 0);
      if (wait == WAIT_OBJECT_0) ReleaseMutex(mutex.get());
    }).join();
    return wait == WAIT_OBJECT_0;
  };
  {
    ASSERT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);
    const Qn::UniqueMutexOwnership owned(mutex.get());
    EXPECT_FALSE(takenByAnotherThread());
  }
  EXPECT_TRUE(takenByAnotherThread());
  EXPECT_EQ(WaitForSingleObject(mutex.get(), 0), WAIT_OBJECT_0);  // the handle still works
  ReleaseMutex(mutex.get());
}

}  // namespace
