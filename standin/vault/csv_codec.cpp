/*
 * Writing appends to the caller's text, so a document is built by one call per record. Reading
 * checks the whole text as UTF-8 first and then makes one pass over its bytes; this works because
 * commas, quotes and line breaks are ASCII and never occur inside a multi-byte sequence. A parse
 * that fails midway leaves the records finished so far in the output, so callers must go by the
 * result.
 */
#include "standin/vault/csv_codec.h"

namespace VaultStandin {
namespace {

// Whether `text` is well-formed UTF-8 (RFC 3629): no stray continuation byte, no
// truncated sequence, no overlong form, no surrogate, nothing above U+10FFFF.
bool IsWellFormedUtf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      ++i;
      continue;
    }
    size_t length = 0;
    unsigned char low = 0x80;   // the range of the second byte, narrowed where
    unsigned char high = 0xBF;  // overlong forms, surrogates or U+10FFFF+ begin
    // C0 and C1 could only begin overlong forms of ASCII, so two-byte leads start at C2.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      // ED A0 80 would be U+D800, the first surrogate; capping the second byte at 9F stops it.
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // Must come before the continuation bytes are read; the subtraction cannot wrap, since i is
    // below the size here.
    if (text.size() - i < length) return false;
    const auto second = static_cast<unsigned char>(text[i + 1]);
    if (second < low || second > high) return false;
    for (size_t k = 2; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if (next < 0x80 || next > 0xBF) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace

void CsvCodec::AppendRecord(const CsvRecord& fields, std::string& text) {
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i != 0) text.push_back(',');
    const std::string& field = fields[i];
    // A field a"b is written as "a""b"; one without special characters goes out bare.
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
  if (!IsWellFormedUtf8(text)) return false;
  CsvRecord record;
  std::string field;
  size_t i = 0;
  const auto endRecord = [&] {
    record.push_back(std::move(field));
    // A moved-from string has no specified content, and the test for an opening quote relies on an
    // empty field.
    field.clear();
    records.push_back(std::move(record));
    record.clear();
  };
  while (i < text.size()) {
    if (text[i] == '"' && field.empty()) {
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
      // An empty line gives a record of one empty field.
      endRecord();
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    } else if (c == '"') {
      return false;
    } else {
      field.push_back(c);
      ++i;
    }
  }
  // Text without a last line break still has a record pending: "a," ends as two fields, the second
  // empty, while "a\r\n" leaves nothing to add.
  if (!field.empty() || !record.empty()) endRecord();
  return true;
}

}  // namespace VaultStandin
