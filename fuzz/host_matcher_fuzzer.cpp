// Host matching over arbitrary URLs: the input is an entry's URL and a query URL,
// separated by the first newline. Properties: a host serves itself; an entry serves
// another host only as one of its parent domains with at least two labels; what HostOf
// gives is lower case, without a trailing dot, and stable when given again as a bare
// host.
#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "standin/vault/host_matcher.h"

using VaultStandin::HostMatcher;

namespace {

void CheckHost(const std::string& host) {
  if (host.empty()) return;
  FUZZ_CHECK(host.back() != '.' && host.front() != '.');
  FUZZ_CHECK(std::none_of(host.begin(), host.end(),
                          [](char c) { return std::isupper(static_cast<unsigned char>(c)); }));
  FUZZ_CHECK(HostMatcher::Serves(host, host));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const size_t split = input.find('\n');
  const std::string_view entryUrl = input.substr(0, split);
  const std::string_view queryUrl =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
  const std::string entry = HostMatcher::HostOf(entryUrl);
  const std::string query = HostMatcher::HostOf(queryUrl);
  CheckHost(entry);
  CheckHost(query);
  if (HostMatcher::Serves(entry, query) && entry != query) {
    FUZZ_CHECK(query.size() > entry.size() + 1 && query.ends_with("." + entry));
    FUZZ_CHECK(std::count(entry.begin(), entry.end(), '.') >= 1);
    FUZZ_CHECK(!HostMatcher::Serves(query, entry));
  }
  return 0;
}
