/*
 * Turns records into CSV text and back. AppendRecord adds one record to the end of a text, and
 * Parse walks a whole text once, gathering characters into a field, fields into a record and
 * records into the result.
 */
#include "standin/vault/csv_codec.h"

namespace VaultStandin {

void CsvCodec::AppendRecord(const CsvRecord& fields, std::string& text) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) text.push_back(',');
    const std::string& field = fields[i];
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
      text.append(field);
      continue;
    }
    text.push_back('"');
    for (char c : field) {
      if (c == '"') text.push_back('"');
      text.push_back(c);
    }
    text.push_back('"');
  }
  text.append("\r\n");
}

bool CsvCodec::Parse(std::string_view text, std::vector<CsvRecord>& records) {
  records.clear();
  CsvRecord record;
  std::string field;
  size_t i = 0;
  const auto endRecord = [&] {
    record.push_back(std::move(field));
    field.clear();
    records.push_back(std::move(record));
    record.clear();
  };
  while (i < text.size()) {
    if (text[i] == '"' && field.empty()) {
      // Starts past the opening quote and stops on the closing one. For "a""b",c the doubled quote
      // at 2 and 3 adds one quote, the one at 5 ends the field a"b, and the comma at 6 is handled
      // below.
      for (++i;; ++i) {
        if (i >= text.size()) return false;
        if (text[i] != '"') {
          field.push_back(text[i]);
        } else if (i + 1 < text.size() && text[i + 1] == '"') {
          field.push_back('"');
          ++i;
        } else {
          break;
        }
      }
      ++i;
      if (i < text.size() && text[i] != ',' && text[i] != '\r' && text[i] != '\n') return false;
      if (i >= text.size()) break;
    }
    const char c = text[i];
    if (c == ',') {
      record.push_back(std::move(field));
      field.clear();
      ++i;
    } else if (c == '\r' || c == '\n') {
      endRecord();
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (c == '"') {
      return false;
    } else {
      field.push_back(c);
      ++i;
    }
  }
  // Closes a last record without a line break. After "a," the pending record still gains its empty
  // second field.
  if (!field.empty() || !record.empty()) endRecord();
  return true;
}

}  // namespace VaultStandin
