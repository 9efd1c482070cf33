// The vault code translation into the plug-in's statuses.
#include <gtest/gtest.h>

#include <cstdint>
#include <utility>

#include "service/varn_api_error.h"

namespace {

using namespace Qn::Varn;

TEST(TranslateVaultCode, FollowsTheFixedTable) {
  const std::pair<uint32_t, uint32_t> table[] = {
      {0, 0},   {3, 10},  {4, 11},  {6, 17},  {7, 13},  {8, 12},  {9, 14},
      {10, 15}, {11, 16}, {13, 18}, {14, 9},  {15, 19}, {16, 20},
  };
  for (const auto& [code, status] : table) EXPECT_EQ(TranslateVaultCode(code), status) << code;
  for (uint32_t code : {1u, 2u, 5u, 12u, 17u, 21u, 100u, 0xFFFFFFFFu}) {
    EXPECT_EQ(TranslateVaultCode(code), 1u) << code;
  }
}

}  // namespace
