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
constexpr int kExitUsage = 1;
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

void PrintStatusUsage() {
  std::fputs(
      "usage: varnctl [--namespace NS] [--channel NAME] status\n"
      "Reports the installation path, each browser's native-messaging registration and\n"
      "whether its manifest file exists, whether the plug-in answers on its channel, and\n"
      "where its log file is; the last line is \"ok\" or \"problem: ...\".\n"
      "Exit 0: nothing wrong; 3: something wrong; 1: usage.\n",
      stdout);
}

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
  const std::wstring where =
      L"\"InstallPath\" of HKLM\\" + Qn::ProductKeyPathOrRoot(namespace_) + L" (32-bit view)";
  Item(L"install path", L"unreadable (error " + Number(status.installPathError) + L"): " + where);
  Problem(L"the installation path cannot be read: " + where);
}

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
    Problem(name + L"'s registration key has no readable default value");
    return;
  }
  const bool present = Qn::FileExists(state.manifestPath);
  Item(name, TargetText(state.target) + L", " + scope + L": " + state.manifestPath +
                 (present ? L" (file present)" : L" (file missing)"));
  switch (state.target) {
    case ManifestTarget::kOtherProduct:
      Problem(name + L"'s registration points to another product: " + state.manifestPath);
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
    Problem(name + L"'s manifest file does not exist: " + state.manifestPath);
  }
}

void VarnctlStatus::ReportChannel() {
  const VarnctlClient client(namespace_, targetChannel_);
  uint32_t status = 0;
  std::string response;
  const uint32_t result = client.Request(kProbeRequest, {}, kProbeTimeoutMs, status, response);
  const std::wstring& channel = client.targetChannel();
  if (result != QnIPC_Ok) {
    Item(L"channel", channel + L" does not answer (error " + Number(result) + L")");
    Problem(L"the plug-in does not answer on " + channel + L" (is the host running in namespace \"" +
            namespace_ + L"\"?)");
    return;
  }
  if (status == QnVarnApiError_AccessDenied) {
    // The browsers' host lies in the installation folder; only this copy is refused.
    Item(L"channel", channel + L" answers, but refuses this varnctl (status " + Number(status) +
                         L"): run a copy from the installation folder");
    return;
  }
  Item(L"channel", channel + L" answers");
}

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

void VarnctlStatus::Problem(const std::wstring& text) { problems_.push_back(text); }

int RunVarnctlStatus(const std::wstring& namespaceName, const std::wstring& targetChannel,
                     const std::vector<std::wstring>& args) {
  if (!args.empty()) {
    PrintStatusUsage();
    return args.size() == 1 && args[0] == L"--help" ? kExitHealthy : kExitUsage;
  }
  return VarnctlStatus(namespaceName, targetChannel).Run();
}
