// HostMatcher: which stored entries serve a web address. An entry serves a host when
// its own URL's host is that host or one of its parent domains, down to the registrable
// domain and never below: "mail.example.com" is served by "mail.example.com" and
// "example.com", never by "com", "example.org" or "badexample.com". The registrable
// domain is one label more than the public suffix; the suffix is the last label, or the
// last two for the few second-level suffixes listed in host_matcher.cpp (e.g. "co.uk").
// IP addresses and one-label hosts match only themselves. Comparison ignores case,
// scheme, user info, port, path and a trailing dot.
#pragma once

#include <string>
#include <string_view>

namespace VaultStandin {

class HostMatcher {
 public:
  // The host of a URL ("https://user@Mail.Example.com:8443/x" gives "mail.example.com")
  // or of a bare host name; empty when there is none.
  static std::string HostOf(std::string_view url);
  // Whether an entry for `entryHost` serves `queryHost` (both as HostOf gives them).
  static bool Serves(std::string_view entryHost, std::string_view queryHost);
  // The key an entry for `host` is filed under: its registrable domain (the last label
  // of the public suffix plus one more), or the host itself when it has no more labels
  // than its suffix. Whenever Serves(entryHost, queryHost), both have the same key, so a
  // look-up of a host's key finds every entry that can serve it. A view into `host`.
  static std::string_view DomainKey(std::string_view host);
};

}  // namespace VaultStandin
