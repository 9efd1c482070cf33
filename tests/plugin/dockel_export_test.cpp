// Drives the built DLL exactly as the host does: LoadLibrary, the export by its
// decorated name, the context record and the six entry points.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "plugin/dockel_plugin.h"
#include "tests/support/log_capture.h"

namespace {

using CreateContextFn = void*(__stdcall*)(void* buffer, uint32_t size);

// A host whose namespace can change between calls and which checks that every string
// it lends comes back, once, by the same pointer.
struct FakeHost {
  // The namespace lent by the next GetNamespace call. Tests change it between calls to see whether
  // the plug-in asks again.
  std::wstring next = L"alpha";
  // Copies lent out and not yet returned; empty once every string has come back.
  std::vector<wchar_t*> lent;
  int freedCorrectly = 0;
  // Counts pointers that are not on loan, which covers a second free of the same string.
  int freedWrongly = 0;

  static const wchar_t* __stdcall GetNamespace(void* context) {
    auto* host = static_cast<FakeHost*>(context);
    // Every call lends a new heap copy with its terminator, so the pointer identifies one
    // particular loan.
    wchar_t* copy = new wchar_t[host->next.size() + 1];
    std::wmemcpy(copy, host->next.c_str(), host->next.size() + 1);
    host->lent.push_back(copy);
    return copy;
  }
  // The callback receives no context, so the host is found through the static current. Strings are
  // matched by address: a copy with equal text counts as wrong.
  static void __stdcall FreeString(const wchar_t* text) {
    FakeHost* host = current;
    for (auto it = host->lent.begin(); it != host->lent.end(); ++it) {
      if (*it == text) {
        delete[] *it;
        host->lent.erase(it);
        ++host->freedCorrectly;
        // erase has invalidated the iterator, so the loop must not go on.
        return;
      }
    }
    ++host->freedWrongly;
  }

  // Makes this host the current one. It has to run before the plug-in returns a string, and only
  // one host can be in use at a time.
  QnDockelHostCallbacks Callbacks() {
    current = this;
    QnDockelHostCallbacks callbacks{};
    callbacks.hostWord0 = 0xBAD0;
    callbacks.hostContext = this;
    callbacks.getNamespace = &GetNamespace;
    callbacks.hostWord3 = 0xBAD3;
    callbacks.hostWord4 = 0xBAD4;
    callbacks.freeString = &FreeString;
    return callbacks;
  }
  static FakeHost* current;
};
FakeHost* FakeHost::current = nullptr;

class DockelExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = LoadLibraryW(L"VarnApiPlugin_32.dll");
    ASSERT_NE(module_, nullptr) << GetLastError();
    // The suffix @8 is the stdcall decoration for eight bytes of arguments: a 32-bit pointer and a
    // uint32_t.
    create_ = reinterpret_cast<CreateContextFn>(
        reinterpret_cast<void*>(GetProcAddress(module_, "_DockelPluginCreateContext@8")));
    ASSERT_NE(create_, nullptr);
  }
  void TearDown() override {
    // TearDown also runs after a failed assertion in SetUp, when the module may not have been
    // loaded.
    if (module_ != nullptr) FreeLibrary(module_);
  }
  // Each call yields a plug-in object that the test must release with destroy. EXPECT_EQ is used
  // because the ASSERT macros do not work in a function that returns a value.
  QnDockelPluginContext Create() {
    QnDockelPluginContext context{};
    EXPECT_EQ(create_(&context, sizeof(context)), &context);
    return context;
  }

  HMODULE module_ = nullptr;
  CreateContextFn create_ = nullptr;
};

TEST_F(DockelExportTest, CopiesAtMostTwentyEightBytesOfTheRecord) {
  const QnDockelPluginContext reference = Create();
  ASSERT_NE(reference.plugin, nullptr);
  uint32_t referenceWords[7];
  std::memcpy(referenceWords, &reference, sizeof(referenceWords));

  // Nothing, part of the record, exactly the record, and more than the record.
  for (uint32_t size : {0u, 8u, 28u, 100u}) {
    SCOPED_TRACE(size);
    std::vector<uint8_t> buffer(128, 0xCC);
    EXPECT_EQ(create_(buffer.data(), size), buffer.data());
    const uint32_t copied = std::min<uint32_t>(size, 28);
    // Everything past the copied part must keep its fill byte; with size 100 that is bytes 28 to
    // 127.
    for (uint32_t i = copied; i < buffer.size(); ++i) {
      ASSERT_EQ(buffer[i], 0xCC) << i;
    }
    uint32_t words[7];
    std::memcpy(words, buffer.data(), sizeof(words));
    // Word 0 is the object's address and differs per call, so it is only checked for being set.
    if (copied >= 4) {
      EXPECT_NE(words[0], 0u);
    }
    // The other words match between contexts. Size 8 compares word 1 only, size 28 compares words
    // 1 to 6.
    for (uint32_t w = 1; w * 4 < copied; ++w) {
      EXPECT_EQ(words[w], referenceWords[w]) << w;
    }
    // With fewer than 4 bytes the host never learns the object's address, so that one
    // object stays; with 8 the address is known and the reference's destroy frees it.
    if (copied >= 8) reference.destroy(reinterpret_cast<QnDockelPlugin*>(words[0]));
  }
  reference.destroy(reference.plugin);
}

TEST_F(DockelExportTest, InitializeAndNotifyRefreshTheNamespaceFromTheHost) {
  const QnDockelPluginContext context = Create();
  FakeHost host;
  const QnDockelHostCallbacks callbacks = host.Callbacks();
  TestSupport::LogCapture log(L"alpha");  // the plug-in opens its log for "alpha"

  context.initialize(context.plugin, &callbacks);
  EXPECT_EQ(context.plugin->namespaceName(), L"alpha");
  // The address itself is compared: the plug-in keeps the pointer and not a copy, so the record
  // must outlive its use.
  EXPECT_EQ(context.plugin->hostCallbacks(), &callbacks);

  host.next = L"beta";
  EXPECT_EQ(context.notify(context.plugin, &callbacks, 0), 0u);
  EXPECT_EQ(context.plugin->namespaceName(), L"beta");
  host.next = L"gamma";
  EXPECT_EQ(context.notify(context.plugin, &callbacks, 1), 0u);
  EXPECT_EQ(context.plugin->namespaceName(), L"gamma");

  // One loan for initialize and one for each notify.
  EXPECT_EQ(host.freedCorrectly, 3);
  EXPECT_EQ(host.freedWrongly, 0);
  EXPECT_TRUE(host.lent.empty());
  context.uninitialize(context.plugin, 0);
  context.destroy(context.plugin);
}

TEST_F(DockelExportTest, DestroyAcceptsNull) {
  const QnDockelPluginContext context = Create();
  context.destroy(nullptr);
  context.destroy(context.plugin);
}

TEST_F(DockelExportTest, WholeCycleWithMainOnItsOwnThread) {
  const QnDockelPluginContext context = Create();
  FakeHost host;
  host.next = L"default";
  const QnDockelHostCallbacks callbacks = host.Callbacks();
  ASSERT_EQ(context.initialize(context.plugin, &callbacks), 0u);

  // Starts at -1 so that 0 can only come from main having returned.
  int32_t mainResult = -1;
  std::thread mainThread([&] { mainResult = context.main(context.plugin, 0); });
  // Gives main time to get going, so that stop normally meets a running main.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  context.stop(context.plugin);
  // The join comes before mainResult is read and before the object is torn down, since main uses
  // both.
  mainThread.join();
  EXPECT_EQ(mainResult, 0);

  context.uninitialize(context.plugin, 0);
  context.destroy(context.plugin);
}

}  // namespace
