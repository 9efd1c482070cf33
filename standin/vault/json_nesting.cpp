/*
 * Measures nesting in one pass over the text, tracking string literals and escapes so that quoted
 * brackets stay uncounted.
 */
#include "standin/vault/json_nesting.h"

namespace VaultStandin {

size_t JsonNesting::Depth(std::string_view text, size_t limit) {
  size_t depth = 0;
  size_t deepest = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    if (c == '"') {
      inString = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) deepest = depth;
      // With `limit` 2, the text `[[[[` returns 3 at its third bracket and the rest is not read.
      if (deepest > limit) return deepest;
    } else if ((c == ']' || c == '}') && depth != 0) {
      // A surplus closer at depth 0 is skipped, so the unsigned count cannot wrap.
      --depth;
    }
  }
  return deepest;
}

}  // namespace VaultStandin
