// varnctl shell as a process against a fake plug-in served by the test: the session's
// start (980 or 987, then 989 for exactly its id), what each typed line sends (secrets
// encoded with the token, literals, the rest of the line, typed numbers and flags), how
// answers and the plug-in's messages are printed (encoded texts decoded), the destroy
// at end of input, and the exits when no session can be had.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/encoding.h"
#include "product/qn_orb_ipc_32.h"
#include "service/ipc_channel.h"
#include "service/ipc_ids.h"
#include "tests/support/ipc_test_util.h"

namespace {

using Qn::Varn::Ipc::MessageId;
using Qn::Varn::Ipc::RequestId;

constexpr wchar_t kPluginChannel[] = L"FakePlugin";
constexpr uint32_t kOk = 0;
constexpr uint32_t kBadRequest = 3;
constexpr uint32_t kAccessDenied = 6;
constexpr uint32_t kUnknownRequest = 999;
constexpr int kEventBurst = 40;

std::vector<uint8_t> TokenBytes() {
  std::vector<uint8_t> bytes(32);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 53 + 7);
  return bytes;
}

std::string Xor(const std::vector<uint8_t>& bytes) {
  const std::vector<uint8_t> token = TokenBytes();
  std::string out;
  for (size_t i = 0; i < bytes.size(); ++i) out += static_cast<char>(bytes[i] ^ token[i % 32]);
  return out;
}

std::string Encode(const std::string& plain) {
  const std::string mixed = Xor(std::vector<uint8_t>(plain.begin(), plain.end()));
  return Qn::Base64Encode(mixed.data(), mixed.size());
}

std::string Decode(const std::string& text) { return Xor(Qn::Base64Decode(text)); }

// The plug-in's side, served on its channel: records every request, confirms sessions as
// told, answers with canned responses and sends messages to the requester's channel
// before answering, so they print before the answer's status.
class FakePlugin {
 public:
  enum class Validation { kConfirm, kOtherSession, kNone };

  explicit FakePlugin(Validation validation = Validation::kConfirm,
                      uint32_t sessionStatus = kOk)
      : ns_(UniqueName(L"Shell")),
        validation_(validation),
        sessionStatus_(sessionStatus) {
    served_ = QnIPC_RunServer(&server_, ns_.c_str(), kPluginChannel, 4, &Callback, this, 0);
  }
  ~FakePlugin() {
    JoinSenders();
    if (served_ == QnIPC_Ok) QnIPC_StopServer(server_);
  }
  FakePlugin(const FakePlugin&) = delete;
  FakePlugin& operator=(const FakePlugin&) = delete;

  bool serving() const { return served_ == QnIPC_Ok; }
  const std::wstring& ns() const { return ns_; }

  struct Request {
    uint32_t id;
    std::string body;
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  };
  std::vector<Request> requests() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<uint32_t> ids() {
    std::vector<uint32_t> ids;
    for (const Request& request : requests()) ids.push_back(request.id);
    return ids;
  }
  std::vector<QnVarnApiError_enum> validationResults() {
    std::lock_guard<std::mutex> lock(mutex_);
    return validationResults_;
  }
  // Waits for the event senders started by get-entry-list; the events they delivered.
  int JoinSenders() {
    for (std::thread& sender : senders_) sender.join();
    senders_.clear();
    return eventsDelivered_;
  }

 private:
  static uint32_t __stdcall Callback(uint32_t id, const void* body, uint32_t size, void* message,
                                     void* context) {
    try {
      return static_cast<FakePlugin*>(context)->Handle(
          id, std::string(static_cast<const char*>(body), body != nullptr ? size : 0), message);
    } catch (...) {
      return QnVarnApiError_Failure;  // nothing unwinds into the IPC library
    }
  }

  void Respond(void* message, const std::string& response) {
    QnIPC_MessageSetResponse(message, response.data(), static_cast<uint32_t>(response.size()));
  }

  uint32_t Handle(uint32_t id, const std::string& body, void* message) {
    const std::wstring sender = QnIPC_MessageGetSenderChannel(message);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requests_.push_back({id, body});
    }
    const nlohmann::json args = nlohmann::json::parse(body, nullptr, false);
    auto send = [&](Qn::Varn::Ipc::Id messageId, const nlohmann::json& value) {
      return Qn::Varn::Ipc::SendToChannel(ns_, sender, messageId, value);
    };
    switch (id) {
      case RequestId::kCreateSession:
      case RequestId::kJoinStorage: {
        if (sessionStatus_ != kOk || validation_ == Validation::kNone) return sessionStatus_;
        const std::vector<uint8_t> token = TokenBytes();
        const std::string sessionId =
            validation_ == Validation::kConfirm ? args["1"].get<std::string>() : "another";
        const QnVarnApiError_enum result =
            send(MessageId::kSessionValidation,
                 {{"1", sessionId},
                  {"2", Qn::Base64Encode(token.data(), token.size())},
                  {"3", "FakePlugin"}});
        std::lock_guard<std::mutex> lock(mutex_);
        validationResults_.push_back(result);
        return kOk;
      }
      case RequestId::kGetEntry:
        Respond(message, "{\"entry\":1}");
        return kOk;
      case RequestId::kGetVariable:
        Respond(message, Encode("value with spaces"));
        return kOk;
      case RequestId::kGenerateRandomPassword:
        Respond(message, Encode("G3n!pw"));
        return kOk;
      case RequestId::kSynchronize:
        send(MessageId::kEventNotification, {{"1", 7}, {"2", 0}});
        return kOk;
      case RequestId::kGetSyncCode:
        send(MessageId::kAsyncCompletion,
             {{"1", args["2"]}, {"2", Encode("sync code 42")}, {"3", 12}, {"4", 0}});
        return kOk;
      case RequestId::kEnterSyncCode:
        send(MessageId::kAsyncCompletion, {{"1", args["2"]}, {"2", 19}});
        return kOk;
      case RequestId::kIsLocked:
        return 8;
      case RequestId::kGetEntryList: {
        // Events from a thread of their own, while the shell goes on printing answers.
        std::lock_guard<std::mutex> lock(mutex_);
        senders_.emplace_back([this, sender] {
          try {
            for (int i = 0; i < kEventBurst; ++i) {
              if (Qn::Varn::Ipc::SendToChannel(ns_, sender, MessageId::kEventNotification,
                                               {{"1", 7}, {"2", 0}}) == QnVarnApiError_Success) {
                ++eventsDelivered_;
              }
            }
          } catch (...) {
            // A failed send is a missing event, which the test reports by its count.
          }
        });
        return kOk;
      }
      default:
        return id == kUnknownRequest ? kBadRequest : kOk;
    }
  }

  std::wstring ns_;
  Validation validation_;
  uint32_t sessionStatus_;
  uint32_t server_ = 0;
  uint32_t served_ = QnIPC_Failure;
  std::mutex mutex_;
  std::vector<Request> requests_;
  std::vector<QnVarnApiError_enum> validationResults_;
  std::vector<std::thread> senders_;
  std::atomic<int> eventsDelivered_{0};
};

std::wstring ShellCommand(const std::wstring& ns, const std::wstring& options) {
  return L"\"" + ExeDirectory() + L"\\varnctl.exe\" --namespace " + ns + L" --channel " +
         kPluginChannel + L" shell " + options;
}

std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(VarnctlShellTest, RunsTypedCommandsAndPrintsAnswersAndMessages) {
  FakePlugin plugin;
  ASSERT_TRUE(plugin.serving());
  const std::string input =
      "open-storage pw\r\n"
      "get-entry \"entry one\"\n"
      "set-variable \"Auto lock\" value with  spaces\n"
      "\n"
      "# a comment\n"
      "generate-random-password 16 true false true false\n"
      "get-variable Autolock\n"
      "is-locked\n"
      "synchronize\n"
      "get-sync-code 7\n"
      "enter-sync-code 8 12-34\n"
      "raw 999 {\"x\": 1}\n"
      "help";  // the last line may end without a line break
  std::string output;
  EXPECT_EQ(IpcTest::RunCaptured(ShellCommand(plugin.ns(), L"--session ShellOne"), output, 30000,
                                 &input),
            0)
      << output;

  const std::vector<std::string> expected = {
      "session ShellOne",
      "status 0",  // open-storage
      "status 0", "{\"entry\":1}",  // get-entry: library text unchanged
      "status 0",  // set-variable
      "status 0", "G3n!pw",  // generate-random-password: decoded
      "status 0", "value with spaces",  // get-variable: decoded
      "status 8",  // is-locked
      "event 7 0", "status 0",  // synchronize
      "completion 7 \"sync code 42\" 12 0", "status 0",  // get-sync-code
      "completion 8 19", "status 0",  // enter-sync-code
      "status 3",  // raw 999
  };
  const std::vector<std::string> lines = Lines(output);
  ASSERT_GT(lines.size(), expected.size()) << output;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected)
      << output;
  // help lists every command with its arguments.
  const std::string help = output.substr(output.find("status 3\n") + 9);
  for (const char* usage : {"\n  open-storage <password (secret)>\n",
                            "\n  raw <id (number)> [<json>]\n",
                            "\n  generate-random-password <length (signed number)> <flag1 (flag)> "
                            "<flag2 (flag)> <flag3 (flag)> <flag4 (flag)>\n",
                            "\n  is-storage-joinable <join-token>\n"}) {
    EXPECT_NE(help.find(usage), std::string::npos) << usage << output;
  }

  const std::vector<FakePlugin::Request> requests = plugin.requests();
  const std::vector<uint32_t> ids = {980, 1061, 1231, 1241, 2003, 1242, 1245,
                                     1220, 1411, 1412, 999, 992};
  ASSERT_EQ(plugin.ids(), ids);
  EXPECT_EQ(plugin.validationResults(), std::vector<QnVarnApiError_enum>{QnVarnApiError_Success});
  EXPECT_EQ(requests[0].json(), nlohmann::json({{"1", "ShellOne"}}));
  // The secret travels encoded with the token.
  const nlohmann::json open = requests[1].json();
  EXPECT_EQ(open["1"], "ShellOne");
  EXPECT_NE(open["2"], "pw");
  EXPECT_EQ(Decode(open["2"].get<std::string>()), "pw");
  EXPECT_EQ(requests[2].json(), nlohmann::json({{"1", "ShellOne"}, {"2", "entry one"}}));
  const nlohmann::json set = requests[3].json();
  EXPECT_EQ(set["2"], "Auto lock");
  EXPECT_EQ(Decode(set["3"].get<std::string>()), "value with  spaces");
  EXPECT_EQ(requests[4].json(),
            nlohmann::json({{"1", "ShellOne"}, {"2", 16}, {"3", true}, {"4", false},
                            {"5", true}, {"6", false}}));
  EXPECT_EQ(requests[8].json(), nlohmann::json({{"1", "ShellOne"}, {"2", 7}}));
  EXPECT_EQ(Decode(requests[9].json()["3"].get<std::string>()), "12-34");
  EXPECT_EQ(requests[10].body, "{\"x\": 1}");  // raw: sent as typed
  EXPECT_EQ(requests[11].json(), nlohmann::json({{"1", "ShellOne"}}));
}

TEST(VarnctlShellTest, RefusesBadLinesWithoutSendingAndGoesOn) {
  FakePlugin plugin;
  ASSERT_TRUE(plugin.serving());
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  const std::wstring script = std::wstring(temp) + plugin.ns() + L" script.txt";
  {
    std::ofstream out(script.c_str(), std::ios::binary);
    out << "frobnicate\n"
           "is-locked extra\n"
           "create-storage -1.5 pw\n"
           "generate-random-password 12 1 true true true\n"
           "get-entry \"unterminated\n"
           "raw x {}\n"
           "open-storage\n"
           "is-locked\n";
  }
  std::string output;
  const int exitCode =
      IpcTest::RunCaptured(ShellCommand(plugin.ns(), L"--script \"" + script + L"\""), output);
  DeleteFileW(script.c_str());
  EXPECT_EQ(exitCode, 0) << output;
  const std::vector<std::string> lines = Lines(output);
  ASSERT_EQ(lines.size(), 9u) << output;
  EXPECT_EQ(lines[0].rfind("session varnctl_", 0), 0u) << output;
  for (size_t i = 1; i <= 7; ++i) EXPECT_EQ(lines[i].rfind("varnctl: ", 0), 0u) << lines[i];
  EXPECT_NE(lines[1].find("unknown command \"frobnicate\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find("create-value"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[8], "status 8");
  // The session id the shell made is the one it confirmed and destroyed.
  EXPECT_EQ(plugin.ids(), (std::vector<uint32_t>{980, 1245, 992}));
  const std::string made = lines[0].substr(8);
  for (const FakePlugin::Request& request : plugin.requests()) {
    EXPECT_EQ(request.json()["1"], made);
  }
}

TEST(VarnctlShellTest, MessagesAndAnswersPrintAsWholeLines) {
  FakePlugin plugin;
  ASSERT_TRUE(plugin.serving());
  std::string input = "get-entry-list\n";
  for (int i = 0; i < kEventBurst; ++i) input += "get-entry x\n";
  std::string output;
  EXPECT_EQ(IpcTest::RunCaptured(ShellCommand(plugin.ns(), L"--session Burst"), output, 30000,
                                 &input),
            0)
      << output;
  const int delivered = plugin.JoinSenders();
  int events = 0;
  int answers = 0;
  for (const std::string& line : Lines(output)) {
    if (line == "event 7 0") {
      ++events;
    } else if (line == "status 0") {
      ++answers;
    } else {
      EXPECT_TRUE(line == "session Burst" || line == "{\"entry\":1}") << line;
    }
  }
  // Every event the shell took was printed, and every answer, each on a line of its own.
  EXPECT_EQ(events, delivered);
  EXPECT_EQ(answers, kEventBurst + 1);
}

TEST(VarnctlShellTest, JoinsWithTheJoinToken) {
  FakePlugin plugin;
  ASSERT_TRUE(plugin.serving());
  const std::string input = "is-storage-joinable other token\n";
  std::string output;
  EXPECT_EQ(IpcTest::RunCaptured(
                ShellCommand(plugin.ns(), L"--session Joiner --join \"join token\""), output,
                30000, &input),
            0)
      << output;
  EXPECT_EQ(output, "session Joiner\nstatus 0\n");
  const std::vector<FakePlugin::Request> requests = plugin.requests();
  ASSERT_EQ(plugin.ids(), (std::vector<uint32_t>{987, 988, 992}));
  EXPECT_EQ(requests[0].json(), nlohmann::json({{"1", "Joiner"}, {"2", "join token"}}));
  EXPECT_EQ(requests[1].json(), nlohmann::json({{"1", "other token"}}));
}

TEST(VarnctlShellTest, ExitsTwoWithoutAConfirmedSession) {
  struct Case {
    FakePlugin::Validation validation;
    uint32_t sessionStatus;
    const char* message;
  };
  const Case cases[] = {
      {FakePlugin::Validation::kConfirm, kAccessDenied,
       "varnctl: the plug-in refused to create session Lonely (status 6)"},
      {FakePlugin::Validation::kNone, kOk,
       "varnctl: the plug-in did not confirm session Lonely within 1 s"},
      {FakePlugin::Validation::kOtherSession, kOk,
       "varnctl: the plug-in did not confirm session Lonely within 1 s"},
  };
  const std::string input = "is-locked\n";
  for (const Case& c : cases) {
    FakePlugin plugin(c.validation, c.sessionStatus);
    ASSERT_TRUE(plugin.serving());
    std::string output;
    EXPECT_EQ(IpcTest::RunCaptured(
                  ShellCommand(plugin.ns(), L"--session Lonely --confirm-timeout 1"), output,
                  30000, &input),
              2);
    EXPECT_EQ(output, std::string(c.message) + "\n");
    // Nothing beyond the attempt: no command, no destroy.
    EXPECT_EQ(plugin.ids(), std::vector<uint32_t>{980});
    if (c.validation == FakePlugin::Validation::kOtherSession) {
      // The shell refused the confirmation of a session it did not ask for.
      EXPECT_EQ(plugin.validationResults(),
                std::vector<QnVarnApiError_enum>{QnVarnApiError_AccessDenied});
    }
  }

  const std::wstring unreachable = UniqueName(L"ShellNone");
  std::string output;
  EXPECT_EQ(IpcTest::RunCaptured(ShellCommand(unreachable, L""), output, 30000, &input), 2);
  EXPECT_EQ(output.rfind("varnctl: the plug-in could not be reached on channel FakePlugin", 0),
            0u)
      << output;
}

TEST(VarnctlShellTest, UsageErrorsExitOne) {
  std::string output;
  for (const wchar_t* wrong : {L"--bogus", L"--session", L"--confirm-timeout 0",
                               L"--confirm-timeout x", L"--script \"C:\\no such\\file.txt\""}) {
    EXPECT_EQ(IpcTest::RunCaptured(ShellCommand(L"unused", wrong), output), 1) << output;
  }
  EXPECT_EQ(IpcTest::RunCaptured(ShellCommand(L"unused", L"--help"), output), 0);
  EXPECT_EQ(output.rfind("usage: varnctl", 0), 0u) << output;
}

}  // namespace
