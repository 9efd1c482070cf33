// The names and meanings of QnVarnApiError_enum, the status of every request, as varnctl
// prints them (`--json`, `help statuses`). service/ keeps the enumeration and the
// translation of vault codes but no names; this table is the one place they are given.
// Statuses the enumeration names get their own row; the statuses that only the
// translation of vault codes produces get a row each, found through TranslateVaultCode
// itself so the two cannot drift, and named after what the vault stand-in means by the
// code (NumberNames): status 10 is "wrong password", vault code 3. Fixed at first use; safe to
// read from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct VarnApiStatusRow {
  uint32_t status;
  std::string name;     // short, lower case: "bad request"
  std::string meaning;  // one line: where it arises
  uint32_t vaultCode = 0;  // the vault code it translates, or 0
};

// Every status, in ascending order.
const std::vector<VarnApiStatusRow>& VarnApiStatusTable();
// The row's name, or "unknown status" for a value no row has.
std::string_view VarnApiStatusName(uint32_t status);
// The name and, for a translated vault code, the code: "wrong password (vault code 3)",
// "storage not open"; "unknown status" for a value no row has.
std::string VarnApiStatusLabel(uint32_t status);
// The table as `varnctl help statuses` prints it: one "  N  name  meaning" line per row.
std::string VarnApiStatusListing();
