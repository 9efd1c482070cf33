// varnctl shell as a process against a fake plug-in served by the test: the session's
// start (980 or 987, then 989 for exactly its id), what each typed line sends (secrets
// encoded with the token, literals, the rest of the line, typed numbers and flags), how
// answers and the plug-in's messages are printed (encoded texts decoded, or as JSON), the
// destroy at end of input, exit and interruption, scripts that stop at a refused line,
// quoting, secrets given ahead, a second confirmation of the same id, and the exits when
// no session can be had.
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
#include "platform/known_folder.h"
#include "product/qn_orb_ipc_32.h"
#include "service/channel_transport.h"
#include "service/ipc_channel.h"
#include "service/ipc_ids.h"
#include "service/varn_api_error.h"
#include "tests/support/ipc_test_util.h"
#include "tests/support/shell_process.h"

namespace {

namespace MessageId = Qn::Varn::Ipc::MessageId;
namespace RequestId = Qn::Varn::Ipc::RequestId;

// The fake serves this channel and ShellCommand passes the same name with --channel; the message
// about an unreachable plug-in repeats it.
constexpr wchar_t kPluginChannel[] = L"FakePlugin";
// The one id the fake answers with a bad request; the raw line in the first test sends it and
// expects "status 3".
constexpr uint32_t kUnknownRequest = 999;
// Used both for the events the fake sends and for the get-entry lines typed meanwhile, so the two
// kinds of output have the same chance to mix.
constexpr int kEventBurst = 40;

// The token of the session's first confirmation; `seed` 0. Others make another token.
std::vector<uint8_t> TokenBytes(uint8_t seed = 0) {
  std::vector<uint8_t> bytes(32);
  // The seed shifts every byte, so two confirmations share no byte at any position: token 0 starts
  // 7, 60 and token 1 starts 8, 61.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 53 + 7 + seed);
  return bytes;
}

// Serves both directions, as XOR undoes itself. It takes the token of seed 0 each time, so a text
// mixed with a later token comes out as garbage, which the test with two confirmations relies on.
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
// before answering, so they print before the answer's status. Every confirmation after
// the first carries another token, as a plug-in that made a new one would; responses
// stay encoded with the first.
class FakePlugin {
 public:
  // kConfirm sends the requested id back, kOtherSession confirms the id "another" instead, and
  // kNone answers the request without any confirmation.
  enum class Validation { kConfirm, kOtherSession, kNone };

  explicit FakePlugin(Validation validation = Validation::kConfirm,
                      uint32_t sessionStatus = QnVarnApiError_Success)
      : ns_(UniqueName(L"Shell")),
        validation_(validation),
        sessionStatus_(sessionStatus) {
    // Requests can arrive on the library's side as soon as this runs, with this object as their
    // context, so it stands in the body, after all members have their values. A failure is kept in
    // served_, and tests check serving() before starting a shell.
    served_ = QnIPC_RunServer(&server_, ns_.c_str(), kPluginChannel, 4, &Callback, this, 0);
  }
  ~FakePlugin() {
    // The sender threads use this object, and destroying a std::thread that was not joined ends
    // the process, so they are joined before anything else goes away.
    JoinSenders();
    if (served_ == QnIPC_Ok) QnIPC_StopServer(server_);
  }
  // The server holds this object's address as its context, so a copy would leave callbacks going
  // to the original and two destructors stopping one server.
  FakePlugin(const FakePlugin&) = delete;
  FakePlugin& operator=(const FakePlugin&) = delete;

  bool serving() const { return served_ == QnIPC_Ok; }
  // What is-valid-storage (1060) and is-locked (1245) answer: 13 (no file) and 8 unless set.
  void SetStorage(uint32_t validStatus, uint32_t lockedStatus) {
    validStorage_ = validStatus;
    locked_ = lockedStatus;
  }
  const std::wstring& ns() const { return ns_; }

  struct Request {
    uint32_t id;
    std::string body;
    // Parses without exceptions: a malformed body gives a discarded value that fails the
    // comparison in the test instead of throwing.
    nlohmann::json json() const { return nlohmann::json::parse(body, nullptr, false); }
  };
  std::vector<Request> requests() {
    // Returns a copy made under the lock, so a test can read it while the fake is still handling
    // requests.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }
  std::vector<uint32_t> ids() {
    std::vector<uint32_t> ids;
    // Takes the lock only through requests(); locking here as well would lock the same std::mutex
    // twice on one thread.
    for (const Request& request : requests()) ids.push_back(request.id);
    return ids;
  }
  // What each send of a confirmation returned, in order: the shell's own verdict on it, such as
  // access denied for an id it did not ask for.
  std::vector<QnVarnApiError_enum> validationResults() {
    std::lock_guard<std::mutex> lock(mutex_);
    return validationResults_;
  }
  // Waits for the event senders started by get-entry-list; the events they delivered.
  int JoinSenders() {
    // Walks the list without the lock, so call it only once the shell has ended and no request can
    // add a thread. A second call finds the list empty and returns the same count, so the
    // destructor can follow a test's own call.
    for (std::thread& sender : senders_) sender.join();
    senders_.clear();
    return eventsDelivered_;
  }

 private:
  // A static function, because the library takes a plain function pointer; the context is the
  // object the constructor passed.
  static uint32_t __stdcall Callback(uint32_t id, const void* body, uint32_t size, void* message,
                                     void* context) {
    try {
      // A null body is treated as an empty text, whatever size comes with it.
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
        if (sessionStatus_ != QnVarnApiError_Success || validation_ == Validation::kNone) {
          return sessionStatus_;
        }
        const std::vector<uint8_t> token =
            TokenBytes(static_cast<uint8_t>(confirmations_.fetch_add(1)));
        const std::string sessionId =
            validation_ == Validation::kConfirm ? args["1"].get<std::string>() : "another";
        const QnVarnApiError_enum result =
            send(MessageId::kSessionValidation,
                 {{"1", sessionId},
                  {"2", Qn::Base64Encode(token.data(), token.size())},
                  {"3", "FakePlugin"}});
        std::lock_guard<std::mutex> lock(mutex_);
        validationResults_.push_back(result);
        return QnVarnApiError_Success;
      }
      case RequestId::kGetEntry:
        Respond(message, "{\"entry\":1}");
        return QnVarnApiError_Success;
      case RequestId::kGetVariable:
        Respond(message, Encode("value with spaces"));
        return QnVarnApiError_Success;
      case RequestId::kGenerateRandomPassword:
        Respond(message, Encode("G3n!pw"));
        return QnVarnApiError_Success;
      case RequestId::kSynchronize:
        send(MessageId::kEventNotification, {{"1", 7}, {"2", 0}});
        return QnVarnApiError_Success;
      case RequestId::kGetSyncCode:
        send(MessageId::kAsyncCompletion,
             {{"1", args["2"]}, {"2", Encode("sync code 42")}, {"3", 12}, {"4", 0}});
        return QnVarnApiError_Success;
      case RequestId::kEnterSyncCode:
        send(MessageId::kAsyncCompletion, {{"1", args["2"]}, {"2", 19}});
        return QnVarnApiError_Success;
      case RequestId::kIsLocked:
        return locked_;
      case RequestId::kIsValidStorage:
        return validStorage_;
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
        return QnVarnApiError_Success;
      }
      default:
        return id == kUnknownRequest ? QnVarnApiError_BadRequest : QnVarnApiError_Success;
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
  std::atomic<int> confirmations_{0};
  std::atomic<uint32_t> validStorage_{13};
  std::atomic<uint32_t> locked_{QnVarnApiError_StorageNotOpen};
};

// `exe`: varnctl.exe, or its test build (varnctl_testbuild.exe) for a test of its seam.
std::wstring ShellCommand(const std::wstring& ns, const std::wstring& options,
                          const wchar_t* exe = L"varnctl.exe") {
  return L"\"" + ExeDirectory() + L"\\" + exe + L"\" --namespace " + ns + L" --channel " +
         kPluginChannel + L" shell " + options;
}

// Runs a shell against `plugin` with `options` and `input` to its end; the exit code.
int RunShell(const FakePlugin& plugin, const std::wstring& options, const std::string& input,
             std::string& output) {
  return IpcTest::RunCaptured(ShellCommand(plugin.ns(), options), output, 30000, &input);
}

std::vector<std::string> Lines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  // getline gives a last line without a line break too and adds no empty line after a final break,
  // so the number of entries is the number of lines printed.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(VarnctlShellTest, RunsTypedCommandsAndPrintsAnswersAndMessages) {
  FakePlugin plugin;
  ASSERT_TRUE(plugin.serving());
  // The first line ends in \r\n and the others in \n. The empty line, the # line and help send
  // nothing, so the thirteen lines give ten requests between the session's start and its end.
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

  // For synchronize and the two sync-code lines the message stands before the status, because the
  // fake sends it before it answers.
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
  // More lines than expected have to follow, as help prints last; this also keeps the range taken
  // below inside the vector.
  ASSERT_GT(lines.size(), expected.size()) << output;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected)
      << output;
  // help lists every command with its arguments.
  const std::string help = output.substr(output.find("status 3\n") + 9);
  // Line breaks on both sides make each match a whole line, so a usage with something added at its
  // end would not be found.
  for (const char* usage : {"\n  open-storage <password (secret)>\n",
                            "\n  raw <id (number)> [<json>]\n",
                            "\n  generate-random-password <length (signed number)> <flag1 (flag)> "
                            "<flag2 (flag)> <flag3 (flag)> <flag4 (flag)>\n",
                            "\n  is-storage-joinable <join-token>\n"}) {
    EXPECT_NE(help.find(usage), std::string::npos) << usage << output;
  }

  const std::vector<FakePlugin::Request> requests = plugin.requests();
  // The session's start comes first and its end last. The ids in between follow the order of the
  // typed lines, so requests[1] to requests[10] below can be matched with them by counting.
  const std::vector<uint32_t> ids = {980, 1061, 1231, 1241, 2003, 1242, 1245,
                                     1220, 1411, 1412, 999, 992};
  ASSERT_EQ(plugin.ids(), ids);
  // One confirmation was sent and the shell accepted it.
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
  // The two spaces are kept, because the last argument is the rest of the line and not words
  // joined again.
  EXPECT_EQ(Decode(set["3"].get<std::string>()), "value with  spaces");
  EXPECT_EQ(requests[4].json(),
            nlohmann::json({{"1", "ShellOne"}, {"2", 16}, {"3", true}, {"4", false},
                            {"5", true}, {"6", false}}));
  // A JSON number 7 does not equal the string "7", so this also checks that the id was typed as a
  // number.
  EXPECT_EQ(requests[8].json(), nlohmann::json({{"1", "ShellOne"}, {"2", 7}}));
  EXPECT_EQ(Decode(requests[9].json()["3"].get<std::string>()), "12-34");
  // Compared as text, since parsing would hide a change in spacing.
  EXPECT_EQ(requests[10].body, "{\"x\": 1}");  // raw: sent as typed
  EXPECT_EQ(requests[11].json(), nlohmann::json({{"1", "ShellOne"}}));
}

TEST(VarnctlShellTest, RefusesBadLinesWithoutSendingAndGoesOn) {
  FakePlugin plugin;
  ASSERT_TRUE(plugin.serving());
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  // The fake's namespace keeps the name apart from other runs, and the space in it makes the
  // quotes around the option necessary.
  const std::wstring script = std::wstring(temp) + plugin.ns() + L" script.txt";
  {
    std::ofstream out(script.c_str(), std::ios::binary);
    // Seven lines the shell has to refuse, each for another reason, and then a good one. Script
    // line n gives output line n, as the session line takes index 0.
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
  const int exitCode = IpcTest::RunCaptured(
      ShellCommand(plugin.ns(), L"--script \"" + script + L"\" --keep-going"), output);
  // Deleted before the checks, since a failing ASSERT leaves the test at once and would leave the
  // file behind.
  DeleteFileW(script.c_str());
  // The refused lines make the run fail, though it went on.
  EXPECT_EQ(exitCode, 1) << output;
  const std::vector<std::string> lines = Lines(output);
  // One session line, seven refusals and one status; the destroy at the end prints nothing.
  ASSERT_EQ(lines.size(), 9u) << output;
  // Without --session the shell makes up an id of its own, which starts with varnctl_.
  EXPECT_EQ(lines[0].rfind("session varnctl_", 0), 0u) << output;
  for (size_t i = 1; i <= 7; ++i) {
    EXPECT_EQ(lines[i].rfind("varnctl: line " + std::to_string(i) + ": ", 0), 0u) << lines[i];
  }
  EXPECT_NE(lines[1].find("unknown command \"frobnicate\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[3].find("create-value"), std::string::npos) << lines[3];
  EXPECT_EQ(lines[8], "status 8");
  // The session id the shell made is the one it confirmed and destroyed.
  EXPECT_EQ(plugin.ids(), (std::vector<uint32_t>{980, 1245, 992}));
  // "session " has 8 characters, and what follows is the id.
  const std::string made = lines[0].substr(8);
  for (const FakePlugin::Request& request : plugin.requests()) {
    EXPECT_EQ(request.json()["1"], made);
  }
}

TEST(VarnctlShellTest, MessagesAndAnswersPrintAsWholeLines) {
  FakePlugin plugin;
  ASSERT_TRUE(plugin.serving());
  // The first request starts the events on a thread of the fake's, and the get-entry lines keep
  // the shell printing answers while they arrive.
  std::string input = "get-entry-list\n";
  for (int i = 0; i < kEventBurst; ++i) input += "get-entry x\n";
  std::string output;
  EXPECT_EQ(IpcTest::RunCaptured(ShellCommand(plugin.ns(), L"--session Burst"), output, 30000,
                                 &input),
            0)
      << output;
  // The shell has ended by now, so no more threads can be added. The count may be below
  // kEventBurst, as the shell can end before the last event is sent.
  const int delivered = plugin.JoinSenders();
  int events = 0;
  int answers = 0;
  for (const std::string& line : Lines(output)) {
    if (line == "event 7 0") {
      ++events;
    } else if (line == "status 0") {
      ++answers;
    } else {
      // Two outputs mixed on one line, such as an event with a status in its middle, match none of
      // the known lines and fail here.
      EXPECT_TRUE(line == "session Burst" || line == "{\"entry\":1}") << line;
    }
  }
  // Every event the shell took was printed, and every answer, each on a line of its own.
  EXPECT_EQ(events, delivered);
  // One status for each get-entry and one for get-entry-list: 40 + 1 = 41.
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
  // The output is compared whole: joining prints the same session line as creating, and the
  // destroy prints no status.
  EXPECT_EQ(output, "session Joiner\nstatus 0\n");
  const std::vector<FakePlugin::Request> requests = plugin.requests();
  ASSERT_EQ(plugin.ids(), (std::vector<uint32_t>{987, 988, 992}));
  // The join token travels in plain text: the token that encodes secrets comes only with the
  // confirmation, after this request.
  EXPECT_EQ(requests[0].json(), nlohmann::json({{"1", "Joiner"}, {"2", "join token"}}));
  // This command carries no session id, so its argument takes member "1"; the space in it is kept.
  EXPECT_EQ(requests[1].json(), nlohmann::json({{"1", "other token"}}));
}

TEST(VarnctlShellTest, ExitsTwoWithoutAConfirmedSession) {
  struct Case {
    FakePlugin::Validation validation;
    uint32_t sessionStatus;
    const char* message;
  };
  // The session can fail in three ways: the request is refused outright, it is accepted but never
  // confirmed, or another id is confirmed. The last two end the same way, since a foreign
  // confirmation does not stop the wait.
  const Case cases[] = {
      {FakePlugin::Validation::kConfirm, QnVarnApiError_AccessDenied,
       "varnctl: the plug-in refused to create session Lonely (status 6)"},
      {FakePlugin::Validation::kNone, QnVarnApiError_Success,
       "varnctl: the plug-in did not confirm session Lonely within 1 s"},
      {FakePlugin::Validation::kOtherSession, QnVarnApiError_Success,
       "varnctl: the plug-in did not confirm session Lonely within 1 s"},
  };
  // A command is waiting in the input, so the id list shows that it is not sent when there is no
  // session.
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

  // A namespace in which no fake serves, so the first request finds nobody. This is a failure of
  // the session too and exits with 2, like the cases above.
  const std::wstring unreachable = UniqueName(L"ShellNone");
  std::string output;
  EXPECT_EQ(IpcTest::RunCaptured(ShellCommand(unreachable, L""), output, 30000, &input), 2);
  // Only the start is compared, so the message may go on with the cause.
  EXPECT_EQ(output.rfind("varnctl: the plug-in could not be reached on channel FakePlugin", 0),
            0u)
      << output;
}

TEST(VarnctlShellTest, UsageErrorsExitOne) {
  std::string output;
  // No server runs in the namespace "unused", yet the exit is 1 and not the 2 of an unreachable
  // plug-in: the options, and the script file they name, are checked before the shell tries for a
  // session.
  for (const wchar_t* wrong : {L"--bogus", L"--session", L"--confirm-timeout 0",
                               L"--confirm-timeout x", L"--script \"C:\\no such\\file.txt\""}) {
    EXPECT_EQ(IpcTest::RunCaptured(ShellCommand(L"unused", wrong), output), 1) << output;
  }
  // Asking for help is no error, so it exits with 0, and it needs no plug-in either.
  EXPECT_EQ(IpcTest::RunCaptured(ShellCommand(L"unused", L"--help"), output), 0);
  EXPECT_NE(output.find("usage: varnctl shell"), std::string::npos) << output;
}

// A file of the test's own in the temporary folder, removed again.
class ScopedFile {
 public:
  // Written in binary mode so that \n and \r\n reach the shell exactly as given. The stream closes
  // at the end of the constructor, so the file is complete before a shell opens it.
  ScopedFile(const std::wstring& name, const std::string& content) {
    wchar_t temp[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, temp);
    path_ = std::wstring(temp) + name;
    std::ofstream out(path_.c_str(), std::ios::binary);
    out << content;
  }
  ~ScopedFile() { DeleteFileW(path_.c_str()); }
  // A copy would delete the file while the other object still names it.
  ScopedFile(const ScopedFile&) = delete;
  ScopedFile& operator=(const ScopedFile&) = delete;
  const std::wstring& path() const { return path_; }

 private:
  std::wstring path_;
};

// The storage file of a namespace other than "default", as the plug-in places it.
std::string StorageFileOf(const std::wstring& ns) {
  return Qn::Utf16ToUtf8(Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) + L"\\Quillon\\RB\\" +
                         ns + L"\\TARN\\storage.json");
}

constexpr uint32_t kValid = QnVarnApiError_Success;
constexpr uint32_t kNoFile = 13;   // vault code 7, not found
constexpr uint32_t kDamaged = 11;  // vault code 4
constexpr uint32_t kUnreadable = 19;  // vault code 15, a file error: no answer of 1060
constexpr uint32_t kOpen = QnVarnApiError_StorageOpen;
constexpr uint32_t kNotOpen = QnVarnApiError_StorageNotOpen;

enum class Input { kScript, kPipe };
struct LineCase {
  const char* name;
  std::string script;
  const wchar_t* options;
  int exitCode;
  std::vector<std::string> lines;  // after "session Script"; "$S" is the storage file
  std::vector<uint32_t> ids;       // after 980, before 992
  Input input = Input::kScript;
  uint32_t validStorage = kNoFile;
  uint32_t locked = kNotOpen;
};

// Runs each case's input as a script file or through a pipe (no console: nobody could
// answer a question) against a fake plug-in of its own; compares the whole output,
// standard error included, and the requests sent.
void RunLineCases(const std::vector<LineCase>& cases) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    FakePlugin plugin;
    ASSERT_TRUE(plugin.serving());
    plugin.SetStorage(c.validStorage, c.locked);
    const ScopedFile script(plugin.ns() + L".txt", c.script);
    std::string output;
    // Standard input is a pipe, no console: nobody could answer a question.
    const std::string noInput;
    const std::wstring options = L"--session Script " +
                                 (c.input == Input::kScript
                                      ? L"--script \"" + script.path() + L"\" "
                                      : std::wstring()) +
                                 c.options;
    EXPECT_EQ(IpcTest::RunCaptured(ShellCommand(plugin.ns(), options), output, 30000,
                                   c.input == Input::kScript ? &noInput : &c.script),
              c.exitCode)
        << output;
    const bool json = std::wstring(c.options).rfind(L"--json", 0) == 0;
    std::vector<std::string> expected = {json ? R"({"session":"Script"})" : "session Script"};
    for (std::string line : c.lines) {
      const size_t at = line.find("$S");
      if (at != std::string::npos) line.replace(at, 2, StorageFileOf(plugin.ns()));
      expected.push_back(line);
    }
    std::vector<std::string> lines = Lines(output);
    if (std::string(c.name).rfind("help", 0) == 0 || std::string(c.name).find("--help") !=
                                                          std::string::npos) {
      // Help texts: their first lines, and the answers line where the case names one.
      std::vector<std::string> kept;
      for (const std::string& line : lines) {
        if (line.rfind("usage: ", 0) == 0 || line.rfind("request ", 0) == 0 ||
            line.rfind("answers: ", 0) == 0 || line.rfind("varnctl: ", 0) == 0 ||
            line.rfind("session ", 0) == 0) {
          kept.push_back(line);
        }
      }
      lines = kept;
    }
    EXPECT_EQ(lines, expected);
    std::vector<uint32_t> ids = {980};
    ids.insert(ids.end(), c.ids.begin(), c.ids.end());
    ids.push_back(992);  // the session is destroyed however the run ends
    EXPECT_EQ(plugin.ids(), ids);
  }
}

// Scripts and piped input alike: a refused line names its line, a script stops there, both fail at the end; --fail-on-status and the answers a request defines.
TEST(VarnctlShellTest, ScriptsStopAtARefusedLineAndTellWhichOne) {
  RunLineCases({
      {"an unknown command stops the run", "frobnicate\nis-locked\n", L"", 1,
       {"varnctl: line 1: unknown command \"frobnicate\" (help lists the commands)"}, {}},
      {"--keep-going goes on, still failing", "frobnicate\nis-locked\n", L"--keep-going", 1,
       {"varnctl: line 1: unknown command \"frobnicate\" (help lists the commands)",
        "status 8"},
       {1245}},
      // Piped input is named by its line too, goes on, and fails the run at its end.
      {"piped input names the line and fails at the end", "frobnicate\nis-locked\n", L"", 1,
       {"varnctl: line 1: unknown command \"frobnicate\" (help lists the commands)",
        "status 8"},
       {1245}, Input::kPipe},
      {"piped input that is all good", "is-locked\n", L"", 0, {"status 8"}, {1245},
       Input::kPipe},
      {"a malformed line names its number", "get-entry x\n\n# comment\nis-locked extra\nget-entry y\n",
       L"", 1, {"status 0", "{\"entry\":1}", "varnctl: line 4: is-locked: takes no arguments"},
       {1231}},
      {"a refused request is an answer", "raw 999\nget-entry x\n", L"", 0,
       {"status 3", "status 0", "{\"entry\":1}"}, {999, 1231}},
      {"--fail-on-status stops at it", "raw 999\nget-entry x\n", L"--fail-on-status", 4,
       {"status 3", "varnctl: line 1: request 999 answered status 3: bad request"}, {999}},
      {"--fail-on-status --keep-going", "raw 999\nget-entry x\n",
       L"--fail-on-status --keep-going", 4,
       {"status 3", "varnctl: line 1: request 999 answered status 3: bad request", "status 0",
        "{\"entry\":1}"},
       {999, 1231}},
      {"--fail-on-status piped", "raw 999\n", L"--fail-on-status", 4,
       {"status 3", "varnctl: line 1: request 999 answered status 3: bad request"}, {999},
       Input::kPipe},
      // A request's own answers are not failures: is-locked's 7 and 8, is-valid-storage's
      // 13, is-valid-password's 10 (here through raw, named by its id).
      {"--fail-on-status takes is-locked's answers", "is-locked\nis-valid-storage\nget-entry x\n",
       L"--fail-on-status", 0, {"status 8", "status 13", "status 0", "{\"entry\":1}"},
       {1245, 1060, 1231}},
      {"--fail-on-status takes is-locked's 7", "is-locked\n", L"--fail-on-status", 0,
       {"status 7"}, {1245}, Input::kScript, kNoFile, kOpen},
      {"--fail-on-status names the vault code", "raw 1245\nraw 1060\n", L"--fail-on-status", 4,
       {"status 8", "status 19",
        "varnctl: line 2: request 1060 answered status 19: file error (vault code 15)"},
       {1245, 1060}, Input::kScript, kUnreadable},
  });
}

// How the input ends, the shell's own help and errors, secrets that cannot be asked for.
TEST(VarnctlShellTest, EndOfInputHelpAndErrorsOfTheShell) {
  RunLineCases({
      {"exit ends the script", "get-entry x\nexit\nis-locked\n", L"", 0,
       {"status 0", "{\"entry\":1}"}, {1231}},
      {"quit ends the script", "quit\nis-locked\n", L"", 0, {}, {}},
      {"EXIT in capitals ends it", "EXIT\nis-locked\n", L"", 0, {}, {}, Input::kPipe},
      {"Quit ends it", "Quit\nis-locked\n", L"", 0, {}, {}},
      // Ctrl+D and Ctrl+Z typed as a line end the input as its end does.
      {"Ctrl+D ends the input", "is-locked\n\x04\nis-locked\n", L"", 0, {"status 8"}, {1245},
       Input::kPipe},
      {"Ctrl+Z ends the input", "\x1A\r\nis-locked\n", L"", 0, {}, {}, Input::kPipe},
      {"a control character from an escape is refused", "get-entry \"C:\\temp\\new\"\n", L"", 1,
       {"varnctl: line 1: get-entry: argument reference holds a control character made by an "
        "escape in double quotes; to take backslashes as they stand, use single quotes: "
        "'C:\\temp\\new' (usage: get-entry <reference>)"},
       {}},
      {"a secret without a console or file", "open-storage -\n", L"", 1,
       {"varnctl: line 1: open-storage: argument password \"-\" asks for the secret at the "
        "console, and the input is not typed there (give it ahead with --secret-file FILE or "
        "--secret-env NAME) (usage: open-storage <password (secret)>)"},
       {}},
      {"a secret piped, without a file", "is-valid-password -\n", L"", 1,
       {"varnctl: line 1: is-valid-password: argument password \"-\" asks for the secret at "
        "the console, and the input is not typed there (give it ahead with --secret-file FILE "
        "or --secret-env NAME) (usage: is-valid-password <password (secret)>)"},
       {}, Input::kPipe},
      // The shell's own help and errors.
      {"did you mean", "is-lokced\n", L"", 1,
       {"varnctl: line 1: unknown command \"is-lokced\" (did you mean \"is-locked\"? help lists "
        "the commands)"},
       {}},
      {"a control character in a command is shown escaped", "is-locked\x15\n", L"", 1,
       {"varnctl: line 1: unknown command \"is-locked\\u0015\" (did you mean \"is-locked\"? "
        "help lists the commands)"},
       {}},
      {"help of a command", "help get-entry\n", L"", 0,
       {"usage: get-entry <reference>", "request 1231; the shell supplies the session id"}, {}},
      {"--help and -h are never sent", "get-entry --help\nis-locked -h\n", L"", 0,
       {"usage: get-entry <reference>", "request 1231; the shell supplies the session id",
        "usage: is-locked", "request 1245; the shell supplies the session id",
        "answers: 7 a storage is open, 8 none is (--fail-on-status takes them)"},
       {}},
      {"help of an unknown topic", "help get-entyr\n", L"", 1,
       {"varnctl: line 1: help: unknown topic \"get-entyr\" (did you mean \"get-entry\"? help "
        "lists the commands, help statuses the statuses)"},
       {}},
      {"too many arguments", "get-entry 'a' 'b'\n", L"", 1,
       {"varnctl: line 1: get-entry: too many arguments: it takes 1 (a last argument in quotes "
        "is one word) (usage: get-entry <reference>)"},
       {}},
  });
}

// Byte order marks and UTF-16 input.
TEST(VarnctlShellTest, ByteOrderMarksAndUtf16) {
  RunLineCases({
      // Byte order marks: dropped before the first line, piped or from a file.
      {"a UTF-8 script with a byte order mark", "\xEF\xBB\xBFis-locked\n", L"", 0, {"status 8"},
       {1245}},
      {"piped UTF-8 with a byte order mark", "\xEF\xBB\xBFis-locked\n", L"", 0, {"status 8"},
       {1245}, Input::kPipe},
      {"a UTF-16 script is read", std::string("\xFF\xFEi\0s\0-\0l\0o\0c\0k\0e\0d\0\r\0\n\0", 24),
       L"", 0, {"status 8"}, {1245}},
      {"a UTF-16 big-endian script is read",
       std::string("\xFE\xFF\0i\0s\0-\0l\0o\0c\0k\0e\0d\0\n", 22), L"", 0, {"status 8"}, {1245}},
      {"piped UTF-16 is refused", std::string("\xFF\xFEi\0s\0\n\0", 8), L"", 1,
       {"varnctl: line 1: the input is UTF-16; give it as UTF-8, or as a file with --script "
        "FILE, which reads UTF-16"},
       {}, Input::kPipe},
  });
}

// create-storage and migrate-to-zrv over a storage: asked first, refused without a console unless --force.
TEST(VarnctlShellTest, AValidStorageIsNeverReplacedBySurprise) {
  RunLineCases({
      // A valid storage is never replaced by surprise: without a console nothing is sent
      // unless --force, and the secret is not taken.
      {"create over a valid storage is refused", "create-storage 1000 pw\nis-locked\n", L"", 1,
       {"varnctl: line 1: create-storage: a valid storage exists at $S; a new one replaces it "
        "with every entry in it, so nothing was sent; to go ahead, write create-storage --force "
        "..."},
       {1060}, Input::kScript, kValid},
      {"create over a valid storage, piped, goes on", "create-storage 1000 pw\nis-locked\n", L"",
       1,
       {"varnctl: line 1: create-storage: a valid storage exists at $S; a new one replaces it "
        "with every entry in it, so nothing was sent; to go ahead, write create-storage --force "
        "...",
        "status 8"},
       {1060, 1245}, Input::kPipe, kValid},
      {"create --force replaces it", "create-storage --force 1000 pw\n", L"", 0, {"status 0"},
       {1062}, Input::kScript, kValid},
      {"create where there is none", "create-storage 1000 pw\n", L"", 0, {"status 0"},
       {1060, 1062}},
      {"create over a damaged file", "create-storage 1000 pw\n", L"", 0, {"status 0"},
       {1060, 1062}, Input::kScript, kDamaged},
      {"a bad create line is refused before anything is asked", "create-storage x pw\n", L"", 1,
       {"varnctl: line 1: create-storage: argument create-value must be a JSON number from 0 to "
        "4294967295 (usage: create-storage <create-value (number)> <password (secret)>)"},
       {}, Input::kScript, kValid},
      {"Ctrl+U passed on is refused, nothing asked", "create-storage 1000 -\x15\n", L"", 1,
       {"varnctl: line 1: create-storage: argument password holds the control character 0x15 "
        "(a key the terminal passed on, such as Ctrl+U); retype the line, or write the "
        "character as a \\u escape in double quotes (usage: create-storage <create-value "
        "(number)> <password (secret)>)"},
       {}},
      // migrate-to-zrv replaces a file only when a storage is open and its file is not a
      // valid one: with a valid one the plug-in itself refuses (7) and changes nothing.
      {"migrate over a valid storage is the plug-in's to refuse", "migrate-to-zrv pw\n", L"", 0,
       {"status 0"}, {1060, 1161}, Input::kScript, kValid, kOpen},
      {"migrate over a damaged open storage is refused", "migrate-to-zrv pw\n", L"", 1,
       {"varnctl: line 1: migrate-to-zrv: the storage file is not a valid storage "
        "(is-valid-storage answered 11) at $S; migrating deletes it first, so nothing was "
        "sent; to go ahead, write migrate-to-zrv --force ..."},
       {1060, 1245}, Input::kScript, kDamaged, kOpen},
      {"migrate over a damaged file with none open", "migrate-to-zrv pw\n", L"", 0,
       {"status 0"}, {1060, 1245, 1161}, Input::kScript, kDamaged, kNotOpen},
      {"migrate --force", "migrate-to-zrv --force pw\n", L"", 0, {"status 0"}, {1161},
       Input::kScript, kDamaged, kOpen},
  });
}

// --json: every answer and refusal an object.
TEST(VarnctlShellTest, JsonAnswersRefusalsAndErrors) {
  RunLineCases({
      {"--json", "is-locked\nget-variable x\nsynchronize\nget-sync-code 7\nenter-sync-code 8 1\n",
       L"--json", 0,
       {R"({"status":8,"name":"storage not open"})",
        R"({"status":0,"name":"success","response":"value with spaces"})",
        R"({"event":7,"status":0,"name":"success"})", R"({"status":0,"name":"success"})",
        R"({"completion":7,"text":"sync code 42","number":12,"status":0,"name":"success"})",
        R"({"status":0,"name":"success"})",
        R"({"completion":8,"status":19,"name":"file error","vaultCode":15})",
        R"({"status":0,"name":"success"})"},
       {1245, 1242, 1220, 1411, 1412}},
      // A library text that is JSON is embedded; refusals are objects with their line.
      {"--json embeds JSON and refuses in JSON", "get-entry x\nfrobnicate\n", L"--json --keep-going",
       1,
       {R"({"status":0,"name":"success","response":{"entry":1}})",
        R"x({"error":"unknown command \"frobnicate\" (help lists the commands)","line":2})x"},
       {1231}},
  });
}

TEST(VarnctlShellTest, QuotesTakeTextAsItStandsOrAsJson) {
  FakePlugin plugin;
  ASSERT_TRUE(plugin.serving());
  const std::string input =
      "import-entries 'C:\\temp\\new.csv' 2 0\n"
      "get-entry 'C:\\temp\\new'\n"
      "get-entry \"C:\\\\temp\\\\new \\u00e9\"\n"
      "get-entry C:\\temp\\new\n"
      "set-variable 'Auto lock' \"a\\tb\"\n";
  std::string output;
  // The refused last line fails the piped run at its end.
  EXPECT_EQ(RunShell(plugin, L"--session Quotes", input, output), 1) << output;
  const std::vector<FakePlugin::Request> requests = plugin.requests();
  ASSERT_EQ(plugin.ids(), (std::vector<uint32_t>{980, 1802, 1231, 1231, 1231, 992})) << output;
  EXPECT_EQ(requests[1].json()["2"], "C:\\temp\\new.csv");
  EXPECT_EQ(requests[2].json()["2"], "C:\\temp\\new");
  EXPECT_EQ(requests[3].json()["2"], "C:\\temp\\new \xC3\xA9");
  EXPECT_EQ(requests[4].json()["2"], "C:\\temp\\new");  // a bare last word as it stands
  // The refused line sent nothing and said how to write it.
  EXPECT_NE(output.find("varnctl: line 5: set-variable: argument value holds a control character"),
            std::string::npos)
      << output;
}

TEST(VarnctlShellTest, SecretsComeFromAFileOrTheEnvironmentInOrder) {
  FakePlugin plugin;
  ASSERT_TRUE(plugin.serving());
  const ScopedFile secrets(plugin.ns() + L".secrets", "first pass\r\nold\nnew one\n");
  const std::wstring variable = L"VARNCTL_TEST_SECRET_" + plugin.ns();
  ASSERT_TRUE(SetEnvironmentVariableW(variable.c_str(), L"from the environment"));
  const std::string input =
      "open-storage -\n"
      "change-password - -\n"
      "open-storage \"-\"\n"  // quoted: the text "-" itself
      "set-variable Name -\n"
      "open-storage -\n";  // none left: refused, nothing sent
  std::string output;
  const int exitCode = IpcTest::RunCaptured(
      ShellCommand(plugin.ns(), L"--session Secrets --secret-file \"" + secrets.path() +
                                    L"\" --secret-env " + variable),
      output, 30000, &input);
  SetEnvironmentVariableW(variable.c_str(), nullptr);
  EXPECT_EQ(exitCode, 1) << output;  // the last line was refused
  const std::vector<FakePlugin::Request> requests = plugin.requests();
  ASSERT_EQ(plugin.ids(), (std::vector<uint32_t>{980, 1061, 1110, 1061, 1241, 992})) << output;
  auto secret = [&](size_t request, const char* member) {
    return Decode(requests[request].json()[member].get<std::string>());
  };
  EXPECT_EQ(secret(1, "2"), "first pass");
  EXPECT_EQ(secret(2, "2"), "old");
  EXPECT_EQ(secret(2, "3"), "new one");
  EXPECT_EQ(secret(3, "2"), "-");
  EXPECT_EQ(secret(4, "3"), "from the environment");
  // No secret is printed, and the last "-" is refused in one line.
  for (const char* plain : {"first pass", "new one", "from the environment"}) {
    EXPECT_EQ(output.find(plain), std::string::npos) << plain;
  }
  EXPECT_NE(output.find("varnctl: line 5: open-storage: argument password no secret left for \"-\""),
            std::string::npos)
      << output;

  // A secret file or variable that is not there is a usage error before any session.
  for (const std::wstring& options :
       {L"--secret-file \"" + secrets.path() + L".none\"", L"--secret-env " + variable}) {
    FakePlugin unused;
    EXPECT_EQ(IpcTest::RunCaptured(ShellCommand(unused.ns(), options), output, 30000, &input), 1)
        << output;
    EXPECT_EQ(unused.ids(), std::vector<uint32_t>{});
  }
}

TEST(VarnctlShellTest, AConfirmationOfAnIdInUseKeepsTheFirstToken) {
  FakePlugin plugin;
  ASSERT_TRUE(plugin.serving());
  // create-session with the shell's own id: the plug-in confirms it again, with another
  // token; it keeps the session it has, so the first token is still the one that decodes.
  const std::string input = "create-session\nget-variable x\nopen-storage pw\n";
  std::string output;
  EXPECT_EQ(RunShell(plugin, L"--session Twice", input, output), 0) << output;
  // The first "session Twice" is the start and the second the new confirmation, printed before the
  // status of create-session. "value with spaces" is encoded with the first token, so it is
  // readable only if the shell still decodes with that one.
  EXPECT_EQ(Lines(output), (std::vector<std::string>{"session Twice", "session Twice", "status 0",
                                                     "status 0", "value with spaces",
                                                     "status 0"}));
  const std::vector<FakePlugin::Request> requests = plugin.requests();
  // The id is created twice but destroyed once, at the end.
  ASSERT_EQ(plugin.ids(), (std::vector<uint32_t>{980, 980, 1242, 1061, 992}));
  // The other direction: secrets sent after the second confirmation are encoded with the first
  // token too.
  EXPECT_EQ(Decode(requests[3].json()["2"].get<std::string>()), "pw");
}

TEST(VarnctlShellTest, InterruptDestroysTheSessionAndExits130) {
  // Wine delivers no console control event to a process started without a console (as
  // here), so the interrupt comes through varnctl's seam: an event it treats as Ctrl+C.
  FakePlugin plugin;
  ASSERT_TRUE(plugin.serving());
  const std::wstring eventName = L"Local\\VarnctlInterrupt_" + plugin.ns();
  Qn::UniqueHandle interrupt(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
  ASSERT_TRUE(interrupt);
  ASSERT_TRUE(SetEnvironmentVariableW(L"VARNCTL_INTERRUPT_EVENT", eventName.c_str()));
  TestSupport::ShellProcess shell(
      ShellCommand(plugin.ns(), L"--session Interrupted", L"varnctl_testbuild.exe"));
  SetEnvironmentVariableW(L"VARNCTL_INTERRUPT_EVENT", nullptr);
  ASSERT_TRUE(shell.started());
  ASSERT_GE(shell.WaitForLine("session Interrupted"), 0);
  ASSERT_TRUE(shell.Send("is-locked"));
  ASSERT_GE(shell.WaitForLine("status 8"), 0);
  ASSERT_TRUE(SetEvent(interrupt.get()));
  EXPECT_GE(shell.WaitForLine("varnctl: interrupted; session Interrupted destroyed"), 0);
  EXPECT_EQ(shell.Finish(), 130);
  EXPECT_EQ(plugin.ids(), (std::vector<uint32_t>{980, 1245, 992}));
  EXPECT_EQ(plugin.requests().back().json(), nlohmann::json({{"1", "Interrupted"}}));
}

TEST(VarnctlShellTest, HelpShowsQuotingSecretsAndHowToEnd) {
  FakePlugin plugin;
  ASSERT_TRUE(plugin.serving());
  const std::string input = "help\nhelp statuses\nhelp bogus\n";
  std::string output;
  EXPECT_EQ(RunShell(plugin, L"--session Help", input, output), 1);  // help bogus
  for (const char* text :
       {"\n  exit, quit            destroy the session and end",
        "\n  'C:\\temp\\new.qnv'     single quotes: the text exactly as it stands\n",
        "\n  open-storage -        a bare - asks for the secret with echo off",
        "\n   8  storage not open      no storage is open\n",
        "\n  10  wrong password        vault code 3: the password does not open the storage",
        // What the numbers and flags of a command mean.
        "\n      create-value: the key-derivation (PBKDF2) iteration count of the new vault: 0",
        "\n      flag1: true: lower-case letters a-z\n",
        "\n      flag4: true: symbols (the 32 printable ASCII symbols); at least one flag must",
        "varnctl: line 3: help: unknown topic \"bogus\""}) {
    EXPECT_NE(output.find(text), std::string::npos) << text << output;
  }
}

}  // namespace
