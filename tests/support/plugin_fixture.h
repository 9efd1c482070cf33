// PluginFixture: a VarnApiPlugin initialised in this test process for a namespace of
// the test's own, with its scheduler running on a thread of its own as the host's main
// thread would, and clients that talk to it over the real IPC path.
//
// The namespace key names build/bin as the installation folder (so this process is an
// admitted client); the product libraries are the stand-ins, imported directly. The
// storage file lies in the prefix's local application data under the namespace, and the
// namespace's folders and log are removed at the end. The plug-in logs down to level 5,
// read from a logging key of the test's own (TestSupport::RedirectedLoggingKey).
//
// Every storage open, create or migration checks the browsers' native-messaging
// registration (keys below the test process's own prefix): the fixture saves them, sets
// them to this product's registration for the namespace (so the check finds nothing to
// do) and puts the saved keys back at the end.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/encoding.h"
#include "platform/known_folder.h"
#include "plugin/varn_api_plugin.h"
#include "scheduler/func_task.h"
#include "service/ipc_channel.h"
#include "tests/support/browser_registration_keys.h"
#include "tests/support/ipc_test_util.h"
#include "tests/support/log_capture.h"
#include "tests/support/logging_test_support.h"
#include "tests/support/plugin_client.h"
#include "tests/support/registry_fixtures.h"
#include "tests/support/scoped_test_key.h"

// The plug-in with its launch replaced by a count, so that tests see a launch without a
// process being started (the real launch has tests of its own).
class TestPlugin : public VarnApiPlugin {
 public:
  void LaunchApplication() override {
    ++launches;
    if (launchForReal) VarnApiPlugin::LaunchApplication();
  }
  // Adds a session as a validated client would have it, without the round trip.
  using VarnApiPlugin::AddSessionForTest;
  using VarnApiPlugin::StopDelayForTest;
  QnVarnStorageHandle storageHandle() const { return storageHandleForTest(); }

  std::atomic<int> launches{0};
  bool launchForReal = false;
};

class PluginFixture : public testing::Test {
 protected:
  explicit PluginFixture(const wchar_t* tag = L"Plugin")
      : namespace_(UniqueName(tag)),
        namespaceKey_(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Quillon\\RB\\" + namespace_,
                      KEY_WOW64_32KEY),
        log_(namespace_) {
    namespaceKey_.SetString(L"Ambrel", L"InstallPath", ExeDirectory());
    TestSupport::WriteProductRegistration(ExeDirectory());
    callbacks_.hostContext = this;
    callbacks_.getNamespace = &HostNamespace;
    callbacks_.freeString = &HostFreeString;
  }

  ~PluginFixture() override {
    StopPlugin();
    LoggingTest::DeleteTree(Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) +
                            L"\\Quillon\\RB\\" + namespace_);
  }

  // Initialises the plug-in (a TestPlugin, or `plugin` when given) and runs its main
  // routine on a thread of its own.
  void StartPlugin(std::unique_ptr<TestPlugin> plugin = nullptr) {
    plugin_ = plugin ? std::move(plugin) : std::make_unique<TestPlugin>();
    plugin_->RefreshHostData(&callbacks_);
    ASSERT_EQ(plugin_->PluginInitialize(), QnDockelPluginApiError_Success);
    main_ = std::thread([this] { mainResult_ = plugin_->PluginMain(); });
    // Tests count log lines: the main routine's first one is written before they start.
    for (int i = 0; i < 500 && log_.LinesWith("PluginMain: Running").empty(); ++i) Sleep(10);
    // The start-up tasks (the endpoint handler's first refresh, which may log) were
    // queued before this one and have run when it runs.
    auto startupDone = std::make_shared<std::atomic<bool>>(false);
    plugin_->scheduler()->Schedule(
        std::make_unique<Qn::FuncTask>([startupDone] { *startupDone = true; }), 0, 0);
    for (int i = 0; i < 1000 && !*startupDone; ++i) Sleep(10);
  }

  // Stops, uninitialises and destroys the plug-in (as the host does).
  void StopPlugin() {
    if (!plugin_) return;
    plugin_->PluginStop();
    if (main_.joinable()) main_.join();
    plugin_->PluginUninitialize();
    plugin_.reset();
  }

  // True when the main routine returned within `timeoutMs` (an automatic stop).
  bool WaitForMainToReturn(DWORD timeoutMs) {
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (GetTickCount64() < deadline) {
      if (mainResult_ == 0) return true;
      Sleep(20);
    }
    return false;
  }

  std::unique_ptr<TestSupport::PluginClient> NewClient(const std::wstring& name,
                                                       bool serveNow = true) {
    return std::make_unique<TestSupport::PluginClient>(
        namespace_, Qn::Varn::Ipc::BuildChannelName(), name, serveNow);
  }

  std::wstring StoragePath() const { return Qn::Utf8ToUtf16(plugin_->storagePath()); }

  static const wchar_t* __stdcall HostNamespace(void* context) {
    return static_cast<PluginFixture*>(context)->namespace_.c_str();
  }
  static void __stdcall HostFreeString(const wchar_t*) {}

  std::wstring namespace_;
  ScopedTestKey namespaceKey_;
  // The account record (set by sync tests) and the settings of the namespace; the
  // plug-in's endpoint handler makes both stores.
  ScopedStandinStores standinStores_{namespace_};
  TestSupport::SavedBrowserKeys browserKeys_;
  // Debug lines (notifications sent) are part of what the tests check: level 5, set in a
  // logging key of the test's own that the plug-in in this process reads.
  TestSupport::RedirectedLoggingKey loggingKey_;
  ScopedRegistryValue logLevel_{HKEY_LOCAL_MACHINE, loggingKey_.path() + L"\\TARN\\VarnApiPlugin",
                                L"LogLevel", DWORD{5}, KEY_WOW64_64KEY};
  TestSupport::LogCapture log_;
  QnDockelHostCallbacks callbacks_ = {};
  std::unique_ptr<TestPlugin> plugin_;
  std::thread main_;
  std::atomic<int32_t> mainResult_{-1};
};
