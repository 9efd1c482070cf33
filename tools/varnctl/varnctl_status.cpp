/*
 * Examines one namespace's installation and prints what it finds line by line, followed by a
 * verdict. Run queries the registrations once and lets the Report methods print facts through Item
 * and collect faults through Problem; problems_ alone decides the verdict and the exit code.
 * ReportInstallPath must come before ReportChannel, because it sets installPathMissing_, which
 * changes how a refused probe is explained.
 */
#include "tools/varnctl/varnctl_status.h"

#include <windows.h>

#include <cstdio>
#include <utility>

#include "logging/file_context_base.h"
#include "platform/encoding.h"
#include "platform/path_helpers.h"
#include "platform/product_registry.h"
#include "product/qn_orb_ipc_32.h"
#include "service/varn_api_error.h"
#include "tools/varnctl/varnctl_client.h"

namespace {

using Qn::Varn::BrowserRegistrationState;
using Qn::Varn::ManifestTarget;
using Qn::Varn::RegistrationScope;

constexpr int kExitHealthy = 0;
constexpr int kExitProblem = 3;

// No request has this id: the plug-in answers it 3 without running anything.
constexpr uint32_t kProbeRequest = 0;
constexpr uint32_t kProbeTimeoutMs = 5000;

// The names the plug-in opens its log with.
constexpr wchar_t kLogProduct[] = L"TARN";
constexpr wchar_t kLogComponent[] = L"VarnApiPlugin";
constexpr uint32_t kLogFlags = 0;

std::wstring Number(uint32_t value) { return std::to_wstring(value); }
std::wstring Number(Qn::RegistryError error) { return Number(static_cast<uint32_t>(error)); }

std::wstring ScopeText(RegistrationScope scope) {
  return scope == RegistrationScope::kMachineWide ? L"machine-wide key of an earlier installation"
                                                  : L"per-user key";
}

// ReportBrowser deals with kMissing and kUnreadable before it calls this, so their empty text is
// not printed. They are listed, with no default, so that a compiler warning can point out a newly
// added target.
std::wstring TargetText(ManifestTarget target) {
  switch (target) {
    case ManifestTarget::kCurrentManifest: return L"this product's manifest";
    case ManifestTarget::kOldManifest: return L"this product's old manifest";
    case ManifestTarget::kOtherManifest: return L"another manifest in the installation folder";
    case ManifestTarget::kOtherProduct: return L"another product's";
    case ManifestTarget::kInstallPathUnknown: return L"cannot be judged without the installation path";
    case ManifestTarget::kMissing:
    case ManifestTarget::kUnreadable: break;
  }
  return L"";
}

// The folder part of a file path (up to its last backslash), or empty.
std::wstring FolderOf(const std::wstring& path) {
  // Accepts both kinds of slash: "C:\app\host.json" gives "C:\app", and a bare "host.json" gives
  // an empty string, which ManifestProblem treats as a folder that does not exist.
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

bool FolderExists(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  // The failure value has all bits set, so the directory bit alone would make a missing path look
  // like a folder.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

constexpr wchar_t kRewrite[] = L"`varnctl register-product` (or opening a storage) rewrites it";

}  // namespace

VarnctlStatus::VarnctlStatus(std::wstring namespaceName, std::wstring targetChannel)
    : namespace_(std::move(namespaceName)), targetChannel_(std::move(targetChannel)) {}

int VarnctlStatus::Run() {
  Item(L"namespace", namespace_);
  const Qn::Varn::RegistrationStatus status =
      Qn::Varn::NativeMessagingRegistrationHandler::QueryRegistrations(namespace_);
  ReportInstallPath(status);
  for (const BrowserRegistrationState& state : status.browsers) ReportBrowser(state);
  ReportChannel();
  ReportLogFile();

  std::wstring verdict = L"ok";
  if (!problems_.empty()) {
    // Shows only the first problem in the order of the reports and counts the rest: three problems
    // end in "(and 2 more)".
    verdict = L"problem: " + problems_.front();
    if (problems_.size() > 1) verdict += L" (and " + Number(problems_.size() - 1) + L" more)";
  }
  const std::string line = Qn::Utf16ToUtf8(verdict) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
  return problems_.empty() ? kExitHealthy : kExitProblem;
}

void VarnctlStatus::ReportInstallPath(const Qn::Varn::RegistrationStatus& status) {
  if (!status.installPath.empty()) {
    Item(L"install path", status.installPath);
    return;
  }
  const std::wstring key = L"HKLM\\" + Qn::ProductKeyPathOrRoot(namespace_) + L" (32-bit view)";
  const std::wstring where = L"\"InstallPath\" of " + key;
  Item(L"install path", L"unreadable (error " + Number(status.installPathError) + L"): " + where);
  if (status.installPathError == Qn::RegistryError::kNotFound) {
    // The plug-in admits a client by its folder: without the value it admits none.
    installPathMissing_ = true;
    Problem(L"the plug-in refuses every client: no InstallPath under " + key +
            L"; reinstall the product, or set InstallPath to its installation folder");
    return;
  }
  // Other read errors leave installPathMissing_ false, so a refused probe is then explained by the
  // location of this varnctl instead.
  Problem(L"the installation path cannot be read (error " + Number(status.installPathError) +
          L"): " + where + L"; it must be a text value naming the installation folder");
}

// Adds at most one problem per browser: each case that records one returns or is the last step.
// Missing and unreadable registrations are handled first, before manifestPath is used.
void VarnctlStatus::ReportBrowser(const BrowserRegistrationState& state) {
  const std::wstring& name = state.browserName;
  if (state.target == ManifestTarget::kMissing) {
    Item(name, L"missing (no key HKCU\\" + state.keyPath + L")");
    Problem(name + L" has no native-messaging registration (opening a storage or "
                   L"`varnctl register-product` writes it)");
    return;
  }
  const std::wstring scope = ScopeText(state.scope);
  if (state.target == ManifestTarget::kUnreadable) {
    Item(name, L"unreadable default value (error " + Number(state.readError) + L"), " + scope);
    Problem(name + L"'s registration key HKCU\\" + state.keyPath +
            L" has no readable default value (error " + Number(state.readError) + L"); " + kRewrite);
    return;
  }
  // The file's presence is printed for every target that gets this far, but a registration of
  // another product or of the old manifest is reported as such, whether or not its file exists.
  const bool present = Qn::FileExists(state.manifestPath);
  Item(name, TargetText(state.target) + L", " + scope + L": " + state.manifestPath +
                 (present ? L" (file present)" : L" (file missing)"));
  switch (state.target) {
    case ManifestTarget::kOtherProduct:
      Problem(name + L"'s registration points to another product: " + state.manifestPath +
              L"; " + kRewrite + L" for this installation");
      return;
    case ManifestTarget::kOldManifest:
      Problem(name + L"'s registration names the old manifest (opening a storage or "
                     L"`varnctl register-product` rewrites it)");
      return;
    default:
      break;
  }
  // Without the installation path the registration is not judged; that problem is
  // reported once, for the path.
  if (!present && state.target != ManifestTarget::kInstallPathUnknown) {
    Problem(ManifestProblem(state));
  }
}

// Looks at the folder to tell a moved or removed installation from a single deleted file. It
// expects a manifest already found to be missing and does not check that again.
std::wstring VarnctlStatus::ManifestProblem(const BrowserRegistrationState& state) const {
  const std::wstring folder = FolderOf(state.manifestPath);
  const std::wstring why =
      folder.empty() || !FolderExists(folder)
          ? L"its folder " + folder + L" does not exist either: the installation moved or was removed"
          : L"its folder exists, the file was deleted";
  return state.browserName + L"'s manifest file does not exist: " + state.manifestPath + L" (" +
         why + L"); " + kRewrite;
}

void VarnctlStatus::ReportChannel() {
  const VarnctlClient client(namespace_, targetChannel_);
  uint32_t status = 0;
  std::string response;
  // Sends an empty body, since only the fact of an answer matters. The wait is bounded at five
  // seconds, so a silent host cannot hang the report.
  const uint32_t result = client.Request(kProbeRequest, {}, kProbeTimeoutMs, status, response);
  // Reads the name from the client, because targetChannel_ may be empty when the default channel
  // is meant. The reference is valid only as long as client lives.
  const std::wstring& channel = client.targetChannel();
  if (result != QnIPC_Ok) {
    Item(L"channel", channel + L" does not answer (error " + Number(result) + L")");
    Problem(L"the plug-in could not be reached on channel " + channel + L" of namespace \"" +
            namespace_ + L"\" (error " + Number(result) +
            L"): start the host in that namespace, or give the --namespace and --channel "
            L"of the running one");
    return;
  }
  // Records no problem, because ReportInstallPath has already added one for the same cause and the
  // verdict would count it twice.
  if (status == QnVarnApiError_AccessDenied && installPathMissing_) {
    Item(L"channel", channel + L" answers, but refuses every client (status " + Number(status) +
                         L"): no InstallPath, see above");
    return;
  }
  // Printed as a fact only, so this refusal alone leaves the verdict at ok.
  if (status == QnVarnApiError_AccessDenied) {
    // The browsers' host lies in the installation folder; only this copy is refused.
    Item(L"channel", channel + L" answers, but refuses this varnctl (status " + Number(status) +
                         L"): run a copy from the installation folder");
    return;
  }
  // Any other status counts as healthy, a non-zero one included, since the probe's id is expected
  // to be rejected.
  Item(L"channel", channel + L" answers");
}

// A log that is missing or has no known folder is not a problem, so nothing here affects the exit
// code.
void VarnctlStatus::ReportLogFile() {
  const std::wstring path =
      QnOrbLogging::GetLogFilePath(namespace_.c_str(), kLogProduct, kLogComponent, kLogFlags);
  if (path.empty()) {
    Item(L"log file", L"unknown (no log root folder)");
    return;
  }
  Item(L"log file", path + (Qn::FileExists(path) ? L"" : L" (not written yet)"));
}

void VarnctlStatus::Item(const std::wstring& label, const std::wstring& text) {
  const std::string line = Qn::Utf16ToUtf8(label + L": " + text) + "\n";
  std::fwrite(line.data(), 1, line.size(), stdout);
}

// Only stores the text; Run prints the first one after all reports are done, so the verdict is the
// last line.
void VarnctlStatus::Problem(const std::wstring& text) { problems_.push_back(text); }

int RunVarnctlStatus(const std::wstring& namespaceName, const std::wstring& targetChannel) {
  return VarnctlStatus(namespaceName, targetChannel).Run();
}
