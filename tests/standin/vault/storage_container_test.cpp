// The storage container's writer against the range of iteration counts its reader takes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "standin/vault/secret_buffer.h"
#include "standin/vault/storage_container.h"
#include "standin/vault/vault_codes.h"

namespace VaultStandin {
namespace {

constexpr char kPassword[] = "correct horse battery staple";

// No file is sealed with a count outside the range a reader takes: whatever key reaches
// the writer, a storage or export below 1,000 (or above 10,000,000) iterations is never
// made.
TEST(StorageContainerTest, NoFileIsSealedWithACountOutsideTheRange) {
  const std::vector<uint8_t> transferKey(StorageContainer::kTransferKeySize, 0x5a);
  for (const uint32_t count : {0u, 999u, 1000u, 10000000u, 10000001u}) {
    SCOPED_TRACE(count);
    StorageContainer::Key key;
    // The derivation itself takes any count; a cheap one stands in for the large.
    ASSERT_EQ(StorageContainer::NewKey(kPassword, std::min(std::max(count, 1u), 1000u), key),
              kSuccess);
    key.iterations = count;
    const bool inRange = count >= 1000 && count <= 10000000;
    for (const ContainerKind kind : {ContainerKind::kStorage, ContainerKind::kExport}) {
      std::vector<uint8_t> bytes;
      EXPECT_EQ(StorageContainer::Build(kind, key, transferKey, SecretText("{}"), bytes),
                inRange ? kSuccess : kBadArgument);
      StorageContainer parsed;
      if (inRange) {
        EXPECT_EQ(StorageContainer::Parse(bytes, kind, parsed), kSuccess);
      }
    }
  }
}

}  // namespace
}  // namespace VaultStandin
