#include "tools/varnctl/varn_api_status_table.h"

#include <algorithm>
#include <cstdio>

#include "service/varn_api_error.h"
#include "tools/varnctl/number_names.h"

namespace {

// Past the largest code TranslateVaultCode maps; every code beyond gives a failure.
constexpr uint32_t kVaultCodesScanned = 256;
constexpr std::string_view kUnknown = "unknown status";
constexpr size_t kNameColumn = 22;

std::vector<VarnApiStatusRow> BuildTable() {
  std::vector<VarnApiStatusRow> rows = {
      {QnVarnApiError_Success, "success", "the request did what it asks"},
      {QnVarnApiError_Failure, "failure",
       "general failure: no handler, a vault code without translation, a folder or "
       "registration that could not be written"},
      {QnVarnApiError_BadRequest, "bad request",
       "unparsable body, a missing, mistyped or empty argument, an unknown request id"},
      {QnVarnApiError_NotAvailable, "not available",
       "not now: the client's channel took no message, or synchronisation is not enabled"},
      {QnVarnApiError_NoSession, "no session", "the session does not exist"},
      {QnVarnApiError_AccessDenied, "access denied",
       "the client process is not admitted, a wrong join token, or a message refused"},
      {QnVarnApiError_StorageOpen, "storage open",
       "a storage is open (the locked-state answer; opening or migrating while one is open)"},
      {QnVarnApiError_StorageNotOpen, "storage not open", "no storage is open"},
      {QnVarnApiError_Pending, "pending",
       "accepted: the result follows as a completion message"},
      {QnVarnApiError_RegisteredElsewhere, "registered elsewhere",
       "the storage is open, but the browsers' registration points to another product"},
  };
  for (uint32_t code = 1; code < kVaultCodesScanned; ++code) {
    const uint32_t status = Qn::Varn::TranslateVaultCode(code);
    const bool named = std::any_of(rows.begin(), rows.end(),
                                   [&](const VarnApiStatusRow& row) { return row.status == status; });
    if (named) continue;
    // Named after what the vault stand-in means by the code; a code it never answers
    // keeps its number as its name.
    const VaultCodeName* known = NumberNames::FindVaultCode(code);
    const std::string number = "vault code " + std::to_string(code);
    if (known != nullptr) {
      rows.push_back({status, std::string(known->name), number + ": " + std::string(known->meaning),
                      code});
    } else {
      rows.push_back({status, number,
                      number + ": the vault library refused (the stand-in never answers it)", code});
    }
  }
  std::sort(rows.begin(), rows.end(),
            [](const VarnApiStatusRow& a, const VarnApiStatusRow& b) { return a.status < b.status; });
  return rows;
}

}  // namespace

const std::vector<VarnApiStatusRow>& VarnApiStatusTable() {
  static const std::vector<VarnApiStatusRow> table = BuildTable();
  return table;
}

std::string_view VarnApiStatusName(uint32_t status) {
  for (const VarnApiStatusRow& row : VarnApiStatusTable()) {
    if (row.status == status) return row.name;
  }
  return kUnknown;
}

std::string VarnApiStatusLabel(uint32_t status) {
  for (const VarnApiStatusRow& row : VarnApiStatusTable()) {
    if (row.status != status) continue;
    if (row.vaultCode == 0 || row.name.rfind("vault code ", 0) == 0) return row.name;
    return row.name + " (vault code " + std::to_string(row.vaultCode) + ")";
  }
  return std::string(kUnknown);
}

std::string VarnApiStatusListing() {
  std::string text;
  for (const VarnApiStatusRow& row : VarnApiStatusTable()) {
    char number[16];
    // Ten digits, two spaces and the terminator take 13 of the 16 bytes, so the largest 32-bit
    // status still fits.
    std::snprintf(number, sizeof(number), "%4u  ", row.status);
    text += number;
    text += row.name;
    // "success" has 7 characters and gets 15 spaces. A name of 22 or more would make the unsigned
    // subtraction wrap around, so it gets a single space.
    text.append(row.name.size() < kNameColumn ? kNameColumn - row.name.size() : 1, ' ');
    text += row.meaning;
    text += '\n';
  }
  return text;
}
