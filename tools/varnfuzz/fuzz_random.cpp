/*
 * Produces the number stream by stepping a counter and scrambling it, with the other draws built
 * on Next.
 */
#include "tools/varnfuzz/fuzz_random.h"

namespace {

constexpr uint64_t kGolden = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMix1 = 0xBF58476D1CE4E5B9ull;
constexpr uint64_t kMix2 = 0x94D049BB133111EBull;
constexpr uint64_t kByteMask = 0xFF;

}  // namespace

FuzzRandom FuzzRandom::ForRequest(uint64_t seed, uint64_t index) {
  // Multiplying spreads neighbouring indexes over all 64 bits, wrapping on overflow, so their
  // streams start far apart.
  FuzzRandom mixer(seed ^ (index * kGolden));
  mixer.Next();
  return FuzzRandom(mixer.Next() ^ index);
}

uint64_t FuzzRandom::Next() {
  uint64_t z = (state_ += kGolden);
  z = (z ^ (z >> 30)) * kMix1;
  z = (z ^ (z >> 27)) * kMix2;
  return z ^ (z >> 31);
}

// The zero test avoids a division by zero.
uint64_t FuzzRandom::Below(uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }

std::string FuzzRandom::Bytes(size_t count) {
  std::string out(count, '\0');
  for (size_t i = 0; i < count; ++i) out[i] = static_cast<char>(Next() & kByteMask);
  return out;
}

std::string FuzzRandom::FromAlphabet(size_t count, const std::string& alphabet) {
  std::string out(count, '\0');
  for (size_t i = 0; i < count; ++i) out[i] = alphabet[Below(alphabet.size())];
  return out;
}
