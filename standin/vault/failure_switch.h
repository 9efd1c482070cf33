// FailureSwitch: makes a named function of the vault stand-in answer a chosen code, set
// from outside the process while it runs. The switch is the registry key
// HKEY_CURRENT_USER "Software\Quillon\VarnlibStandin\FailureSwitch", or another key below
// HKEY_CURRENT_USER set in-process with SetKey (the test seam of test_seams.h, so each
// test can use a key of its own; nothing is read from the environment). A REG_DWORD
// value named after the function (e.g. "QnVarn_GetEntry") holds the code; 0, a missing
// value or one of another type leaves the function working. The key in force is taken
// at each call; the values are kept and read again once the registry reports a change
// at or above the key (a notification consumed at the start of each call) or the key
// set is another, so a switch or key set while the process runs takes effect at the
// next call without a registry read per call.
// A REG_SZ value instead makes a function that answers a text answer 0 with that text
// (ForcedText; only where an export asks for it). Safe for concurrent use.
#pragma once

#include <string>

#include "product/qn_varnlib_32.h"

namespace VaultStandin {

class FailureSwitch {
 public:
  static constexpr wchar_t kDefaultKey[] = L"Software\\Quillon\\VarnlibStandin\\FailureSwitch";
  // The switch that stops a storage write after the new file was flushed beside the old
  // one and before it replaces it, as if the process had died there.
  static constexpr wchar_t kReplaceStorageFile[] = L"ReplaceStorageFile";

  // Makes `keyBelowHKCU` the switch key from the next call on; null or empty sets
  // kDefaultKey again. Any thread; may throw std::bad_alloc (the key in force is then
  // unchanged).
  static void SetKey(const wchar_t* keyBelowHKCU);

  // The code set for `name`, or 0 when the function should work.
  static QnVarnResult Check(const wchar_t* name);
  // True, with `text` (UTF-8), when a REG_SZ value is set for `name`. Asked after the
  // call's Check, which brought the switch up to date.
  static bool ForcedText(const wchar_t* name, std::string& text);
};

}  // namespace VaultStandin
