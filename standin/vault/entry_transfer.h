// EntryTransfer: the texts of an export and an import of entries.
//
// JSON (format 0): an array of entry objects without "id", every other member kept.
// CSV (format 1, CsvCodec): a header record "title,url,username,password,notes" and one
// record per entry with those five members; other members are not carried. Reading CSV
// takes the columns by the names in the header record; a column of another name becomes
// a text member of that name.
//
// Every text made or read here is wiped by its holder; intermediate copies are wiped
// before they go.
#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

#include "product/qn_varnlib_32.h"
#include "standin/vault/secret_buffer.h"

namespace VaultStandin {

enum class TransferFormat : int32_t { kJson = 0, kCsv = 1 };

class EntryTransfer {
 public:
  static bool IsFormat(int32_t value);
  static SecretText Write(const nlohmann::json& entries, TransferFormat format);
  // kDamagedFile when the text is not of the format, or not well-formed UTF-8 (nothing is
  // replaced); kBadArgument for a JSON text nested beyond JsonNesting::kMaxDepth.
  static QnVarnResult Read(const SecretText& text, TransferFormat format,
                           nlohmann::json& entries);
};

}  // namespace VaultStandin
