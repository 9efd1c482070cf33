#include "standin/vault/host_matcher.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace VaultStandin {
namespace {

// Second-level public suffixes known here; every other suffix is the last label alone.
constexpr std::array<std::string_view, 16> kTwoLabelSuffixes = {
    "co.uk", "org.uk", "ac.uk", "gov.uk", "me.uk", "com.au", "net.au", "org.au",
    "co.jp", "ne.jp",  "co.nz", "com.br", "co.in", "com.cn", "co.za", "com.tr"};

bool IsIpLiteral(std::string_view host) {
  if (host.empty()) return false;
  if (host.front() == '[') return true;
  return std::all_of(host.begin(), host.end(),
                     [](char c) { return c == '.' || std::isdigit(static_cast<unsigned char>(c)); });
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
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const bool valid = std::all_of(host.begin(), host.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_' ||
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

}  // namespace VaultStandin
