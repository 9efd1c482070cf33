// The "did you mean" of varnctl's messages: the nearest of a set of names to a word that
// matched none, by edit distance, within a small distance.
#pragma once

#include <string>
#include <vector>

class NearestName {
 public:
  // "did you mean "X"? " for the nearest of `names` within two edits of `word`, else "".
  static std::string Hint(const std::string& word, const std::vector<std::string>& names);
};
