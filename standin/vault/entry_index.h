// EntryIndex: where a document's entries are, by id and by the domain key of their URL's
// host (HostMatcher::DomainKey), as positions in the document's array of entries.
//
// The index holds positions only, never a copy of an entry's texts. It follows the
// array through the calls below, each made at the point its comment names; after any
// other change to the array (a rollback, a parse) Rebuild files it whole again.
// - An id may repeat in a foreign document: Find answers its first position, as a scan
//   from the front would.
// - The positions filed under a domain key are ascending, so the entries of a domain
//   come in the document's order.
// - An entry without a host in its "url" is found by id only.
// Not safe for concurrent use; the document's owner serialises access.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

namespace VaultStandin {

class EntryIndex {
 public:
  static constexpr size_t kAbsent = std::string::npos;

  // Files every entry of `entries`, forgetting what was filed before. `entries` is an
  // array of objects that each have a text "id"; anything else leaves the index empty.
  void Rebuild(const nlohmann::json& entries);
  // After `entry` was appended to the array at `position` (its last).
  void Append(const nlohmann::json& entry, size_t position);
  // Before the entry `old` at `position` is replaced by `replacement` of the same id.
  void Replace(const nlohmann::json& old, const nlohmann::json& replacement, size_t position);
  // Before the entry at `position` of `entries` leaves the array: every position after it
  // moves one down, and a later entry of the same id becomes the one found.
  void Erase(const nlohmann::json& entries, size_t position);

  // The first position of an entry with `id`, or kAbsent.
  size_t Find(std::string_view id) const;
  // The ascending positions of the entries filed under `domainKey`; empty when none is.
  const std::vector<size_t>& Domain(std::string_view domainKey) const;

  void swap(EntryIndex& other) noexcept;

 private:
  // Hash and equality that find a std::string key by a std::string_view.
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
  };
  using IdIndex = std::unordered_map<std::string, size_t, TextHash, std::equal_to<>>;
  using DomainIndex = std::unordered_map<std::string, std::vector<size_t>, TextHash, std::equal_to<>>;

  // The domain key of the entry's URL's host; false when it has no host.
  static bool DomainKeyOf(const nlohmann::json& entry, std::string& key);
  void FileDomain(const nlohmann::json& entry, size_t position);
  void UnfileDomain(const nlohmann::json& entry, size_t position);

  // The first position of each id.
  IdIndex ids_;
  // Positions of the entries filed under each domain key, ascending.
  DomainIndex domains_;
};

}  // namespace VaultStandin
