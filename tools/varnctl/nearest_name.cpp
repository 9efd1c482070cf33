/*
 * Measures a mistyped word against each candidate name with the Levenshtein distance and words a
 * hint for the closest one.
 */
#include "tools/varnctl/nearest_name.h"

#include <algorithm>

namespace {

constexpr size_t kLongestHintDistance = 2;

// After round i, row[j] is the distance from a's first i characters to b's first j; "opn" to
// "open" gives 1.
size_t EditDistance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

std::string NearestName::Hint(const std::string& word, const std::vector<std::string>& names) {
  std::string best;
  size_t bestDistance = kLongestHintDistance + 1;
  for (const std::string& name : names) {
    const size_t distance = EditDistance(word, name);
    // Strictly less: on a tie the earlier name stays.
    if (distance < bestDistance) {
      best = name;
      bestDistance = distance;
    }
  }
  return best.empty() ? "" : "did you mean \"" + best + "\"? ";
}
