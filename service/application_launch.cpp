/*
 * Builds the command for the product's desktop application from the registry and launches it.
 * RunApplication takes the executable and argument text from GetApplicationCommand and reports
 * only whether a process started, not whether the application then did its work.
 */
#include "service/application_launch.h"

#include <windows.h>

#include "platform/encoding.h"
#include "platform/process.h"
#include "platform/product_registry.h"

namespace Qn::Varn {

std::pair<std::wstring, std::wstring> GetApplicationCommand(const std::wstring& namespaceName,
                                                            const std::wstring& applicationName,
                                                            const std::wstring& parameters) {
  std::wstring executable;
  if (ReadProductString(ProductKeyPath(namespaceName), L"OpenCommand", executable) !=
      RegistryError::kSuccess) {
    return {};
  }
  std::wstring arguments;
  if (!applicationName.empty()) {
    arguments = L"--run_dotnet_app " + applicationName;
    if (!parameters.empty()) {
      // Base64 has no spaces or quotes, so the parameters stay one argument whatever they contain.
      arguments += L" --dotnet_app_params " + Base64EncodeWide(parameters);
    }
  }
  return {executable, arguments};
}

bool RunApplication(const std::wstring& namespaceName, const std::wstring& applicationName,
                    const std::wstring& parameters) {
  auto [executable, arguments] = GetApplicationCommand(namespaceName, applicationName, parameters);
  // An unreadable or empty registry value ends here, before any process is created.
  if (executable.empty()) return false;
  const UniqueHandle process =
      StartProcess(executable, arguments.empty() ? std::nullopt : std::optional(arguments),
                   DETACHED_PROCESS, nullptr, nullptr, nullptr);
  return process.valid();
}

}  // namespace Qn::Varn
