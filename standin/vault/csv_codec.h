// CsvCodec: comma-separated text as RFC 4180 has it. A field is quoted when it holds a
// comma, a double quote, CR or LF (a double quote inside is doubled); records end with
// CRLF. Reading accepts CRLF or LF between records, an optional last line break, and
// rejects a quote that is not closed, text after a closing quote, and a text that is not
// well-formed UTF-8 (no byte is ever replaced: a field is stored as it was read).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace VaultStandin {

using CsvRecord = std::vector<std::string>;

class CsvCodec {
 public:
  static void AppendRecord(const CsvRecord& fields, std::string& text);
  static bool Parse(std::string_view text, std::vector<CsvRecord>& records);
};

}  // namespace VaultStandin
