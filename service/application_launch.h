// Starting the product's desktop application. Its executable is the string value
// "OpenCommand" of the namespace's product key (HKLM, 32-bit view): the path only,
// without quotes or arguments. The application is started detached and never waited
// for; which application to run is told by its launch arguments.
#pragma once

#include <string>
#include <utility>

namespace Qn::Varn {

// (executable path, argument text): "--run_dotnet_app <name>", followed by
// " --dotnet_app_params <Base64 of the UTF-8 parameters>" when there are parameters; no
// arguments at all for an empty name. Both empty when the registry value cannot be read.
std::pair<std::wstring, std::wstring> GetApplicationCommand(const std::wstring& namespaceName,
                                                            const std::wstring& applicationName,
                                                            const std::wstring& parameters);

// True when a process was started (its handle is closed at once).
[[nodiscard]]
bool RunApplication(const std::wstring& namespaceName, const std::wstring& applicationName,
                    const std::wstring& parameters);

}  // namespace Qn::Varn
