/*
 * Keeps two hash maps in step with an array it does not own, one from id to first position and one
 * from domain key to positions. Domain keys are not remembered per entry but worked out again from
 * the URL, so removing or replacing needs the old entry as it was when filed. The list a domain
 * lookup returns is the index's own, so it must not be kept across a change.
 */
#include "standin/vault/entry_index.h"

#include <algorithm>

#include "standin/vault/host_matcher.h"

namespace VaultStandin {
namespace {

using Json = nlohmann::json;

// Throws when "id" is missing or not a text.
const std::string& IdOf(const Json& entry) { return entry.at("id").get_ref<const std::string&>(); }

}  // namespace

void EntryIndex::Rebuild(const Json& entries) {
  ids_.clear();
  domains_.clear();
  if (!entries.is_array()) return;
  for (size_t position = 0; position < entries.size(); ++position) {
    Append(entries[position], position);
  }
}

void EntryIndex::Append(const Json& entry, size_t position) {
  // Leaves an id that is already filed alone, so the earlier position of a repeated id stands.
  ids_.try_emplace(IdOf(entry), position);
  FileDomain(entry, position);
}

void EntryIndex::Replace(const Json& old, const Json& replacement, size_t position) {
  UnfileDomain(old, position);
  FileDomain(replacement, position);
}

void EntryIndex::Erase(const Json& entries, size_t position) {
  UnfileDomain(entries[position], position);
  // The erased id's first position goes to its next occurrence, if any; every other first
  // position after the erased one moves one down.
  const auto erased = ids_.find(IdOf(entries[position]));
  // When a later duplicate is erased, the id keeps its earlier position.
  if (erased != ids_.end() && erased->second == position) ids_.erase(erased);
  for (size_t at = position + 1; at < entries.size(); ++at) {
    // With ids a, b, a, erasing position 0 moves b from 1 to 0 and files the second a anew at 1.
    const auto [slot, added] = ids_.try_emplace(IdOf(entries[at]), at - 1);
    if (!added && slot->second == at) slot->second = at - 1;
  }
  for (auto& bucket : domains_) {
    for (size_t& filed : bucket.second) {
      // Erasing position 1 turns a list 0, 3 into 0, 2; the order stays ascending.
      if (filed > position) --filed;
    }
  }
}

size_t EntryIndex::Find(std::string_view id) const {
  const auto it = ids_.find(id);
  return it == ids_.end() ? kAbsent : it->second;
}

const std::vector<size_t>& EntryIndex::Domain(std::string_view domainKey) const {
  static const std::vector<size_t> kNone;
  const auto bucket = domains_.find(domainKey);
  return bucket == domains_.end() ? kNone : bucket->second;
}

void EntryIndex::swap(EntryIndex& other) noexcept {
  ids_.swap(other.ids_);
  domains_.swap(other.domains_);
}

bool EntryIndex::DomainKeyOf(const Json& entry, std::string& key) {
  const auto url = entry.find("url");
  if (url == entry.end() || !url->is_string()) return false;
  const std::string host = HostMatcher::HostOf(url->get_ref<const std::string&>());
  if (host.empty()) return false;
  key = HostMatcher::DomainKey(host);
  return true;
}

void EntryIndex::FileDomain(const Json& entry, size_t position) {
  std::string key;
  if (!DomainKeyOf(entry, key)) return;
  std::vector<size_t>& positions = domains_[key];
  // A replaced entry can land mid-list: position 1 filed into 0, 3 gives 0, 1, 3.
  positions.insert(std::lower_bound(positions.begin(), positions.end(), position), position);
}

void EntryIndex::UnfileDomain(const Json& entry, size_t position) {
  std::string key;
  if (!DomainKeyOf(entry, key)) return;
  const auto bucket = domains_.find(key);
  if (bucket == domains_.end()) return;
  std::vector<size_t>& positions = bucket->second;
  const auto at = std::lower_bound(positions.begin(), positions.end(), position);
  if (at != positions.end() && *at == position) positions.erase(at);
  // Drops the key with its last entry, so domains no longer used do not pile up.
  if (positions.empty()) domains_.erase(bucket);
}

}  // namespace VaultStandin
