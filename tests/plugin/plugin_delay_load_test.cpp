// Start-up loading as VarnApiPlugin runs it: the first library that cannot be loaded
// ends PluginInitialize with 1 and the later ones are not tried.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path_helpers.h"
#include "plugin/varn_api_plugin.h"
#include "tests/support/log_capture.h"
#include "tests/support/scoped_test_key.h"

namespace {

std::wstring g_namespace;

const wchar_t* __stdcall GetNamespace(void*) { return g_namespace.c_str(); }
void __stdcall FreeString(const wchar_t*) {}

TEST(PluginDelayLoad, MissingIpcLibraryFailsInitializeAndNothingElseIsLoaded) {
  g_namespace = UniqueName(L"varn_plugin_no_ipc");
  ScopedTestKey cleanup(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillon\\RB\\" + g_namespace);
  // The vault and settings libraries would be found; the IPC library is registered
  // nowhere and is not in the system folder.
  ScopedRegistryValue vault(HKEY_LOCAL_MACHINE, Qn::DelayLoadKeyPath(g_namespace),
                            L"qn_varnlib_32.dll", Qn::JoinPath(ExeDirectory(), L"qn_varnlib_32.dll"));
  ScopedRegistryValue settings(HKEY_LOCAL_MACHINE, Qn::DelayLoadKeyPath(g_namespace),
                               L"qn_orb_velda_32.dll",
                               Qn::JoinPath(ExeDirectory(), L"qn_orb_velda_32.dll"));
  ASSERT_FALSE(Qn::FileExists(Qn::JoinPath(Qn::GetSystemDirectory(), L"qn_orb_ipc_32.dll")));

  TestSupport::LogCapture log(g_namespace);
  QnDockelHostCallbacks host{};
  host.getNamespace = &GetNamespace;
  host.freeString = &FreeString;
  VarnApiPlugin plugin;
  plugin.RefreshHostData(&host);
  EXPECT_EQ(plugin.PluginInitialize(), QnDockelPluginApiError_Failure);
  EXPECT_EQ(GetModuleHandleW(L"qn_orb_ipc_32.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"qn_varnlib_32.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"qn_orb_velda_32.dll"), nullptr);
  // One error line, for the first library only.
  EXPECT_EQ(log.Lines(), std::vector<std::string>{
                             "*E: VarnApiPlugin::DelayLoad: Failed to load 'qn_orb_ipc_32.dll': 1"});
}

}  // namespace
