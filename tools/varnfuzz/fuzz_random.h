// FuzzRandom: the fuzzer's deterministic generator. The same seed gives the same stream
// on every machine and build (SplitMix64), so any request of a run can be made again
// from the run's seed and the request's index alone. Not for secrets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

class FuzzRandom {
 public:
  explicit FuzzRandom(uint64_t seed) : state_(seed) {}
  // The stream of request `index` of the run seeded `seed`.
  static FuzzRandom ForRequest(uint64_t seed, uint64_t index);

  uint64_t Next();
  // Uniform in [0, bound); 0 when bound is 0.
  uint64_t Below(uint64_t bound);
  // True with probability percent/100.
  bool Percent(uint32_t percent) { return Below(100) < percent; }
  // Uniform in [low, high].
  uint64_t Between(uint64_t low, uint64_t high) { return low + Below(high - low + 1); }

  template <class T>
  const T& Pick(const std::vector<T>& items) {
    return items[static_cast<size_t>(Below(items.size()))];
  }
  const char* Pick(std::initializer_list<const char*> items) {
    return items.begin()[Below(items.size())];
  }

  // `count` bytes, each uniform in [0, 255].
  std::string Bytes(size_t count);
  // `count` characters from `alphabet`.
  std::string FromAlphabet(size_t count, const std::string& alphabet);

 private:
  uint64_t state_;
};
