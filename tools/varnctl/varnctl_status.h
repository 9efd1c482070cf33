// VarnctlStatus: `varnctl status`, the answer to "why can the browser extension not reach
// the vault?" for one namespace. It reads and changes nothing:
//   - the installation path ("InstallPath" of HKLM "SOFTWARE\Quillon\RB\<namespace>\Ambrel",
//     32-bit view);
//   - each browser's native-messaging registration as the browser registration itself
//     judges it (NativeMessagingRegistrationHandler::QueryRegistrations), and whether
//     the manifest file it names exists;
//   - whether the plug-in answers on its channel (one request with an id that no handler
//     serves: answered 3, with no effect and no log line);
//   - the storage file, where the plug-in computes it (StorageLocator), and whether it is
//     there; a place that cannot be computed (no profile id for "default") is wrong, a
//     file not made yet is not;
//   - where the plug-in's log file is, as the logging library places it for a process of
//     varnctl's own kind (the host may run as another kind and log elsewhere).
//
// Output: one "label: text" line per item, then "ok", or one "problem: ..." line that
// names the first thing found wrong, what to do about it, and how many more there are;
// with `json`, one object of the items, "problems" and "ok". Every problem names what it
// is about (the registry value, the manifest file, the namespace and channel tried), and
// its advice is one that fixes it: a missing manifest file belongs to the installation,
// another product's registration is left alone unless the user takes it over. Output is
// UTF-8.
// Exit codes: 0 nothing wrong; 3 something wrong; 1 wrong usage.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "browser/native_messaging_registration_handler.h"

class VarnctlStatus {
 public:
  VarnctlStatus(std::wstring namespaceName, std::wstring targetChannel, bool json);

  // Gathers everything, prints the report to standard output and returns the exit code.
  int Run();

 private:
  void ReportInstallPath(const Qn::Varn::RegistrationStatus& status);
  std::wstring ManifestProblem(const Qn::Varn::BrowserRegistrationState& state) const;
  void ReportBrowser(const Qn::Varn::BrowserRegistrationState& state);
  void ReportChannel();
  void ReportStorageFile();
  void ReportLogFile();

  void Item(const std::wstring& label, const std::wstring& text);
  void Problem(const std::wstring& text);

  std::wstring namespace_;
  std::wstring targetChannel_;
  bool json_;
  std::vector<std::pair<std::wstring, std::wstring>> items_;  // in the order of the report
  std::vector<std::wstring> problems_;
  bool installPathMissing_ = false;
};

// `varnctl status`; the exit code.
int RunVarnctlStatus(const std::wstring& namespaceName, const std::wstring& targetChannel,
                     bool json);
