// Qn::Varn::Ipc::Server against the stand-in library, with this test process as the
// client: admission by user and installation folder, body parsing, the handler call,
// the response, Start/Stop, and the IPC helpers BuildChannelName and SendToChannel.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <mutex>
#include <thread>
#include <vector>

#include "product/qn_orb_ipc_32.h"
#include "platform/product_registry.h"
#include "service/channel_transport.h"
#include "service/ipc_channel.h"
#include "service/ipc_server.h"
#include "standin/ipc/test_seams.h"
#include "tests/support/ipc_test_util.h"
#include "tests/support/log_capture.h"

namespace {

using Qn::Varn::Ipc::Server;

// MakeServer, Request and the handlerless server all use this one name, so what steers a request
// to a server here is the namespace alone.
constexpr wchar_t kChannel[] = L"QnVarnApi_Test";

// The handler receives sender and body by reference, so a record holds copies that a test can
// still read after the request has returned.
struct HandlerCall {
  QnVarnApiError_enum status;
  uint32_t id;
  std::wstring sender;
  nlohmann::json body;
};

class IpcServerTest : public testing::Test {
 protected:
  // ns_ is declared before installPath_ and log_, which are built from it, so it must stay ahead
  // of them. The install path starts as this exe's own folder, which makes the test process an
  // admitted client until a test changes it.
  IpcServerTest()
      : ns_(UniqueName(L"Server")), installPath_(ns_, ExeDirectory()), log_(ns_) {
    log_.Open();
  }

  // The handler captures the fixture, so a server must not outlive it. The tests keep their
  // servers in locals, which are destroyed before the fixture's members.
  std::unique_ptr<Server> MakeServer(const std::wstring& ns) {
    return std::make_unique<Server>(
        ns, kChannel,
        [this](QnVarnApiError_enum status, uint32_t id, const std::wstring& sender,
               const nlohmann::json& body, std::string& response) {
          // Pairs with the lock in LastCall. answer_ and response_ are read here too, and tests
          // set them only while no request is under way.
          std::lock_guard<std::mutex> lock(mutex_);
          calls_.push_back({status, id, sender, body});
          response = response_;
          // A status other than 0 is the server's own verdict and is echoed, so Request reports it
          // unchanged. answer_ counts only for accepted messages: with answer_ at 17, status 0
          // gives 17 while status 3 still gives 3.
          return status != 0 ? status : answer_;
        });
  }

  // The target's status, or 1000 + the library's result when it did not answer.
  uint32_t Request(const std::string& body, std::string* response = nullptr,
                   const std::wstring* ns = nullptr) {
    uint32_t status = 0;
    void* bytes = nullptr;
    uint32_t size = 0;
    const uint32_t result =
        QnIPC_Request((ns != nullptr ? *ns : ns_).c_str(), kChannel, L"ClientChannel", 4711,
                      body.data(), static_cast<uint32_t>(body.size()), 10000, &status, &bytes,
                      &size);
    // Without a response bytes is null, and the size is then forced to 0. The assign still runs,
    // so an older text in the caller's string is replaced by an empty one. The copy has to come
    // before the buffer is freed.
    if (response != nullptr) response->assign(static_cast<const char*>(bytes), bytes ? size : 0);
    QnIPC_FreeResponse(bytes);
    // The offset keeps the two sources apart: the statuses the tests expect from a server are all
    // far below 1000, so 1000 and more can only mean that the library call itself did not succeed.
    return result == QnIPC_Ok ? status : 1000 + result;
  }

  HandlerCall LastCall() {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_.empty() ? HandlerCall{QnVarnApiError_enum{999}, 0, L"", nullptr} : calls_.back();
  }

  std::wstring ns_;
  IpcTest::ScopedInstallPath installPath_;
  TestSupport::LogCapture log_;
  std::mutex mutex_;
  std::vector<HandlerCall> calls_;
  QnVarnApiError_enum answer_ = QnVarnApiError_Success;
  std::string response_;
};

TEST_F(IpcServerTest, EmptyBodyReachesTheHandlerWithStatus0AndNull) {
  auto server = MakeServer(ns_);
  ASSERT_TRUE(server->Start());
  // A value that differs from the status passed in tells the two directions apart: the handler
  // must see 0, and the client must get 17 back.
  answer_ = QnVarnApiError_enum{17};
  EXPECT_EQ(Request(""), 17u);
  const HandlerCall call = LastCall();
  EXPECT_EQ(call.status, 0u);
  EXPECT_EQ(call.id, 4711u);
  EXPECT_EQ(call.sender, L"ClientChannel");
  EXPECT_TRUE(call.body.is_null());
}

TEST_F(IpcServerTest, BodyIsParsedAsExactlyOneJsonValue) {
  auto server = MakeServer(ns_);
  ASSERT_TRUE(server->Start());
  struct Case {
    // A std::string with its length, not a C string, because some bodies hold a NUL. "{}\0 x"s is
    // 5 bytes long, and Request sends all 5.
    std::string body;
    uint32_t status;
    const char* parsed;  // compact form handed to the handler
  };
  using namespace std::string_literals;
  // Status 3 does not skip the handler: it is still called, with a null body, which dumps as
  // "null".
  const Case cases[] = {
      {"{} x", 3, "null"},
      // The parser alone would stop at a NUL and take the object.
      {"{}\0 x"s, 3, "null"},
      {"{\"1\":1}\0"s, 3, "null"},
      {"{\"1\":\"a\0\"}"s, 3, "null"},
      {"{}{}", 3, "null"},
      {"{\"1\":", 3, "null"},
      {"{\"1\":\"s\",\"2\":\"join-token-kept-secret", 3, "null"},
      {"{\"1\":\"s\",\"2\":\"{\\\"password\\\":\\\"hunter2\\\"}\" x}", 3, "null"},
      {"/* c */ {}", 3, "null"},
      {" \r\n{\"1\":\"a\"}\t ", 0, "{\"1\":\"a\"}"},
      {"[1,2]", 0, "[1,2]"},  // not checked for being an object here
      {"7", 0, "7"},
  };
  const std::string kParseFailure =
      ".W: Qn::Varn::Ipc::Server::ValidateMessage: Failed to parse request: ";
  for (const Case& c : cases) {
    // The log grows over all cases, so each case is measured against the count just before its
    // request.
    const size_t linesBefore = log_.Lines().size();
    EXPECT_EQ(Request(c.body), c.status) << c.body;
    const HandlerCall call = LastCall();
    EXPECT_EQ(call.status, c.status) << c.body;
    EXPECT_EQ(call.body.dump(), c.parsed) << c.body;
    // A parse failure logs one warning with the parser's text; a good body nothing.
    const std::vector<std::string> lines = log_.Lines();
    // Has to be an ASSERT: the checks below use lines.back(), which needs at least one line.
    ASSERT_EQ(lines.size(), linesBefore + (c.status == 3 ? 1 : 0)) << c.body;
    if (c.status == 3) {
      // rfind with position 0 can match only at the start, so this tests for a prefix. The next
      // check wants the line to be longer than that prefix, so the parser's text must follow it.
      EXPECT_EQ(lines.back().rfind(kParseFailure, 0), 0u) << lines.back();
      EXPECT_GT(lines.back().size(), kParseFailure.size()) << lines.back();
      // The line says what failed and where, never what the body held.
      EXPECT_EQ(lines.back().find("last read"), std::string::npos) << lines.back();
      // The JSON library's own messages quote the offending input after "last read", so passing
      // them on unchanged would put parts of the body in the log. These two words come from the
      // truncated and the nested-password bodies above.
      for (const char* secret : {"join-token", "hunter2"}) {
        EXPECT_EQ(lines.back().find(secret), std::string::npos) << lines.back();
      }
    }
  }
}

std::wstring Upper(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towupper(c); });
  return text;
}
std::wstring Lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(), [](wchar_t c) { return std::towlower(c); });
  return text;
}

// One server keeps running while the registry value changes under it, so each row also shows that
// the value in force at the request counts, not the one at Start.
TEST_F(IpcServerTest, AdmitsOnlyClientsInsideTheInstallFolder) {
  auto server = MakeServer(ns_);
  ASSERT_TRUE(server->Start());
  const std::wstring folder = ExeDirectory();
  struct Case {
    const char* name;
    std::wstring installPath;
    DWORD type;
    uint32_t status;
  };
  // For an exe in C:\X\bin, the name cut short is C:\X\bi: a prefix of the image path as text, but
  // no folder that contains it.
  const Case cases[] = {
      {"the folder", folder, REG_SZ, 0},
      {"with trailing backslash", folder + L"\\", REG_SZ, 0},
      {"upper case", Upper(folder), REG_SZ, 0},
      {"lower case", Lower(folder), REG_SZ, 0},
      {"expandable string", folder, REG_EXPAND_SZ, 0},
      {"parent folder", folder.substr(0, folder.find_last_of(L'\\')), REG_SZ, 0},
      // The image only shares a prefix with these: it lies in a sibling folder or is the
      // install path itself.
      {"folder name cut short", folder.substr(0, folder.size() - 1), REG_SZ, 6},
      {"the image path itself", ExePath(), REG_SZ, 6},
      {"a sub-folder", folder + L"\\sub", REG_SZ, 6},
      {"empty", L"", REG_SZ, 6},
  };
  for (const Case& c : cases) {
    installPath_.Set(c.installPath, c.type);
    EXPECT_EQ(Request("{\"1\":1}"), c.status) << c.name;
    const HandlerCall call = LastCall();
    EXPECT_EQ(call.status, c.status) << c.name;
    if (c.status != 0) {
      // The request carried valid JSON, yet a refused sender's body must not reach the handler.
      EXPECT_TRUE(call.body.is_null()) << c.name;
    }
  }
  // A refused sender is answered 6 without a log line.
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{});
}

// A client that runs as another user is refused before anything else is judged: its
// process is not looked at (no installation-path line even where there is none to read)
// and its body is not parsed (no parse line, 6 rather than 3). The next client of the
// current user is served again.
TEST_F(IpcServerTest, ClientOfAnotherUserIsRefusedBeforeItsProcessAndBody) {
  auto server = MakeServer(ns_);
  ASSERT_TRUE(server->Start());
  const std::wstring noKey = UniqueName(L"NoKey");
  auto unreadable = MakeServer(noKey);
  ASSERT_TRUE(unreadable->Start());
  struct Case {
    const char* name;
    const std::wstring* ns;
    std::string body;
  };
  const Case cases[] = {
      {"well-formed body", &ns_, "{\"1\":1}"},
      {"empty body", &ns_, ""},
      {"unparsable body", &ns_, "{} x"},
      {"installation path unreadable", &noKey, "{}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(QnIpcStandinReportClientsAsOtherUser(1));
    EXPECT_EQ(Request(c.body, nullptr, c.ns), 6u);
    const HandlerCall call = LastCall();
    EXPECT_EQ(call.status, 6u);
    EXPECT_TRUE(call.body.is_null());
    EXPECT_EQ(log_.Lines(), std::vector<std::string>{});
  }
  // The seam reported one message each time: the current user is admitted again.
  EXPECT_EQ(Request("{\"1\":1}"), 0u);
  EXPECT_EQ(LastCall().body.dump(), "{\"1\":1}");
}

// Tests the path rule alone, without server or registry. Matching text is not enough:
// C:\Product2\client.exe begins with the 10 characters of C:\Product, but a 2 follows where a
// backslash would have to be.
TEST(IpcAdmissionRule, InstallPathMustBeTheImagesFolderOrAnAncestor) {
  struct Case {
    const wchar_t* image;
    const wchar_t* install;
    bool inside;
  };
  const Case cases[] = {
      {L"C:\\Product\\client.exe", L"C:\\Product", true},
      {L"C:\\Product\\client.exe", L"C:\\Product\\", true},
      {L"C:\\PRODUCT\\bin\\client.exe", L"c:\\product", true},
      {L"C:\\Product2\\client.exe", L"C:\\Product", false},
      {L"C:\\Product.exe", L"C:\\Product", false},
      {L"C:\\Product", L"C:\\Product", false},
      {L"C:\\Pro", L"C:\\Product", false},
      {L"C:\\Product\\client.exe", L"", false},
      {L"", L"C:\\Product", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Qn::Varn::Ipc::IsInsideInstallFolder(c.image, c.install), c.inside)
        << testing::PrintToString(std::wstring(c.image)) << " in "
        << testing::PrintToString(std::wstring(c.install));
  }
}

TEST_F(IpcServerTest, InstallPathIsReadFromTheServersOwnNamespace) {
  // The key of ns_ admits this exe; a server of another namespace without a key of its
  // own refuses ("Failed to read installation path, error=1" at level 3).
  const std::wstring other = UniqueName(L"NoKey");
  auto server = MakeServer(other);
  ASSERT_TRUE(server->Start());
  EXPECT_EQ(Request("{}", nullptr, &other), 6u);
  EXPECT_EQ(log_.Lines(), std::vector<std::string>{".W: Qn::Varn::Ipc::Server::CheckClientProcess: "
                                                   "Failed to read installation path, error=1"});
  {
    // The same running server admits the client while this key exists and refuses again once the
    // block has removed it.
    IpcTest::ScopedInstallPath otherKey(other, ExeDirectory());
    EXPECT_EQ(Request("{}", nullptr, &other), 0u);
  }
  EXPECT_EQ(Request("{}", nullptr, &other), 6u);
  // A key in the 64-bit view does not count.
  HKEY key = nullptr;
  const std::wstring keyPath = L"SOFTWARE\\Quillon\\RB\\" + other + L"\\Ambrel";
  // If the server looked in this view, the request below would be answered 0, since the value
  // names this exe's folder.
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, nullptr, 0,
                            KEY_WRITE | KEY_WOW64_64KEY, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring folder = ExeDirectory();
  RegSetValueExW(key, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                 static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
  EXPECT_EQ(Request("{}", nullptr, &other), 6u);
  // The inner key goes first, because Windows does not delete a key that still has subkeys. Both
  // calls need the 64-bit flag to reach the keys made above.
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), KEY_WOW64_64KEY, 0);
  RegDeleteKeyExW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\Quillon\\RB\\" + other).c_str(),
                  KEY_WOW64_64KEY, 0);
}

Qn::RegistryError ReadInstallPath(const std::wstring& ns, std::wstring& path) {
  return Qn::ReadProductString(Qn::ProductKeyPath(ns), L"InstallPath", path);
}

TEST(IpcInstallPath, ReadsTheStringAsStoredOrReportsWhy) {
  using Qn::RegistryError;
  const std::wstring ns = UniqueName(L"Read");
  std::wstring path = L"untouched";
  EXPECT_EQ(ReadInstallPath(ns, path), RegistryError::kNotFound);  // no key
  EXPECT_EQ(path, L"untouched");
  IpcTest::ScopedInstallPath key(ns, L"%ProgramFiles%\\Product", REG_EXPAND_SZ);
  EXPECT_EQ(ReadInstallPath(ns, path), RegistryError::kSuccess);
  EXPECT_EQ(path, L"%ProgramFiles%\\Product");  // not expanded
  // 703 characters, well beyond MAX_PATH (260), so a read into a fixed buffer of that size could
  // not return it whole.
  const std::wstring longPath = L"C:\\" + std::wstring(700, L'a');
  key.Set(longPath);
  EXPECT_EQ(ReadInstallPath(ns, path), RegistryError::kSuccess);
  EXPECT_EQ(path, longPath);

  HKEY handle = nullptr;
  const std::wstring keyPath = L"SOFTWARE\\Quillon\\RB\\" + ns + L"\\Ambrel";
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_SET_VALUE | KEY_WOW64_32KEY,
                          &handle),
            ERROR_SUCCESS);
  const wchar_t noNul[] = {L'C', L':', L'\\', L'P'};  // stored without a terminating zero
  // sizeof gives 8 bytes for the four characters, so the end of the string can be found only from
  // the stored size.
  RegSetValueExW(handle, L"InstallPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(noNul),
                 sizeof(noNul));
  EXPECT_EQ(ReadInstallPath(ns, path), RegistryError::kSuccess);
  EXPECT_EQ(path, L"C:\\P");
  const DWORD number = 5;
  RegSetValueExW(handle, L"InstallPath", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                 sizeof(number));
  // The previous read left C:\P here; the marker is set again so that a write by the failing read
  // would be noticed.
  path = L"untouched";
  EXPECT_EQ(ReadInstallPath(ns, path), RegistryError::kWrongType);  // another value type
  EXPECT_EQ(path, L"untouched");
  RegCloseKey(handle);
}

TEST_F(IpcServerTest, ResponseReachesTheClientOnlyWhenNotEmpty) {
  auto server = MakeServer(ns_);
  ASSERT_TRUE(server->Start());
  std::string response = "stale";
  response_ = "{\"1\":5}";
  EXPECT_EQ(Request("{}", &response), 0u);
  EXPECT_EQ(response, "{\"1\":5}");
  // The string still holds the first response, so the empty result below can only come from the
  // second request.
  response_.clear();
  EXPECT_EQ(Request("{}", &response), 0u);
  EXPECT_EQ(response, "");
}

TEST_F(IpcServerTest, WithoutHandlerEveryMessageAnswers1) {
  Server server(ns_, kChannel, nullptr);
  ASSERT_TRUE(server.Start());
  EXPECT_EQ(Request("{}"), 1u);
  // A rejected sender too: the handler decides, and there is none.
  installPath_.Set(L"C:\\Elsewhere");
  EXPECT_EQ(Request("{}"), 1u);
}

TEST_F(IpcServerTest, StartTwiceServesOnceAndStopEndsServing) {
  auto server = MakeServer(ns_);
  ASSERT_TRUE(server->Start());
  ASSERT_TRUE(server->Start());
  EXPECT_EQ(Request("{}"), 0u);
  // The channel is held: another server on it cannot start.
  auto rival = MakeServer(ns_);
  EXPECT_FALSE(rival->Start());
  // One Stop is enough after two successful Starts: they are not counted.
  server->Stop();
  EXPECT_EQ(Request("{}"), 1000u + QnIPC_NoSuchChannel);
  // Stopped servers may start again; the destructor stops a running one.
  ASSERT_TRUE(server->Start());
  EXPECT_EQ(Request("{}"), 0u);
  // No Stop was called since the last Start, so only the destructor can have ended serving.
  server.reset();
  EXPECT_EQ(Request("{}"), 1000u + QnIPC_NoSuchChannel);
}

TEST(IpcChannelName, IsThePrefixAndTheSessionIdOfThisProcess) {
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  EXPECT_EQ(Qn::Varn::Ipc::BuildChannelName(), L"QnVarnApi_" + std::to_wstring(session));
}

// A raw library server that records what SendToChannel delivers.
struct Target {
  std::mutex mutex;
  std::string body;
  uint32_t id = 0;
  uint32_t answer = 0;
  HANDLE gate = nullptr;     // when set, callbacks wait for it
  HANDLE entered = nullptr;  // signalled when a callback starts waiting at the gate
  // Static because the library takes a plain function pointer; the context argument carries the
  // Target back in.
  static uint32_t __stdcall Callback(uint32_t id, const void* body, uint32_t size, void*,
                                     void* context) {
    auto* self = static_cast<Target*>(context);
    if (self->gate != nullptr) {
      // Signalled before the wait, so the test knows that the instance is occupied. The wait is
      // bounded, so a gate that is never opened cannot block the callback forever.
      SetEvent(self->entered);
      WaitForSingleObject(self->gate, 20000);
    }
    std::lock_guard<std::mutex> lock(self->mutex);
    self->id = id;
    self->body.assign(static_cast<const char*>(body), body ? size : 0);
    return self->answer;
  }
};

TEST(IpcSendToChannel, SendsCompactUtf8AndMapsTheLibraryResult) {
  const std::wstring ns = UniqueName(L"Send");
  const nlohmann::json value = {{"1", "caf\xC3\xA9"}, {"2", 5}};
  EXPECT_EQ(Qn::Varn::Ipc::SendToChannel(ns, L"Client", 989, value), 4u);  // no such channel

  Target target;
  uint32_t handle = 0;
  ASSERT_EQ(QnIPC_RunServer(&handle, ns.c_str(), L"Client", 1, &Target::Callback, &target, 0),
            QnIPC_Ok);
  EXPECT_EQ(Qn::Varn::Ipc::SendToChannel(ns, L"Client", 989, value), 0u);
  EXPECT_EQ(target.id, 989u);
  EXPECT_EQ(target.body, "{\"1\":\"caf\xC3\xA9\",\"2\":5}");
  // The target's own answer is not passed through: 3 comes back to the sender as 6.
  target.answer = 3;  // the client refuses the message
  EXPECT_EQ(Qn::Varn::Ipc::SendToChannel(ns, L"Client", 1320, value), 6u);

  // Busy: the only instance is held by a first message until the send gives up.
  target.answer = 0;
  // Both events are manual-reset and exist before the first sender starts, since a callback that
  // finds a gate also uses entered.
  target.entered = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  target.gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread first([&] { (void)Qn::Varn::Ipc::SendToChannel(ns, L"Client", 1, value); });
  // Without this wait the second send could reach the instance first and end up at the gate
  // itself.
  ASSERT_EQ(WaitForSingleObject(target.entered, 20000), WAIT_OBJECT_0);
  // The same 4 as for a missing channel, so a caller cannot tell the two apart by the result.
  EXPECT_EQ(Qn::Varn::Ipc::SendToChannel(ns, L"Client", 2, value), 4u);
  // Opening the gate lets the first callback finish, so the join can return. The events are closed
  // only after the server has stopped, because callbacks use them.
  SetEvent(target.gate);
  first.join();
  QnIPC_StopServer(handle);
  CloseHandle(target.gate);
  CloseHandle(target.entered);
}

}  // namespace
