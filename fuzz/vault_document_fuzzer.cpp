// The vault stand-in's documents, entries and transfers. The first byte picks what the
// rest of the input is:
//   0  a storage's decrypted contents (VaultDocument::Parse), then every reading of it
//   1  an entry text for AddEntry / UpdateEntry on a new document
//   2  an import in JSON, 3 an import in CSV (EntryTransfer::Read, then AddImported)
//   4  a URL asked of a document with a few entries (EntriesByUrl)
//   5  eight bytes of a 64-bit time, then a JSON import: every time member of every
//      imported entry is that time, so that the whole range of stored times is reached
// Properties: Parse answers success or "damaged file" and never throws; it accepts only
// version 1 and times that are integers; a parsed document can be read whole, serialised and parsed back to the same value; an entry
// text is accepted or refused without throwing and an accepted entry reads back; an
// import adds every entry or none; Analyze reports each entry unchanged for longer than
// kOldAfterSeconds, whatever its stored time; an export in CSV reads back with the same
// entries' texts.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/fuzz_check.h"
#include "standin/vault/entry_transfer.h"
#include "standin/vault/host_matcher.h"
#include "standin/vault/vault_codes.h"
#include "standin/vault/vault_document.h"

namespace {

using nlohmann::json;
using VaultStandin::SecretText;
using VaultStandin::VaultDocument;

constexpr int64_t kNow = 1'800'000'000;

// Analyze's "old" list, checked against the stored times with arithmetic that cannot
// overflow.
void CheckAnalyze(const VaultDocument& document, const json& entries, int64_t now) {
  const json analysis = json::parse(document.Analyze(now));
  FUZZ_CHECK(analysis.is_object() && analysis.at("old").is_array());
  for (const auto& entry : entries) {
    const auto password = entry.find("password");
    if (password == entry.end() || !password->is_string() ||
        password->get_ref<const std::string&>().empty()) {
      continue;
    }
    const auto changed = entry.find("passwordChanged");
    const int64_t stored =
        changed != entry.end() && changed->is_number_integer() ? changed->get<int64_t>() : 0;
    // now - stored, in unsigned arithmetic where it is positive (it then fits 64 bits).
    const bool old = stored < now && static_cast<uint64_t>(now) - static_cast<uint64_t>(stored) >
                                         static_cast<uint64_t>(VaultDocument::kOldAfterSeconds);
    if (!old) continue;
    bool reported = false;
    for (const auto& id : analysis["old"]) reported = reported || id == entry.at("id");
    FUZZ_CHECK(reported);
  }
}

json StoredEntries(const VaultDocument& document) {
  return json::parse(document.Serialize().get()).at("entries");
}

void ReadWhole(const VaultDocument& document) {
  const json list = json::parse(document.ListEntries());
  FUZZ_CHECK(list.is_array() && list.size() == document.EntryCount());
  for (const auto& shown : list) FUZZ_CHECK(!shown.contains("password"));
  const json info = document.Info();
  FUZZ_CHECK(info.at("entryCount") == document.EntryCount());
  (void)document.recoveryCreated();
  FUZZ_CHECK(document.SyncKey().size() != 0);
  SecretText value;
  (void)document.GetSetting(VaultDocument::kEncryptionToken, value);
  SecretText matches;
  FUZZ_CHECK(document.EntriesByUrl("https://mail.example.com/", matches) == VaultStandin::kSuccess);
  const json entries = StoredEntries(document);
  CheckAnalyze(document, entries, kNow);
  (void)document.ExportableEntries();
}

void FuzzDocument(std::string_view text) {
  VaultDocument document;
  const QnVarnResult parsed = VaultDocument::Parse(SecretText(std::string(text)), document);
  FUZZ_CHECK(parsed == VaultStandin::kSuccess || parsed == VaultStandin::kDamagedFile);
  if (parsed != VaultStandin::kSuccess) return;
  // Only a document of this version, with its times as integers, is one.
  const json root = json::parse(text);
  FUZZ_CHECK(root.at("version").is_number_integer() &&
             root["version"].get<int64_t>() == VaultDocument::kVersion);
  for (const char* member : {"created", "changed", "recoveryCreated"}) {
    FUZZ_CHECK(!root.contains(member) || root[member].is_number_integer());
  }
  ReadWhole(document);
  VaultDocument again;
  FUZZ_CHECK(VaultDocument::Parse(document.Serialize(), again) == VaultStandin::kSuccess);
  FUZZ_CHECK(again.Serialize().get() == document.Serialize().get());
  VaultDocument merged = document;
  (void)merged.MergeFrom(again);
  FUZZ_CHECK(merged.EntryCount() == document.EntryCount());
}

void FuzzEntry(std::string_view text) {
  VaultDocument document;
  FUZZ_CHECK(VaultDocument::CreateNew(kNow, document) == VaultStandin::kSuccess);
  SecretText added;
  if (document.AddEntry(text, kNow, added) != VaultStandin::kSuccess) {
    FUZZ_CHECK(document.EntryCount() == 0);
    return;
  }
  json entry = json::parse(added.get());
  const std::string id = entry.at("id").get<std::string>();
  SecretText stored;
  FUZZ_CHECK(document.GetEntry(id, stored) == VaultStandin::kSuccess);
  FUZZ_CHECK(stored.get() == added.get());
  // The same text again as an update of that entry.
  json update = json::parse(text, nullptr, false);
  if (update.is_object()) {
    update["id"] = id;
    FUZZ_CHECK(document.UpdateEntry(update.dump(-1, ' ', false, json::error_handler_t::replace),
                                    kNow + 1) == VaultStandin::kSuccess);
  }
  ReadWhole(document);
  FUZZ_CHECK(document.DeleteEntry(id) == VaultStandin::kSuccess);
  FUZZ_CHECK(document.EntryCount() == 0);
}

void FuzzImport(std::string_view text, VaultStandin::TransferFormat format) {
  json imported;
  const QnVarnResult read =
      VaultStandin::EntryTransfer::Read(SecretText(std::string(text)), format, imported);
  // A JSON text may also be refused as an argument (nested too deeply to be read).
  FUZZ_CHECK(read == VaultStandin::kSuccess || read == VaultStandin::kDamagedFile ||
             (read == VaultStandin::kBadArgument && format == VaultStandin::TransferFormat::kJson));
  if (read != VaultStandin::kSuccess) return;
  FUZZ_CHECK(imported.is_array());
  VaultDocument document;
  FUZZ_CHECK(VaultDocument::CreateNew(kNow, document) == VaultStandin::kSuccess);
  uint32_t count = 0;
  if (document.AddImported(imported, kNow, count) != VaultStandin::kSuccess) {
    FUZZ_CHECK(count == 0 && document.EntryCount() == 0);
    return;
  }
  FUZZ_CHECK(count == imported.size() && document.EntryCount() == count);
  ReadWhole(document);

  const json exported = document.ExportableEntries();
  const SecretText csv = VaultStandin::EntryTransfer::Write(exported, VaultStandin::TransferFormat::kCsv);
  json back;
  FUZZ_CHECK(VaultStandin::EntryTransfer::Read(csv, VaultStandin::TransferFormat::kCsv, back) ==
             VaultStandin::kSuccess);
  FUZZ_CHECK(back.size() == exported.size());
  for (size_t i = 0; i < back.size(); ++i) {
    for (const char* member : {"title", "url", "username", "password", "notes"}) {
      FUZZ_CHECK(back[i].at(member) == exported[i].at(member));
    }
  }
  const SecretText asJson = VaultStandin::EntryTransfer::Write(exported, VaultStandin::TransferFormat::kJson);
  FUZZ_CHECK(VaultStandin::EntryTransfer::Read(asJson, VaultStandin::TransferFormat::kJson, back) ==
             VaultStandin::kSuccess);
  FUZZ_CHECK(back.size() == exported.size());
}

void FuzzImportedTimes(std::string_view rest) {
  if (rest.size() < sizeof(int64_t)) return;
  int64_t time = 0;
  std::memcpy(&time, rest.data(), sizeof(time));
  json imported = json::parse(rest.substr(sizeof(time)), nullptr, false);
  if (!imported.is_array()) return;
  for (auto& entry : imported) {
    if (!entry.is_object()) continue;
    for (const char* member : {"created", "modified", "passwordChanged"}) entry[member] = time;
  }
  FuzzImport(imported.dump(-1, ' ', false, json::error_handler_t::replace),
             VaultStandin::TransferFormat::kJson);
}

void FuzzUrl(std::string_view url) {
  VaultDocument document;
  FUZZ_CHECK(VaultDocument::CreateNew(kNow, document) == VaultStandin::kSuccess);
  SecretText added;
  for (const char* stored : {"https://example.com", "mail.example.co.uk", "http://[::1]:8080/",
                             "localhost", "https://user@Shop.Example.org:443/x"}) {
    const json entry = {{"url", stored}, {"password", "p"}};
    FUZZ_CHECK(document.AddEntry(entry.dump(), kNow, added) == VaultStandin::kSuccess);
  }
  SecretText found;
  const QnVarnResult result = document.EntriesByUrl(url, found);
  // A URL without a host is refused as an argument, any other is answered with a list.
  if (VaultStandin::HostMatcher::HostOf(url).empty()) {
    FUZZ_CHECK(result == VaultStandin::kBadArgument);
    return;
  }
  FUZZ_CHECK(result == VaultStandin::kSuccess);
  FUZZ_CHECK(json::parse(found.get()).is_array());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0: FuzzDocument(rest); break;
    case 1: FuzzEntry(rest); break;
    case 2: FuzzImport(rest, VaultStandin::TransferFormat::kJson); break;
    case 3: FuzzImport(rest, VaultStandin::TransferFormat::kCsv); break;
    case 4: FuzzUrl(rest); break;
    default: FuzzImportedTimes(rest); break;
  }
  return 0;
}
