// Decoded secrets leave no copy in freed memory: DecodeSecret, EncodeSecret and
// SecretBuffer, watched through the process's own allocator.
//
// This executable replaces the global operator delete (which is why it is one of its
// own): while a FreedMemoryWatch is armed, every block handed back is searched for the
// watched byte strings before it goes back to the heap. A wipe that is lost, anywhere on
// the way, leaves the secret in a freed block and the watch names it; nothing in the
// code under test knows about the watch.
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/encoding.h"
#include "service/secret_buffer.h"
#include "service/secret_encoding.h"

namespace {

// What the watch looks for; fixed storage, since the inspection runs inside delete.
constexpr size_t kMaxWatched = 2;
constexpr size_t kMaxWatchedSize = 256;
struct Watched {
  uint8_t bytes[kMaxWatchedSize];
  size_t size;
};
Watched g_watched[kMaxWatched];
size_t g_watchedCount = 0;
std::atomic<bool> g_armed{false};
std::atomic<uint32_t> g_foundMask{0};  // bit i: watched string i was in a freed block

// A freed block leaks a watched string when it holds any kWindow bytes of it in a row,
// so that a wipe that covers only part of a secret is found too.
constexpr size_t kWindow = 8;

bool Contains(const uint8_t* block, size_t size, const Watched& watched) {
  const size_t window = watched.size < kWindow ? watched.size : kWindow;
  if (window == 0 || size < window) return false;
  for (size_t from = 0; from + window <= watched.size; ++from) {
    for (size_t at = 0; at + window <= size; ++at) {
      if (std::memcmp(block + at, watched.bytes + from, window) == 0) return true;
    }
  }
  return false;
}

void InspectFreedBlock(void* block) {
  if (block == nullptr || !g_armed.load()) return;
  // Every block of operator new comes from malloc (the runtime's operator new).
  const size_t size = _msize(block);
  if (size == static_cast<size_t>(-1)) return;
  for (size_t i = 0; i < g_watchedCount; ++i) {
    if (Contains(static_cast<const uint8_t*>(block), size, g_watched[i])) {
      g_foundMask.fetch_or(1u << i);
    }
  }
}

// Arms the watch for the given byte strings (each at most kMaxWatchedSize bytes) for
// the object's life. One at a time.
class FreedMemoryWatch {
 public:
  FreedMemoryWatch(std::initializer_list<std::string_view> watched) {
    g_watchedCount = 0;
    for (std::string_view bytes : watched) {
      Watched& slot = g_watched[g_watchedCount++];
      slot.size = bytes.size() < kMaxWatchedSize ? bytes.size() : kMaxWatchedSize;
      std::memcpy(slot.bytes, bytes.data(), slot.size);
    }
    g_foundMask.store(0);
    g_armed.store(true);
  }
  ~FreedMemoryWatch() { Disarm(); }
  FreedMemoryWatch(const FreedMemoryWatch&) = delete;
  FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

  // Stops watching; bit i of the result is set when watched string i was found.
  uint32_t Disarm() {
    g_armed.store(false);
    return g_foundMask.load();
  }
};

constexpr uint32_t kNothingFound = 0;
constexpr uint32_t kPlainFound = 1u << 0;  // the first watched string
constexpr uint32_t kMixedFound = 1u << 1;  // the second

Qn::Varn::SessionToken MakeToken() {
  Qn::Varn::SessionToken token;
  for (size_t i = 0; i < token.size(); ++i) token[i] = static_cast<uint8_t>(0x5A + 7 * i);
  return token;
}

std::string Plain(size_t length) {
  std::string plain;
  for (size_t i = 0; i < length; ++i) plain.push_back(static_cast<char>('A' + (i * 5) % 26));
  return plain;
}

std::string_view Bytes(const std::vector<uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Lengths below, equal to and above the 32-byte token, long enough not to be met by
// chance in a freed block.
constexpr size_t kLengths[] = {16, 32, 33, 100};

TEST(SecretWiping, DecodedSecretLeavesNoCopyInFreedMemory) {
  const Qn::Varn::SessionToken token = MakeToken();
  for (size_t length : kLengths) {
    SCOPED_TRACE(length);
    const std::string plain = Plain(length);
    const std::string encoded = Qn::Varn::EncodeSecret(plain, token);
    // The bytes the Base64 text carries: the secret as mixed with the token.
    const std::vector<uint8_t> mixed = Qn::Base64Decode(encoded);
    ASSERT_EQ(mixed.size(), length);

    FreedMemoryWatch watch{plain, Bytes(mixed)};
    {
      const Qn::Varn::SecretBuffer decoded = Qn::Varn::DecodeSecret(encoded, token);
      EXPECT_EQ(decoded.view(), std::string_view(plain));
    }
    const uint32_t found = watch.Disarm();
    EXPECT_EQ(found & kPlainFound, kNothingFound) << "the plain secret was freed unwiped";
    EXPECT_EQ(found & kMixedFound, kNothingFound) << "the decoded Base64 was freed unwiped";
  }
}

TEST(SecretWiping, EncodingLeavesNoMixedCopyInFreedMemory) {
  const Qn::Varn::SessionToken token = MakeToken();
  for (size_t length : kLengths) {
    SCOPED_TRACE(length);
    const std::string plain = Plain(length);
    const std::vector<uint8_t> mixed = Qn::Base64Decode(Qn::Varn::EncodeSecret(plain, token));
    FreedMemoryWatch watch{plain, Bytes(mixed)};
    const std::string encoded = Qn::Varn::EncodeSecret(plain, token);
    EXPECT_EQ(watch.Disarm(), kNothingFound);
    EXPECT_EQ(Qn::Base64Decode(encoded), mixed);
  }
}

Qn::Varn::SecretBuffer Filled(const std::string& secret) {
  Qn::Varn::SecretBuffer buffer(secret.size());
  std::memcpy(buffer.data(), secret.data(), secret.size());
  return buffer;
}

// Every way a SecretBuffer's storage goes back to the heap wipes it first.
TEST(SecretWiping, SecretBufferWipesItsBytesBeforeTheyAreFreed) {
  using Qn::Varn::SecretBuffer;
  struct Case {
    const char* name;
    void (*run)(const std::string& secret);
  };
  const Case cases[] = {
      {"destroyed", [](const std::string& secret) { SecretBuffer buffer = Filled(secret); }},
      {"replaced by move assignment",
       [](const std::string& secret) {
         SecretBuffer buffer = Filled(secret);
         buffer = SecretBuffer(8);
       }},
      {"moved into another, both destroyed",
       [](const std::string& secret) {
         SecretBuffer first = Filled(secret);
         SecretBuffer second(std::move(first));
       }},
      {"wiped, then destroyed",
       [](const std::string& secret) {
         SecretBuffer buffer = Filled(secret);
         buffer.Wipe();
         EXPECT_EQ(buffer.size(), secret.size());
         EXPECT_EQ(buffer.view(), std::string(secret.size(), '\0'));
       }},
  };
  const std::string secret = Plain(40);
  ASSERT_EQ(Filled(secret).view(), std::string_view(secret));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreedMemoryWatch watch{secret};
    c.run(secret);
    EXPECT_EQ(watch.Disarm(), kNothingFound);
  }
}

}  // namespace

// The replaced global deallocation functions (all four forms the runtime's others call).
// The block goes back with free, as the runtime's own operator delete does; kept out of
// line, so that the compiler does not pair the free with a visible operator new.
static __attribute__((noinline)) void ReleaseBlock(void* block) noexcept {
  InspectFreedBlock(block);
  std::free(block);
}
void operator delete(void* block) noexcept { ReleaseBlock(block); }
void operator delete(void* block, std::size_t) noexcept { ReleaseBlock(block); }
void operator delete[](void* block) noexcept { ReleaseBlock(block); }
void operator delete[](void* block, std::size_t) noexcept { ReleaseBlock(block); }
