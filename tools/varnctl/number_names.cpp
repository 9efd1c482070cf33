/*
 * Holds constant tables of vault codes, argument meanings and answer statuses, with linear lookups
 * over them. Each table is a function-local static, built on the first call and unchanged
 * afterwards, so references and pointers into it stay valid while the program runs normally. The
 * text fields are views of string literals and own nothing. A lookup that finds no row returns
 * null, an empty view or false, not an error.
 */
#include "tools/varnctl/number_names.h"

#include <algorithm>

#include "service/varn_api_error.h"
#include "standin/vault/vault_codes.h"

namespace {

using namespace VaultStandin;

// Lets the answer table name vault codes and still hold the translated status a request returns,
// so its numbers follow TranslateVaultCode: kWrongPassword becomes 10.
uint32_t Status(Code code) { return Qn::Varn::TranslateVaultCode(code); }

}  // namespace

const std::vector<VaultCodeName>& NumberNames::VaultCodes() {
  static const std::vector<VaultCodeName> codes = {
      {kFailure, "failure", "unexpected failure inside the vault library"},
      {kWrongPassword, "wrong password",
       "the password does not open the storage (open, change, check, merge, a protected "
       "export)"},
      {kDamagedFile, "damaged file",
       "not a storage of this format, another kind of file, or damaged; or a damaged QR-code "
       "string"},
      {kUnknownHandle, "unknown handle", "a storage handle never issued, or closed"},
      {kNotFound, "not found", "no such file, entry or secure setting"},
      {kBadArgument, "bad argument",
       "a malformed or out-of-range argument (a create value, a length, a relative path)"},
      {kNoEndpoint, "no sync endpoint", "synchronisation without a service endpoint"},
      {kWrongSyncCode, "wrong sync code", "a sync code that this storage did not issue"},
      {kAlreadyOpen, "already open", "the storage file is already open in the host"},
      {kAcceptedLater, "accepted", "accepted; the result comes as a completion message"},
      {kFileError, "file error", "reading, writing or replacing the storage file failed"},
      {kCryptoFailure, "crypto failure", "the system's cryptography refused an operation"},
  };
  return codes;
}

// Returns a pointer into the static table; the caller must not free it, and must check for null
// before using it.
const VaultCodeName* NumberNames::FindVaultCode(uint32_t code) {
  for (const VaultCodeName& row : VaultCodes()) {
    if (row.code == code) return &row;
  }
  return nullptr;
}

// Both names must match exactly, case included, because an argument name alone is ambiguous:
// "format" appears under export-entries and import-entries with different texts. The first
// matching row wins.
std::string_view NumberNames::ArgumentMeaningOf(std::string_view command,
                                                std::string_view argument) {
  static const ArgumentMeaning meanings[] = {
      {"create-storage", "create-value",
       "the key-derivation (PBKDF2) iteration count of the new vault: 0 takes the vault "
       "library's default, 1000 to 10000000 are taken as given (a larger count opens more "
       "slowly), anything else is refused (status 12, bad argument)"},
      {"generate-random-password", "length", "the number of characters, 1 to 1024"},
      {"generate-random-password", "flag1", "true: lower-case letters a-z"},
      {"generate-random-password", "flag2", "true: upper-case letters A-Z"},
      {"generate-random-password", "flag3", "true: digits 0-9"},
      {"generate-random-password", "flag4",
       "true: symbols (the 32 printable ASCII symbols); at least one flag must be true"},
      {"export-entries", "format", "0 JSON, 1 CSV"},
      {"export-entries", "options", "not used: 0"},
      {"export-entries", "target", "an absolute path, e.g. 'C:\\temp\\entries.qnv'"},
      {"import-entries", "format", "0 JSON, 1 CSV (a protected export is read either way)"},
      {"import-entries", "options", "not used: 0"},
      {"import-entries", "source", "an absolute path, e.g. 'C:\\temp\\entries.qnv'"},
      {"get-sync-code", "task-id",
       "a number of your choosing; the completion message names it"},
      {"enter-sync-code", "task-id",
       "a number of your choosing; the completion message names it"},
      {"terminate-task", "task-id", "the task id of a pending get-sync-code or enter-sync-code"},
  };
  for (const ArgumentMeaning& row : meanings) {
    if (row.command == command && row.argument == argument) return row.meaning;
  }
  return {};
}

// Status 0 is left out of the lists, as IsAnswer accepts it before looking here. Statuses the API
// defines itself are given by their constants, those that stem from a vault code through Status.
// The numbers in each meaning are typed by hand, so a change to a list or to the translation needs
// the same change in its text.
const std::vector<AnswerStatuses>& NumberNames::Answers() {
  static const std::vector<AnswerStatuses> answers = {
      {"is-locked", {QnVarnApiError_StorageOpen, QnVarnApiError_StorageNotOpen},
       "7 a storage is open, 8 none is"},
      {"is-valid-storage", {Status(kDamagedFile), Status(kNotFound)},
       "0 a valid storage file, 11 a file that is not one, 13 no file"},
      {"is-valid-password", {Status(kWrongPassword)}, "0 the master password, 10 not it"},
      {"is-sync-enabled", {QnVarnApiError_NotAvailable}, "0 enabled, 4 not enabled"},
      {"is-storage-joinable", {QnVarnApiError_AccessDenied, QnVarnApiError_StorageNotOpen},
       "0 joinable with that token, 6 not with that token, 8 no storage open"},
      {"get-sync-code", {QnVarnApiError_Pending}, "9 accepted, the completion follows"},
      {"enter-sync-code", {QnVarnApiError_Pending}, "9 accepted, the completion follows"},
  };
  return answers;
}

// For is-locked, 8 is an answer and 10 is not; for a command without a row only 0 is, so its other
// statuses count as failures.
bool NumberNames::IsAnswer(std::string_view command, uint32_t status) {
  if (status == QnVarnApiError_Success) return true;
  for (const AnswerStatuses& row : Answers()) {
    if (row.command == command) {
      // The first row for the command decides, so a command's statuses must all stand in one row;
      // a second row would never be read.
      return std::find(row.statuses.begin(), row.statuses.end(), status) != row.statuses.end();
    }
  }
  return false;
}
