// NumberNames: the one table of what the numbers varnctl shows and takes mean, where the
// request table and the status enumeration give only a number:
//   - the vault library's result codes, as the stand-in (standin/vault) answers them:
//     "wrong password" for code 3, which the plug-in translates to status 10;
//   - the numbers and flags of a command's arguments that the request table names only
//     by position (create-storage's create-value, generate-random-password's four flags);
//   - the statuses a request gives as an answer to its question rather than as a
//     failure (is-locked: 7 open, 8 not open), which --fail-on-status lets through.
// Fixed at build time; safe to read from any thread.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

struct VaultCodeName {
  uint32_t code;
  std::string_view name;     // short, lower case: "wrong password"
  std::string_view meaning;  // one line: when the stand-in answers it
};

struct ArgumentMeaning {
  std::string_view command;   // the shell command ("create-storage")
  std::string_view argument;  // the argument's name in the request table ("create-value")
  std::string_view meaning;   // one line
};

struct AnswerStatuses {
  std::string_view command;
  std::vector<uint32_t> statuses;  // besides 0
  std::string_view meaning;        // what each says, for help
};

class NumberNames {
 public:
  // The vault stand-in's codes, ascending.
  static const std::vector<VaultCodeName>& VaultCodes();
  // The row of `code`, or null for a code the stand-in never answers.
  static const VaultCodeName* FindVaultCode(uint32_t code);

  // What `argument` of `command` means, or empty when its name says it all.
  static std::string_view ArgumentMeaningOf(std::string_view command, std::string_view argument);

  // The requests whose non-zero answers include answers to their question, in the shell's
  // command names.
  static const std::vector<AnswerStatuses>& Answers();
  // True when `status` answers `command`'s question (0 always does).
  static bool IsAnswer(std::string_view command, uint32_t status);
};
