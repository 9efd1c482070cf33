// JsonNesting: the bound on how deeply a caller's JSON text may nest arrays and objects.
//
// The JSON library parses without recursion but copies, serialises and destroys values
// recursively, so a text nested thousands deep overflows the stack of whichever thread
// later copies or writes it out (an add, an export, a write of the storage). Every text
// a caller hands to the library as an entry, an import or a secure-setting value is
// measured here first and refused (kBadArgument) beyond kMaxDepth. Brackets inside JSON
// string literals do not count; the scan keeps no copy of the text.
#pragma once

#include <cstddef>
#include <string_view>

namespace VaultStandin {

class JsonNesting {
 public:
  // Levels of arrays and objects a caller's text may hold, counted over the whole text:
  // an entry's own object is level 1, an import's array level 1 and its entries level 2.
  static constexpr size_t kMaxDepth = 64;

  // The deepest nesting of `text`, or `limit` + 1 as soon as it passes `limit`.
  static size_t Depth(std::string_view text, size_t limit = kMaxDepth);
  static bool Within(std::string_view text, size_t limit = kMaxDepth) {
    return Depth(text, limit) <= limit;
  }
};

}  // namespace VaultStandin
