// PluginHost: dockel_host.exe running the plug-in in a namespace of the test's own, as
// end-to-end tests need it. The namespace key (HKLM "SOFTWARE\Quillon\RB\<namespace>",
// 32-bit view) names build/bin as the installation folder and the stand-ins as the
// product libraries; it is removed again when the object goes. A storage left in the
// namespace's folder by an earlier run is removed when the object is made. The host is stopped
// through its stop event on Stop or destruction (and killed if it does not end). The
// stand-ins' stores of the namespace (account record, settings) go with the object too.
//
// The host runs the plug-in's test build (kTestPlugin): the shipped code with its test
// seams taken from the test's environment (test_seams_from_environment.h), so that hosts
// side by side keep to registration keys of their own. Clients started from build/bin
// (varnctl.exe) are inside the installation folder and so are admitted by the plug-in.
#pragma once

#include <string>

#include "tests/support/ipc_test_util.h"
#include "tests/support/scoped_test_key.h"

namespace TestSupport {

// The plug-in's test build in build/bin, for tests that run it in a host process.
inline constexpr wchar_t kTestPlugin[] = L"VarnApiPlugin_32_test.dll";

class PluginHost {
 public:
  // `plugin`: the DLL in build/bin the host runs; the shipped VarnApiPlugin_32.dll for a
  // test of what the browsers' real registration keys hold.
  explicit PluginHost(std::wstring namespaceName, std::wstring plugin = kTestPlugin);
  ~PluginHost();
  PluginHost(const PluginHost&) = delete;
  PluginHost& operator=(const PluginHost&) = delete;

  const std::wstring& Namespace() const { return namespace_; }
  const ScopedTestKey& NamespaceKey() const { return namespaceKey_; }
  // The namespace's account record and settings, for tests to write.
  const ScopedStandinStores& StandinStores() const { return standinStores_; }

  // Starts the host with `extraArguments` and waits until the plug-in answers a request
  // (at most `timeoutMs`). False when it did not start or never answered.
  bool Start(const std::wstring& extraArguments = L"", DWORD timeoutMs = 30000);
  // Sets the host's stop event and returns its exit code, -1 when it did not end in
  // `timeoutMs`.
  int Stop(DWORD timeoutMs = 30000);
  // The exit code once the host ended by itself within `timeoutMs`, else -1.
  int WaitExit(DWORD timeoutMs);
  bool Running() const;
  DWORD ProcessId() const { return process_.processId; }
  HANDLE Process() const { return process_.process.get(); }

  // "<build/bin>\varnctl.exe" --namespace <namespace> (quoted), ready for arguments.
  std::wstring Varnctl() const;

 private:
  std::wstring namespace_;
  std::wstring plugin_;
  ScopedTestKey namespaceKey_;
  ScopedStandinStores standinStores_;
  IpcTest::Child process_;
};

}  // namespace TestSupport
