#include "standin/vault/host_matcher.h"

#include <algorithm>
#include <array>

namespace VaultStandin {
namespace {

// Second-level public suffixes known here; every other suffix is the last label alone.
constexpr std::array<std::string_view, 16> kTwoLabelSuffixes = {
    "co.uk", "org.uk", "ac.uk", "gov.uk", "me.uk", "com.au", "net.au", "org.au",
    "co.jp", "ne.jp",  "co.nz", "com.br", "co.in", "com.cn", "co.za", "com.tr"};

// Character tests of ASCII alone: the C runtime's are locale-aware (a call through the
// thread's locale for every character), and a host's rules are ASCII whatever the
// locale of the process; bytes of UTF-8 are neither letters nor digits here.
constexpr bool IsAsciiDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool IsAsciiAlnum(char c) {
  return IsAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
constexpr char ToAsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsIpLiteral(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') return true;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return c == '.' || IsAsciiDigit(c); });
}

size_t CountLabels(std::string_view host) {
  return static_cast<size_t>(std::count(host.begin(), host.end(), '.')) + 1;
}

// Labels of the public suffix of `host` (1 or 2).
size_t SuffixLabels(std::string_view host) {
  for (std::string_view suffix : kTwoLabelSuffixes) {
    if (host.size() > suffix.size() && host.ends_with(suffix) &&
        host[host.size() - suffix.size() - 1] == '.') {
      return 2;
    }
  }
  return 1;
}

}  // namespace

std::string HostMatcher::HostOf(std::string_view url) {
  const size_t scheme = url.find("://");
  if (scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find_first_of("/?#"));
  const size_t at = url.rfind('@');
  if (at != std::string_view::npos) url.remove_prefix(at + 1);
  if (!url.empty() && url.front() == '[') {
    url = url.substr(0, url.find(']') == std::string_view::npos ? url.size() : url.find(']') + 1);
  } else {
    url = url.substr(0, url.find(':'));
  }
  std::string host(url);
  while (!host.empty() && host.back() == '.') host.pop_back();
  for (char& c : host) c = ToAsciiLower(c);
  const bool valid = std::all_of(host.begin(), host.end(), [](char c) {
    return IsAsciiAlnum(c) || c == '.' || c == '-' || c == '_' ||
           c == '[' || c == ']' || c == ':' || static_cast<unsigned char>(c) >= 0x80;
  });
  if (!valid || host.find("..") != std::string::npos || (!host.empty() && host.front() == '.')) {
    return std::string();
  }
  return host;
}

bool HostMatcher::Serves(std::string_view entryHost, std::string_view queryHost) {
  if (entryHost.empty() || queryHost.empty()) return false;
  if (entryHost == queryHost) return true;
  if (IsIpLiteral(queryHost) || CountLabels(queryHost) < 2) return false;
  if (queryHost.size() <= entryHost.size() || !queryHost.ends_with(entryHost) ||
      queryHost[queryHost.size() - entryHost.size() - 1] != '.') {
    return false;
  }
  return CountLabels(entryHost) > SuffixLabels(queryHost);
}

std::string_view HostMatcher::DomainKey(std::string_view host) {
  const size_t keep = SuffixLabels(host) + 1;
  size_t labels = 0;
  for (size_t at = host.size(); at-- > 0;) {
    if (host[at] == '.' && ++labels == keep) return host.substr(at + 1);
  }
  return host;
}

}  // namespace VaultStandin
