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
#include "tools/varnctl/storage_locator.h"
#include "tools/varnctl/varnctl_client.h"
#include "tools/varnctl/varnctl_exit_codes.h"

#include <nlohmann/json.hpp>

namespace {

using Qn::Varn::BrowserRegistrationState;
using Qn::Varn::ManifestTarget;
using Qn::Varn::RegistrationScope;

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

constexpr wchar_t kRewrite[] = L"`varnctl register-product` rewrites it";
// The plug-in's own check on opening a storage looks at Firefox's key alone: it writes
// all three when that one is missing or names the old manifest.
constexpr wchar_t kCheckedBrowser[] = L"Firefox";

}  // namespace

VarnctlStatus::VarnctlStatus(std::wstring namespaceName, std::wstring targetChannel, bool json)
    : namespace_(std::move(namespaceName)), targetChannel_(std::move(targetChannel)), json_(json) {}

int VarnctlStatus::Run() {
  Item(L"namespace", namespace_);
  const Qn::Varn::RegistrationStatus status =
      Qn::Varn::NativeMessagingRegistrationHandler::QueryRegistrations(namespace_);
  ReportInstallPath(status);
  for (const BrowserRegistrationState& state : status.browsers) ReportBrowser(state);
  ReportChannel();
  ReportStorageFile();
  ReportLogFile();

  std::wstring verdict = L"ok";
  if (!problems_.empty()) {
    verdict = L"problem: " + problems_.front();
    if (problems_.size() > 1) verdict += L" (and " + Number(problems_.size() - 1) + L" more)";
  }
  std::string output;
  if (json_) {
    nlohmann::ordered_json report;
    for (const auto& [label, text] : items_) report[Qn::Utf16ToUtf8(label)] = Qn::Utf16ToUtf8(text);
    report["problems"] = nlohmann::ordered_json::array();
    for (const std::wstring& problem : problems_) report["problems"].push_back(Qn::Utf16ToUtf8(problem));
    report["ok"] = problems_.empty();
    output = report.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  } else {
    for (const auto& [label, text] : items_) output += Qn::Utf16ToUtf8(label + L": " + text) + "\n";
    output += Qn::Utf16ToUtf8(verdict) + "\n";
  }
  std::fwrite(output.data(), 1, output.size(), stdout);
  std::fflush(stdout);
  return problems_.empty() ? VarnctlExit::kOk : VarnctlExit::kStatusProblem;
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

void VarnctlStatus::ReportBrowser(const BrowserRegistrationState& state) {
  const std::wstring& name = state.browserName;
  const bool checkedOnOpen = name == kCheckedBrowser;
  if (state.target == ManifestTarget::kMissing) {
    Item(name, L"missing (no key HKCU\\" + state.keyPath + L")");
    Problem(name + (checkedOnOpen ? L" has no native-messaging registration (opening a storage "
                                    L"or `varnctl register-product` writes it)"
                                  : L" has no native-messaging registration (`varnctl "
                                    L"register-product` writes it; opening a storage writes it "
                                    L"only when Firefox's is missing too)"));
    return;
  }
  const std::wstring scope = ScopeText(state.scope);
  if (state.target == ManifestTarget::kUnreadable) {
    Item(name, L"unreadable default value (error " + Number(state.readError) + L"), " + scope);
    Problem(name + L"'s registration key HKCU\\" + state.keyPath +
            L" has no readable default value (error " + Number(state.readError) + L"); " + kRewrite);
    return;
  }
  const bool present = Qn::FileExists(state.manifestPath);
  Item(name, TargetText(state.target) + L", " + scope + L": " + state.manifestPath +
                 (present ? L" (file present)" : L" (file missing)"));
  switch (state.target) {
    case ManifestTarget::kOtherProduct:
      // The plug-in never takes a registration over by itself: it is the user's choice.
      Problem(name + L"'s registration belongs to another product: " + state.manifestPath +
              L"; it is left alone (opening a storage keeps it and answers 21); to take it "
              L"over for this installation, run `varnctl register-product`");
      return;
    case ManifestTarget::kOldManifest:
      Problem(name + (checkedOnOpen ? L"'s registration names the old manifest (opening a "
                                      L"storage or `varnctl register-product` rewrites it)"
                                    : L"'s registration names the old manifest (`varnctl "
                                      L"register-product` rewrites it)"));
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

std::wstring VarnctlStatus::ManifestProblem(const BrowserRegistrationState& state) const {
  const std::wstring folder = FolderOf(state.manifestPath);
  const bool folderGone = folder.empty() || !FolderExists(folder);
  std::wstring text = state.browserName + L"'s manifest file does not exist: " +
                      state.manifestPath + L" (its folder " +
                      (folderGone ? folder + L" does not exist either" : L"exists") + L"); ";
  if (state.target != ManifestTarget::kCurrentManifest) {
    // The key names some other file: pointing it at this installation's own manifest fixes it.
    return text + L"`varnctl register-product` points it at this installation's manifest";
  }
  // This installation's own manifest: a file of the installation, which registering does
  // not write (it writes only the keys that name the manifests).
  if (folderGone) {
    return text + L"the installation folder moved or was removed: reinstall the product, or "
                  L"run the registration script in the folder it lies in now";
  }
  return text + L"the file belongs to the installation, and registering writes only the key: "
                L"reinstall the product, or put its " +
         state.manifestPath.substr(folder.size() + 1) + L" back into " + folder;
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

void VarnctlStatus::ReportStorageFile() {
  const StorageLocation location = StorageLocator::Find(namespace_);
  if (location.path.empty()) {
    Item(L"storage file", location.reason);
    Problem(L"the storage file's place is " + location.reason);
    return;
  }
  // No file yet is a new installation, not a fault: the first create-storage makes it.
  Item(L"storage file", location.path + (location.exists ? L" (present)"
                                                         : L" (none yet: create-storage makes it)"));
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
  items_.emplace_back(label, text);
}

// Only stores the text; Run prints the first one after all reports are done, so the verdict is the
// last line.
void VarnctlStatus::Problem(const std::wstring& text) { problems_.push_back(text); }

int RunVarnctlStatus(const std::wstring& namespaceName, const std::wstring& targetChannel,
                     bool json) {
  return VarnctlStatus(namespaceName, targetChannel, json).Run();
}
