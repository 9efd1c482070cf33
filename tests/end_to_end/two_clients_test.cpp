// End to end with real processes: dockel_host.exe runs the plug-in; one `varnctl shell`
// creates the storage, a second one joins it with the storage's join token, hears event
// 4 when the first locks it, and once both sessions have ended the plug-in stops by
// itself (no storage open: no delay) and the host exits.
//
// Creating the storage writes the browsers' registration keys, below this test's own
// prefix, which the host inherits: they are saved and put back.
#include <gtest/gtest.h>

#include <windows.h>

#include "platform/encoding.h"
#include "platform/known_folder.h"
#include "product/qn_varnlib_32.h"
#include "service/vault_text.h"
#include "tests/support/browser_registration_keys.h"
#include "tests/support/log_capture.h"
#include "tests/support/plugin_host.h"
#include "tests/support/shell_process.h"

namespace {

// The storage's join token, read from its file as a second program of the user could.
std::string JoinToken(const std::wstring& storagePath, const char* password) {
  QnVarnStorageHandle handle = 0;
  if (QnVarn_OpenStorage(Qn::Utf16ToUtf8(storagePath).c_str(), password, 0, &handle) != 0) {
    return {};
  }
  Qn::Varn::VaultSecretText token;
  std::string value;
  if (QnVarn_GetSecureSetting(handle, "EncryptionToken", token.put()) == 0) {
    value = std::string(token.view());
  }
  QnVarn_CloseStorage(handle);
  return value;
}

// The answer to the command sent last: the first "status" line after `from`.
std::string AnswerAfter(TestSupport::ShellProcess& shell, size_t from) {
  for (int i = 0; i < 300; ++i) {
    const std::vector<std::string> lines = shell.Lines();
    for (size_t j = from; j < lines.size(); ++j) {
      if (lines[j].rfind("status ", 0) == 0) return lines[j];
    }
    Sleep(50);
  }
  return "(no answer)";
}

std::string Command(TestSupport::ShellProcess& shell, const std::string& line) {
  const size_t from = shell.Lines().size();
  if (!shell.Send(line)) return "(not sent)";
  return AnswerAfter(shell, from);
}

TEST(TwoClients, SecondClientJoinsHearsTheLockAndThePluginStopsByItself) {
  TestSupport::SavedBrowserKeys browserKeys;
  TestSupport::PluginHost host(L"TwoClients_" + std::to_wstring(GetCurrentProcessId()));
  TestSupport::LogCapture log(host.Namespace());
  ASSERT_TRUE(host.Start(L"--run-seconds 300"));
  const std::wstring storage = Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) +
                               L"\\Quillon\\RB\\" + host.Namespace() + L"\\TARN\\storage.json";

  TestSupport::ShellProcess first(host.Varnctl() + L" shell --session first");
  ASSERT_NE(first.WaitForLine("session first"), -1);
  EXPECT_EQ(Command(first, "create-storage 1000 \"correct horse\""), "status 0");
  EXPECT_EQ(Command(first, "is-locked"), "status 7");
  const std::string token = JoinToken(storage, "correct horse");
  ASSERT_FALSE(token.empty());

  TestSupport::ShellProcess second(host.Varnctl() + L" shell --session second --join " +
                                   Qn::Utf8ToUtf16(token));
  ASSERT_NE(second.WaitForLine("session second"), -1);
  EXPECT_EQ(Command(second, "is-locked"), "status 7");
  EXPECT_EQ(Command(first, "close-storage"), "status 0");
  EXPECT_NE(second.WaitForLine("event 4 0"), -1);
  EXPECT_EQ(Command(second, "is-locked"), "status 8");
  // The closing client hears nothing of its own lock.
  EXPECT_EQ(first.WaitForLine("event 4 0", 0, 500), -1);

  EXPECT_EQ(first.Finish(), 0);
  EXPECT_TRUE(host.Running());  // the second session is still there
  EXPECT_EQ(second.Finish(), 0);
  EXPECT_EQ(host.WaitExit(30000), 0);
  EXPECT_EQ(log.LinesWith("I: VarnApiPlugin::PluginMain: Stopping").size(), 1u);

  DeleteFileW(storage.c_str());
  for (const wchar_t* folder : {L"\\TARN", L""}) {
    RemoveDirectoryW((Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) + L"\\Quillon\\RB\\" +
                      host.Namespace() + folder).c_str());
  }
}

}  // namespace
