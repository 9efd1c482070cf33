/*
 * Converts a JSON array of entries to export text and back, as JSON or CSV. Write and Read choose
 * by format; the CSV side passes through CsvCodec records, whose plain strings are wiped by hand
 * because they have no wiping holder.
 */
#include "standin/vault/entry_transfer.h"

#include <array>
#include <string>
#include <vector>

#include "standin/vault/csv_codec.h"
#include "standin/vault/json_nesting.h"
#include "standin/vault/secret_json.h"
#include "standin/vault/vault_codes.h"

namespace VaultStandin {
namespace {

using Json = nlohmann::json;

// Serves as both the header record and the member names looked up, so the order here is the column
// order of an export.
constexpr std::array<const char*, 5> kCsvColumns = {"title", "url", "username", "password",
                                                     "notes"};

void WipeRecords(std::vector<CsvRecord>& records) {
  for (auto& record : records) {
    for (auto& field : record) WipeContainer(field);
  }
  records.clear();
}

SecretText WriteCsv(const Json& entries) {
  SecretText text;
  CsvRecord header(kCsvColumns.begin(), kCsvColumns.end());
  CsvCodec::AppendRecord(header, text.get());
  for (const auto& entry : entries) {
    CsvRecord record;
    for (const char* column : kCsvColumns) {
      const auto it = entry.find(column);
      // A missing or non-string member becomes an empty field, keeping five columns: an entry with
      // only the title Mail gives Mail,,,,
      record.push_back(it != entry.end() && it->is_string() ? it->get<std::string>() : "");
    }
    CsvCodec::AppendRecord(record, text.get());
    for (auto& field : record) WipeContainer(field);
  }
  return text;
}

QnVarnResult ReadCsv(const SecretText& text, Json& entries) {
  std::vector<CsvRecord> records;
  if (!CsvCodec::Parse(text.get(), records) || records.empty()) {
    WipeRecords(records);
    return kDamagedFile;
  }
  const CsvRecord& header = records.front();
  entries = Json::array();
  for (size_t row = 1; row < records.size(); ++row) {
    // A blank line parses as one empty field, so it fails here under a header of several columns.
    if (records[row].size() != header.size()) {
      WipeRecords(records);
      entries = Json::array();
      return kDamagedFile;
    }
    Json entry = Json::object();
    for (size_t column = 0; column < header.size(); ++column) {
      // If the header repeats a name, the rightmost column wins.
      entry[header[column]] = records[row][column];
    }
    entries.push_back(std::move(entry));
  }
  WipeRecords(records);
  return kSuccess;
}

}  // namespace

// Write and Read treat any value but kCsv as JSON, so a raw number needs this check before it is
// cast.
bool EntryTransfer::IsFormat(int32_t value) {
  return value == static_cast<int32_t>(TransferFormat::kJson) ||
         value == static_cast<int32_t>(TransferFormat::kCsv);
}

SecretText EntryTransfer::Write(const Json& entries, TransferFormat format) {
  if (format == TransferFormat::kCsv) return WriteCsv(entries);
  return DumpSecret(entries);
}

QnVarnResult EntryTransfer::Read(const SecretText& text, TransferFormat format, Json& entries) {
  if (format == TransferFormat::kCsv) return ReadCsv(text, entries);
  if (!JsonNesting::Within(text.get())) {
    entries = Json::array();
    return kBadArgument;
  }
  // With exceptions off, malformed text gives a discarded value, which is no array and so fails
  // the same test as a valid non-array. The elements themselves are not checked to be objects.
  entries = Json::parse(text.get().begin(), text.get().end(), nullptr, false);
  if (!entries.is_array()) {
    entries = Json::array();
    return kDamagedFile;
  }
  return kSuccess;
}

}  // namespace VaultStandin
