#include "standin/vault/vault_document.h"

#include <algorithm>
#include <array>
#include <limits>
#include <map>
#include <utility>

#include "standin/vault/cng_crypto.h"
#include "standin/vault/host_matcher.h"
#include "standin/vault/json_nesting.h"
#include "standin/vault/password_strength.h"
#include "standin/vault/secret_json.h"
#include "standin/vault/vault_codes.h"

namespace VaultStandin {
namespace {

using Json = nlohmann::json;

constexpr size_t kIdBytes = 16;
constexpr size_t kSyncKeyBytes = 32;
constexpr size_t kEncryptionTokenBytes = 32;
constexpr std::array<const char*, 5> kTextMembers = {"title", "url", "username", "password",
                                                      "notes"};
constexpr std::array<const char*, 3> kTimeMembers = {"created", "modified", "passwordChanged"};

std::string Hex(const std::vector<uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

// Accepts only the lower-case digits that Hex writes. An odd length or a foreign character gives
// an empty result, as an empty text does, so the caller has to compare the size with the one it
// expects.
std::vector<uint8_t> Unhex(std::string_view text) {
  std::vector<uint8_t> bytes;
  if (text.size() % 2 != 0) return bytes;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]);
    const int low = digit(text[i + 1]);
    if (high < 0 || low < 0) return {};
    bytes.push_back(static_cast<uint8_t>(high << 4 | low));
  }
  return bytes;
}

SecretText Dump(const Json& value) { return DumpSecret(value); }

// A member name as the serialiser writes it: quoted as it is when it needs no escape (the
// names of a stored entry are all of that kind), else through the serialiser.
void AppendKey(nlohmann::detail::serializer<Json>& serializer, const std::string& key,
               std::string& out) {
  const bool plain = std::none_of(key.begin(), key.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '\\';
  });
  if (!plain) {
    serializer.dump(Json(key), false, false, 0);
    return;
  }
  out.push_back('"');
  out.append(key);
  out.push_back('"');
}

// Parses a caller's text without throwing; a discarded value on any error.
Json ParseText(std::string_view text) {
  // With exceptions turned off, bad text gives a discarded value. That is neither an object nor an
  // array, so the type checks of the callers refuse it.
  return Json::parse(text.begin(), text.end(), nullptr, false);
}

std::string NewId() { return Hex(CngCrypto::RandomBytes(kIdBytes)); }

// `input` as a stored entry: the standard texts present (and texts when given), the
// library's members dropped unless `keepTimes` keeps numeric times. False when `input`
// is not an object or a standard member is not a text.
bool NormalizeEntry(const Json& input, bool keepTimes, int64_t now, Json& entry) {
  if (!input.is_object()) return false;
  entry = Json::object();
  for (auto it = input.begin(); it != input.end(); ++it) {
    // An id in the input is never taken over here. AddEntry and AddImported set a new one, and
    // UpdateEntry puts back the one it looked up.
    if (it.key() == "id") continue;
    entry[it.key()] = CopyJson(it.value());
  }
  for (const char* member : kTextMembers) {
    if (!entry.contains(member)) {
      // An entry that passes here has all five texts, whereas one read from a stored document may
      // lack some.
      entry[member] = "";
    } else if (!entry[member].is_string()) {
      WipeJson(entry);
      return false;
    }
  }
  for (const char* member : kTimeMembers) {
    // Without keepTimes a time given by the caller is simply replaced by now. With it, a missing,
    // fractional or textual time also becomes now, but an integer outside the accepted range
    // refuses the whole entry.
    if (!keepTimes || !entry.contains(member) || !entry[member].is_number_integer()) {
      entry[member] = now;
    } else if (!VaultDocument::IsSaneTime(entry[member])) {
      WipeJson(entry);
      return false;
    }
  }
  return true;
}

// A text member of an entry, or "" when it has none (no copy is made).
const std::string& TextOf(const Json& entry, const char* member) {
  // Static, so that the returned reference stays valid when the member is missing. Otherwise the
  // reference points into the entry and ends with the next change to it.
  static const std::string kNone;
  const auto it = entry.find(member);
  return it != entry.end() && it->is_string() ? it->get_ref<const std::string&>() : kNone;
}

int64_t TimeOf(const Json& entry, const char* member) {
  const auto it = entry.find(member);
  return it != entry.end() && it->is_number_integer() ? it->get<int64_t>() : 0;
}

// Whether `value` is a 64-bit signed integer (not a float, not above INT64_MAX).
bool IsInt64(const Json& value) {
  // The JSON library calls unsigned numbers integers too. 9223372036854775808 is one above the
  // signed maximum and would turn negative when read as int64_t, so it is refused here.
  return value.is_number_integer() &&
         (!value.is_number_unsigned() ||
          value.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
}

// Whether the member `name` of `object` is there and of its kind: a text or an integer.
bool HasText(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && it->is_string();
}
bool HasInteger(const Json& object, const char* name) {
  const auto it = object.find(name);
  return it != object.end() && IsInt64(*it);
}

// A stored entry: an object with a text "id", texts where the standard texts are and
// integers where the times are (either may be missing).
bool IsStoredEntry(const Json& entry) {
  if (!entry.is_object() || !HasText(entry, "id")) return false;
  for (const char* member : kTextMembers) {
    if (entry.contains(member) && !entry[member].is_string()) return false;
  }
  for (const char* member : kTimeMembers) {
    if (entry.contains(member) && !IsInt64(entry[member])) return false;
  }
  return true;
}

// The document's own shape: every member there and of its kind, so that no later read
// of it can meet a value of another kind.
bool IsDocument(const Json& root) {
  // The order of the tests matters: each member is checked for presence and kind before it is
  // read, because get_ref throws on a value of another kind.
  if (!root.is_object() || !HasInteger(root, "version") ||
      root["version"].get<int64_t>() != VaultDocument::kVersion || !HasInteger(root, "created") ||
      !HasInteger(root, "changed") || !HasInteger(root, "recoveryCreated") ||
      !HasText(root, "syncKey") ||
      Unhex(root["syncKey"].get_ref<const std::string&>()).size() != kSyncKeyBytes) {
    return false;
  }
  const auto settings = root.find("settings");
  if (settings == root.end() || !settings->is_object()) return false;
  for (const auto& value : *settings) {
    if (!value.is_string()) return false;
  }
  const auto entries = root.find("entries");
  if (entries == root.end() || !entries->is_array()) return false;
  for (const auto& entry : *entries) {
    if (!IsStoredEntry(entry)) return false;
  }
  return true;
}

}  // namespace

VaultDocument& VaultDocument::operator=(VaultDocument other) {
  CommitChange();
  WipeJson(root_);
  root_.swap(other.root_);
  index_.swap(other.index_);
  return *this;
}

VaultDocument::~VaultDocument() {
  // The journal can still hold replaced passwords, so it is wiped along with the tree.
  CommitChange();
  WipeJson(root_);
}

void VaultDocument::BeginChange() { journal_.Begin(); }

void VaultDocument::CommitChange() { journal_.Commit(); }

void VaultDocument::RollBack() {
  journal_.RollBack(root_);
  RebuildIndex();
}

void VaultDocument::SetRootMember(const char* name, Json value) {
  Json& member = root_[name];
  journal_.RootMemberSet(name, std::move(member));
  member = std::move(value);
}

void VaultDocument::AppendEntry(Json entry) {
  Json& entries = Entries();
  entries.push_back(std::move(entry));
  const size_t position = entries.size() - 1;
  index_.Append(entries[position], position);
  journal_.Appended();
}

void VaultDocument::ReplaceEntry(size_t position, Json entry) {
  Json& stored = Entries()[position];
  index_.Replace(stored, entry, position);
  journal_.Replaced(position, std::move(stored));
  stored = std::move(entry);
}

size_t VaultDocument::FindEntry(std::string_view id) const {
  return index_.Find(id);
}

void VaultDocument::RebuildIndex() {
  const auto entries = root_.is_object() ? root_.find("entries") : root_.end();
  index_.Rebuild(entries == root_.end() ? Json() : *entries);
}

QnVarnResult VaultDocument::CreateNew(int64_t now, VaultDocument& document) {
  const std::vector<uint8_t> syncKey = CngCrypto::RandomBytes(kSyncKeyBytes);
  const std::vector<uint8_t> token = CngCrypto::RandomBytes(kEncryptionTokenBytes);
  if (syncKey.size() != kSyncKeyBytes || token.size() != kEncryptionTokenBytes) {
    return kCryptoFailure;
  }
  Json root = {{"version", kVersion},       {"created", now},
               {"changed", now},            {"recoveryCreated", 0},
               {"syncKey", Hex(syncKey)},   {"settings", {{kEncryptionToken, Hex(token)}}},
               {"entries", Json::array()}};
  document = VaultDocument();
  document.root_.swap(root);
  document.RebuildIndex();
  return kSuccess;
}

QnVarnResult VaultDocument::Parse(const SecretText& text, VaultDocument& document) {
  // The entries sit two levels down (the document, its array), so a document holds what
  // an entry may hold two levels deeper; anything deeper was never accepted as an entry
  // and would overflow the stack of the first copy or write.
  if (!JsonNesting::Within(text.get(), JsonNesting::kMaxDepth + kEntryLevel)) return kDamagedFile;
  Json root = ParseText(text.get());
  if (!IsDocument(root)) {
    WipeJson(root);
    return kDamagedFile;
  }
  document = VaultDocument();
  document.root_.swap(root);
  document.RebuildIndex();
  return kSuccess;
}

bool VaultDocument::IsSaneTime(const Json& value) {
  if (!IsInt64(value)) return false;
  const int64_t seconds = value.get<int64_t>();
  return seconds >= kEarliestTime && seconds <= kLatestTime;
}

SecretText VaultDocument::Serialize() const {
  // A change adds little to a document's text: room for the last one's length and a
  // sixteenth more saves the growth's copies of the whole text.
  SecretText text = DumpSecret(root_, serializedSize_ + serializedSize_ / 16);
  // Only a hint for the next call: after a text of 1600 bytes the next one starts with room for
  // 1700. A wrong guess costs a growth step or some spare room, never the result.
  serializedSize_ = text.get().size();
  return text;
}

QnVarnResult VaultDocument::GetSetting(std::string_view name, SecretText& value) const {
  const Json& settings = root_.at("settings");
  const auto it = settings.find(std::string(name));
  // On kNotFound the caller's value is left as it was.
  if (it == settings.end() || !it->is_string()) return kNotFound;
  value.Assign(it->get_ref<const std::string&>());
  return kSuccess;
}

void VaultDocument::SetSetting(std::string_view name, std::string_view value) {
  Json& settings = root_["settings"];
  const std::string key(name);
  const auto existing = settings.find(key);
  const bool existed = existing != settings.end();
  journal_.SettingSet(key, existed, existed ? std::move(*existing) : Json());
  Json& slot = settings[key];
  slot = std::string();
  AssignSecret(slot.get_ref<std::string&>(), value.data(), value.size());
}

std::string VaultDocument::ListEntries() const {
  // Written straight from the stored entries, member by member, leaving out each
  // "password": neither a copy of the entries (a new tree of every member, which cost four
  // times the serialisation itself at 10,000 entries) nor a copy of a password to wipe.
  std::string list;
  list.reserve(listedSize_ + listedSize_ / 16);
  using Serializer = nlohmann::detail::serializer<Json>;
  Serializer serializer(std::make_shared<nlohmann::detail::output_string_adapter<char>>(list), ' ',
                        Json::error_handler_t::replace);
  list.push_back('[');
  bool firstEntry = true;
  for (const auto& entry : Entries()) {
    if (!firstEntry) list.push_back(',');
    firstEntry = false;
    list.push_back('{');
    bool firstMember = true;
    for (auto it = entry.begin(); it != entry.end(); ++it) {
      if (it.key() == "password") continue;
      if (!firstMember) list.push_back(',');
      firstMember = false;
      AppendKey(serializer, it.key(), list);
      list.push_back(':');
      serializer.dump(it.value(), false, false, 0);
    }
    list.push_back('}');
  }
  list.push_back(']');
  listedSize_ = list.size();
  return list;
}

QnVarnResult VaultDocument::GetEntry(std::string_view id, SecretText& entry) const {
  const size_t position = FindEntry(id);
  if (position == std::string::npos) return kNotFound;
  entry = Dump(Entries()[position]);
  return kSuccess;
}

QnVarnResult VaultDocument::AddEntry(std::string_view text, int64_t now, SecretText& added) {
  // The depth is checked on the raw text, before NormalizeEntry copies the parsed value
  // recursively.
  if (!JsonNesting::Within(text)) return kBadArgument;
  Json input = ParseText(text);
  Json entry;
  const bool normal = NormalizeEntry(input, false, now, entry);
  // The entry has copies of its own by now, so the parsed input is wiped whether it was accepted
  // or not.
  WipeJson(input);
  if (!normal) return kBadArgument;
  entry["id"] = NewId();
  // Has to precede AppendEntry, which takes the entry away. The caller gets the stored form, with
  // its new id and times.
  added = Dump(entry);
  AppendEntry(std::move(entry));
  return kSuccess;
}

// Replaces the whole entry and merges nothing: a member left out of the text is gone afterwards,
// and a standard text left out, the password included, becomes empty.
QnVarnResult VaultDocument::UpdateEntry(std::string_view text, int64_t now) {
  if (!JsonNesting::Within(text)) return kBadArgument;
  Json input = ParseText(text);
  if (!input.is_object() || !input.contains("id") || !input["id"].is_string()) {
    WipeJson(input);
    return kBadArgument;
  }
  const std::string id = input["id"].get<std::string>();
  Json entry;
  const bool normal = NormalizeEntry(input, false, now, entry);
  WipeJson(input);
  if (!normal) return kBadArgument;
  const size_t position = FindEntry(id);
  if (position == std::string::npos) {
    WipeJson(entry);
    return kNotFound;
  }
  const Json& stored = Entries()[position];
  entry["id"] = id;
  // The creation time is kept and the modification time is already now. An entry created at 100
  // with its password set at 200, updated at 300 with the same password, keeps 100 and 200 and
  // gets 300 as its modification time.
  entry["created"] = TimeOf(stored, "created");
  if (TextOf(stored, "password") == TextOf(entry, "password")) {
    entry["passwordChanged"] = TimeOf(stored, "passwordChanged");
  }
  ReplaceEntry(position, std::move(entry));
  return kSuccess;
}

QnVarnResult VaultDocument::DeleteEntry(std::string_view id) {
  const size_t position = FindEntry(id);
  if (position == std::string::npos) return kNotFound;
  Json& entries = Entries();
  index_.Erase(entries, position);
  Json& erased = entries[position];
  journal_.Erased(position, std::move(erased));
  entries.erase(position);
  return kSuccess;
}

QnVarnResult VaultDocument::EntriesByUrl(std::string_view url, SecretText& entries) const {
  const std::string host = HostMatcher::HostOf(url);
  if (host.empty()) return kBadArgument;
  Json found = Json::array();
  // Only entries of the host's domain key can serve it (HostMatcher::DomainKey); their
  // positions are ascending, so the entries come in the document's order.
  const Json& stored = Entries();
  for (const size_t position : index_.Domain(HostMatcher::DomainKey(host))) {
    const Json& entry = stored[position];
    if (HostMatcher::Serves(HostMatcher::HostOf(TextOf(entry, "url")), host)) {
      found.push_back(CopyJson(entry));
    }
  }
  entries = Dump(found);
  WipeJson(found);
  return kSuccess;
}

QnVarnResult VaultDocument::AddImported(const Json& imported, int64_t now, uint32_t& count) {
  count = 0;
  if (!imported.is_array()) return kBadArgument;
  // All entries are checked before the first one is appended, so a single bad one leaves the
  // document unchanged and the count at 0.
  Json accepted = Json::array();
  for (const auto& input : imported) {
    Json entry;
    if (!NormalizeEntry(input, true, now, entry)) {
      WipeJson(accepted);
      return kBadArgument;
    }
    // A new id for each entry means that an import adds entries and never replaces a stored one.
    entry["id"] = NewId();
    accepted.push_back(std::move(entry));
  }
  for (auto& entry : accepted) AppendEntry(std::move(entry));
  // Moving the entries out leaves empty values in the array, so its size is still the number
  // imported.
  count = static_cast<uint32_t>(accepted.size());
  return kSuccess;
}

Json VaultDocument::ExportableEntries() const {
  Json entries = Json::array();
  for (const auto& entry : Entries()) {
    Json copy = CopyJson(entry);
    // Ids are left out, as AddImported gives new ones anyway. The copies still hold the passwords,
    // and wiping them is up to the caller.
    copy.erase("id");
    entries.push_back(std::move(copy));
  }
  return entries;
}

size_t VaultDocument::EntryCount() const { return Entries().size(); }

uint32_t VaultDocument::MergeFrom(const VaultDocument& other) {
  uint32_t changed = 0;
  std::map<std::string, size_t> positions;
  Json& entries = Entries();
  for (size_t i = 0; i < entries.size(); ++i) {
    positions[entries[i]["id"].get<std::string>()] = i;
  }
  for (const auto& theirs : other.Entries()) {
    const auto it = positions.find(theirs["id"].get<std::string>());
    if (it == positions.end()) {
      AppendEntry(CopyJson(theirs));
      ++changed;
    } else if (TimeOf(theirs, "modified") > TimeOf(entries[it->second], "modified")) {
      ReplaceEntry(it->second, CopyJson(theirs));
      ++changed;
    }
  }
  Json& settings = root_["settings"];
  for (auto it = other.root_.at("settings").begin(); it != other.root_.at("settings").end();
       ++it) {
    if (settings.contains(it.key())) continue;
    journal_.SettingSet(it.key(), false, Json());
    settings[it.key()] = CopyJson(it.value());
  }
  return changed;
}

Json VaultDocument::Info() const {
  return {{"version", kVersion},
          {"entryCount", EntryCount()},
          {"created", root_.value("created", int64_t{0})},
          {"changed", root_.value("changed", int64_t{0})},
          {"recoveryCreated", recoveryCreated()}};
}

std::string VaultDocument::Analyze(int64_t now) const {
  Json weak = Json::array();
  Json reused = Json::array();
  Json old = Json::array();
  // Keys point into the document's own texts, so no password is copied.
  std::map<std::string_view, size_t> uses;
  for (const auto& entry : Entries()) {
    const std::string& password = TextOf(entry, "password");
    // Empty passwords are not counted, so entries without one do not appear as reused.
    if (!password.empty()) ++uses[password];
  }
  for (const auto& entry : Entries()) {
    const std::string& password = TextOf(entry, "password");
    if (password.empty()) continue;
    const Json& id = entry["id"];
    if (PasswordStrength::Score(password) < kWeakScore) weak.push_back(id);
    // Every entry that shares the password is listed, not just the later ones, and one id may
    // stand in several lists. An entry with no passwordChanged is treated below as changed at 0.
    if (uses[password] > 1) reused.push_back(id);
    // Compared as "changed before the limit", which cannot overflow for any stored time
    // while `now` is a time of this era.
    if (TimeOf(entry, "passwordChanged") < now - kOldAfterSeconds) old.push_back(id);
  }
  return Json{{"weak", weak}, {"reused", reused}, {"old", old}}.dump();
}

int64_t VaultDocument::recoveryCreated() const { return root_.value("recoveryCreated", int64_t{0}); }

void VaultDocument::SetRecoveryCreated(int64_t seconds) { SetRootMember("recoveryCreated", seconds); }

// The methods that change entries and settings do not set this time themselves, so the caller has
// to. Called between BeginChange and RollBack, it is undone with the rest.
void VaultDocument::Touch(int64_t now) { SetRootMember("changed", now); }

std::vector<uint8_t> VaultDocument::SyncKey() const {
  // CreateNew and IsDocument see to it that the stored text decodes to 32 bytes.
  return Unhex(root_.at("syncKey").get_ref<const std::string&>());
}

}  // namespace VaultStandin
