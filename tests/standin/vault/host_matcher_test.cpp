// Which hosts an entry's URL serves: the host read out of a URL, the host-and-parents
// rule down to the registrable domain, and the domain key that the document's index
// files an entry under (every host an entry serves has the entry's key, so a look-up in
// one bucket of the index finds everything that a scan of all entries would).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "standin/vault/host_matcher.h"

namespace VaultStandin {
namespace {

TEST(HostMatcherTest, HostOfTakesTheLowerCaseHostOrNothing) {
  struct Row {
    const char* url;
    const char* host;
  };
  const Row rows[] = {
      {"https://user@Mail.Example.com:8443/x", "mail.example.com"},
      {"HTTPS://EXAMPLE.COM", "example.com"},
      {"Example.COM", "example.com"},
      {"http://example.com./", "example.com"},
      {"example.com...", "example.com"},
      {"https://evil.com@a.com/", "a.com"},
      {"https://a.com?next=@evil.com", "a.com"},
      {"https://a.com#@evil.com", "a.com"},
      {"mailto:someone@y.com", "y.com"},
      {"https://host:1:2", "host"},
      {"https://1.2.3.4:80", "1.2.3.4"},
      {"http://[::1]:8080/", "[::1]"},
      {"http://[2001:DB8::1]", "[2001:db8::1]"},
      {"ftp://Under_Score-1.example", "under_score-1.example"},
      // Bytes of UTF-8 are kept as they are; only ASCII letters are lowered.
      {"https://www.B\xc3\xbc" "cher.DE/", "www.b\xc3\xbc" "cher.de"},
      {"https://\xc3\x84RGER.de", "\xc3\x84rger.de"},
      {"https://\xff\xfe.example", "\xff\xfe.example"},
      {"https://", ""},
      {"", ""},
      {"https://bad host.com", ""},
      {"https://exa\tmple.com", ""},
      {"https://ex!ample.com", ""},
      {"https://a..b.com", ""},
      {"https://.example.com", ""},
      {"https://...", ""},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(HostMatcher::HostOf(row.url), row.host) << row.url;
  }
}

struct ServesRow {
  const char* entryHost;
  const char* queryHost;
  bool serves;
};

const ServesRow kServesRows[] = {
    {"example.com", "mail.example.com", true},
    {"mail.example.com", "mail.example.com", true},
    {"example.com", "deep.mail.example.com", true},
    {"com", "mail.example.com", false},
    {"example.org", "mail.example.com", false},
    {"badexample.com", "mail.example.com", false},
    {"other.example.com", "mail.example.com", false},
    {"mail.example.com", "example.com", false},
    {"EXAMPLE.COM", "mail.example.com", false},
    {"co.uk", "shop.example.co.uk", false},
    {"uk", "example.co.uk", false},
    {"example.co.uk", "shop.example.co.uk", true},
    {"example.co.uk", "example.co.uk", true},
    {"co.uk", "co.uk", true},
    {"example.com.au", "www.example.com.au", true},
    {"com.au", "www.example.com.au", false},
    {"b.c", "a.b.c", true},
    {"c", "a.b.c", false},
    {"1.2.3", "a.1.2.3", true},
    {"2.3", "a.1.2.3", true},
    {"3", "a.1.2.3", false},
    {"168.1.10", "192.168.1.10", false},
    {"1.10", "192.168.1.10", false},
    {"192.168.1.10", "192.168.1.10", true},
    {"localhost", "localhost", true},
    {"localhost", "x.localhost", false},
    {"[::1]", "[::1]", true},
    {"b\xc3\xbc" "cher.de", "www.b\xc3\xbc" "cher.de", true},
    {"", "", false},
    {"example.com", "", false},
    {"", "example.com", false},
};

TEST(HostMatcherTest, AnEntryServesItsHostAndItsSubdomainsAboveTheSuffix) {
  for (const ServesRow& row : kServesRows) {
    EXPECT_EQ(HostMatcher::Serves(row.entryHost, row.queryHost), row.serves)
        << row.entryHost << " for " << row.queryHost;
  }
}

// Over every pair of hosts of the table: an entry host that serves a query host has its
// key. A key that differed would hide the entry from the indexed look-up.
TEST(HostMatcherTest, AnEntryServesOnlyHostsOfItsOwnDomainKey) {
  std::vector<std::string> hosts;
  for (const ServesRow& row : kServesRows) {
    hosts.push_back(row.entryHost);
    hosts.push_back(row.queryHost);
  }
  for (const char* more : {"a.b.co.uk", "b.co.uk", "x.y.z.example.com", "z.example.com", "9.9",
                           "a.9.9", "1.2.3.4", "x.1.2.3.4", "co.jp", "a.co.jp", "b.a.co.jp"}) {
    hosts.push_back(more);
  }
  for (const std::string& entry : hosts) {
    for (const std::string& query : hosts) {
      if (!HostMatcher::Serves(entry, query)) continue;
      EXPECT_EQ(HostMatcher::DomainKey(entry), HostMatcher::DomainKey(query))
          << entry << " serves " << query;
    }
  }
  EXPECT_EQ(HostMatcher::DomainKey("mail.example.com"), "example.com");
  EXPECT_EQ(HostMatcher::DomainKey("shop.example.co.uk"), "example.co.uk");
  EXPECT_EQ(HostMatcher::DomainKey("co.uk"), "co.uk");
  EXPECT_EQ(HostMatcher::DomainKey("localhost"), "localhost");
}

}  // namespace
}  // namespace VaultStandin
