// The entry index against a scan of the same array: after every step of a table of
// appends, replacements, erasures and rebuilds, each id is found where a scan from the
// front first meets it, and each domain key lists exactly the positions a scan of the
// entries' hosts gives, ascending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "standin/vault/entry_index.h"
#include "standin/vault/host_matcher.h"

namespace VaultStandin {
namespace {

using Json = nlohmann::json;

Json Entry(const char* id, const char* url) {
  Json entry = {{"id", id}, {"title", "t"}};
  if (url != nullptr) entry["url"] = url;
  return entry;
}

const char* const kIds[] = {"a", "b", "c", "d", "e", "missing"};
const char* const kHosts[] = {"mail.example.com", "other.org", "www.third.net", "unfiled.test"};

size_t ScanId(const Json& entries, const std::string& id) {
  for (size_t at = 0; at < entries.size(); ++at) {
    if (entries[at].at("id") == id) return at;
  }
  return EntryIndex::kAbsent;
}

std::vector<size_t> ScanDomain(const Json& entries, std::string_view key) {
  std::vector<size_t> positions;
  for (size_t at = 0; at < entries.size(); ++at) {
    const std::string host = HostMatcher::HostOf(entries[at].value("url", ""));
    if (!host.empty() && HostMatcher::DomainKey(host) == key) positions.push_back(at);
  }
  return positions;
}

void ExpectLikeScan(const EntryIndex& index, const Json& entries, const std::string& step) {
  for (const char* id : kIds) {
    EXPECT_EQ(index.Find(id), ScanId(entries, id)) << step << ", id " << id;
  }
  for (const char* host : kHosts) {
    const std::string_view key = HostMatcher::DomainKey(host);
    EXPECT_EQ(index.Domain(key), ScanDomain(entries, key)) << step << ", domain " << key;
  }
}

TEST(EntryIndexTest, FollowsEveryChangeLikeAScan) {
  enum class Op { kAppend, kReplace, kErase, kRebuild };
  struct Step {
    Op op;
    size_t position;  // kReplace, kErase
    const char* id;   // kAppend, kReplace
    const char* url;  // nullptr: no "url" member
  };
  const Step steps[] = {
      {Op::kAppend, 0, "a", "https://mail.example.com/login"},
      {Op::kAppend, 0, "b", "https://other.org"},
      {Op::kAppend, 0, "c", nullptr},
      {Op::kAppend, 0, "a", "https://login.example.com"},  // a repeated id: the first is found
      {Op::kAppend, 0, "d", "www.third.net"},
      {Op::kAppend, 0, "e", "https://example.com"},
      {Op::kReplace, 1, "b", "https://example.com/b"},  // moves to another domain
      {Op::kReplace, 2, "c", "https://other.org/c"},    // gains a host
      {Op::kReplace, 4, "d", "not a url"},              // loses its host
      {Op::kErase, 0, nullptr, nullptr},                // the first "a": the second is found
      {Op::kErase, 2, nullptr, nullptr},                // the remaining "a", in the middle
      {Op::kAppend, 0, "a", "https://mail.example.com"},
      {Op::kErase, 4, nullptr, nullptr},                // the last
      {Op::kRebuild, 0, nullptr, nullptr},
      {Op::kErase, 0, nullptr, nullptr},
      {Op::kErase, 0, nullptr, nullptr},
      {Op::kErase, 0, nullptr, nullptr},
      {Op::kErase, 0, nullptr, nullptr},  // empty again
      {Op::kAppend, 0, "b", "https://other.org"},
  };
  Json entries = Json::array();
  EntryIndex index;
  index.Rebuild(entries);
  int number = 0;
  for (const Step& step : steps) {
    const std::string shown = "step " + std::to_string(++number);
    switch (step.op) {
      case Op::kAppend:
        entries.push_back(Entry(step.id, step.url));
        index.Append(entries.back(), entries.size() - 1);
        break;
      case Op::kReplace: {
        Json replacement = Entry(step.id, step.url);
        index.Replace(entries[step.position], replacement, step.position);
        entries[step.position] = std::move(replacement);
        break;
      }
      case Op::kErase:
        index.Erase(entries, step.position);
        entries.erase(step.position);
        break;
      case Op::kRebuild:
        index.Rebuild(entries);
        break;
    }
    ASSERT_NO_FATAL_FAILURE(ExpectLikeScan(index, entries, shown));
  }
  EXPECT_EQ(index.Find("b"), 0u);
  EXPECT_EQ(index.Find("a"), EntryIndex::kAbsent);
}

TEST(EntryIndexTest, ARebuildForgetsWhatWasFiledAndAcceptsOnlyAnArray) {
  const Json entries = {Entry("a", "https://mail.example.com"), Entry("b", "https://other.org"),
                        Entry("a", "https://example.com")};
  EntryIndex index;
  index.Rebuild(entries);
  EXPECT_EQ(index.Find("a"), 0u);
  EXPECT_EQ(index.Domain(HostMatcher::DomainKey("example.com")), (std::vector<size_t>{0, 2}));

  const Json others = {Entry("c", "https://other.org")};
  index.Rebuild(others);
  ExpectLikeScan(index, others, "another array");

  for (const Json& notAnArray : {Json(), Json::object(), Json("entries")}) {
    index.Rebuild(entries);
    index.Rebuild(notAnArray);
    ExpectLikeScan(index, Json::array(), notAnArray.dump());
  }
}

TEST(EntryIndexTest, SwapExchangesWholeIndexes) {
  const Json first = {Entry("a", "https://mail.example.com")};
  const Json second = {Entry("b", "https://other.org"), Entry("c", "https://other.org")};
  EntryIndex one;
  EntryIndex two;
  one.Rebuild(first);
  two.Rebuild(second);
  one.swap(two);
  ExpectLikeScan(one, second, "after the swap, first index");
  ExpectLikeScan(two, first, "after the swap, second index");
}

}  // namespace
}  // namespace VaultStandin
