// The stand-in IPC library through its exported functions: delivery and results of
// QnIPC_Send and QnIPC_Request, concurrency and waiting clients, malformed and idle
// traffic, late readers, the sender's identity taken from the connection, exclusive
// channel names, and stopping.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "product/qn_orb_ipc_32.h"
#include "standin/ipc/ipc_frame.h"
#include "standin/ipc/pipe_io.h"
#include "tests/support/ipc_test_util.h"
#include "tests/support/unique_name.h"

// A library built by another compiler may return its one-byte bool in AL and leave the
// rest of EAX as it was. This stand-in export does just that for "false"; whoever reads
// the result through the declared type must see false.
extern "C" decltype(QnIPC_MessageIsClientCurrentUser) FalseWithGarbageAbove;
asm(".text\n"
    ".globl _FalseWithGarbageAbove@4\n"
    "_FalseWithGarbageAbove@4:\n"
    "  movl $0xABCDEF00, %eax\n"
    "  ret $4\n");

namespace {

constexpr wchar_t kChannel[] = L"Target";

// A message callback whose behaviour each test sets: the status to answer, an optional
// response, and an optional gate that holds callbacks until released.
struct Recorder {
  std::mutex mutex;
  std::condition_variable changed;
  uint32_t answer = 0;
  std::string response;
  bool gated = false;
  bool released = false;
  int inside = 0;
  int maxInside = 0;
  int calls = 0;
  std::vector<std::string> bodies;
  std::vector<uint32_t> ids;
  std::vector<uint32_t> processIds;
  std::vector<std::wstring> senders;
  std::vector<int> currentUser;
  std::atomic<int> finished{0};

  void Release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }
  bool WaitInside(int count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return inside >= count; });
  }

  static uint32_t __stdcall Callback(uint32_t id, const void* body, uint32_t size, void* message,
                                     void* context) {
    auto* self = static_cast<Recorder*>(context);
    std::unique_lock<std::mutex> lock(self->mutex);
    ++self->calls;
    self->ids.push_back(id);
    self->bodies.emplace_back(static_cast<const char*>(body), body != nullptr ? size : 0);
    self->processIds.push_back(QnIPC_MessageGetClientProcessId(message));
    self->senders.emplace_back(QnIPC_MessageGetSenderChannel(message));
    self->currentUser.push_back(QnIPC_MessageIsClientCurrentUser(message));
    self->maxInside = std::max(self->maxInside, ++self->inside);
    self->changed.notify_all();
    if (self->gated) {
      self->changed.wait_for(lock, std::chrono::seconds(20), [&] { return self->released; });
    }
    if (!self->response.empty()) {
      QnIPC_MessageSetResponse(message, self->response.data(),
                               static_cast<uint32_t>(self->response.size()));
    }
    --self->inside;
    ++self->finished;
    return self->answer;
  }
};

class IpcStandinTest : public testing::Test {
 protected:
  void SetUp() override { ns_ = UniqueName(L"Standin"); }
  void TearDown() override {
    if (server_ != 0) QnIPC_StopServer(server_);
  }
  uint32_t Run(uint32_t instances) {
    return QnIPC_RunServer(&server_, ns_.c_str(), kChannel, instances, &Recorder::Callback,
                           &recorder_, 0);
  }
  uint32_t Request(uint32_t id, const std::string& body, uint32_t& status, std::string& response,
                   uint32_t timeoutMs = 10000) {
    void* bytes = nullptr;
    uint32_t size = 0;
    const uint32_t result = QnIPC_Request(ns_.c_str(), kChannel, L"Client", id, body.data(),
                                          static_cast<uint32_t>(body.size()), timeoutMs, &status,
                                          &bytes, &size);
    response.assign(static_cast<const char*>(bytes), bytes != nullptr ? size : 0);
    QnIPC_FreeResponse(bytes);
    return result;
  }
  uint32_t Send(uint32_t id, const std::string& body, uint32_t timeoutMs = 3000) {
    QnIPC_SendOptions options = {24, timeoutMs, 0, 0, 0, 1, {0, 0, 0}};
    return QnIPC_Send(ns_.c_str(), kChannel, 3, id, body.data(),
                      static_cast<uint32_t>(body.size()), 0, &options);
  }

  std::wstring ns_;
  uint32_t server_ = 0;
  Recorder recorder_;
};

TEST_F(IpcStandinTest, RequestCarriesIdSenderBodyAndBringsBackStatusAndResponse) {
  recorder_.answer = 12;
  recorder_.response = "{\"1\":\"r\xC3\xA9\"}";
  ASSERT_EQ(Run(16), QnIPC_Ok);
  EXPECT_NE(server_, 0u);
  uint32_t status = 0;
  std::string response;
  ASSERT_EQ(Request(1231, "{\"1\":\"x\"}", status, response), QnIPC_Ok);
  EXPECT_EQ(status, 12u);
  EXPECT_EQ(response, recorder_.response);
  ASSERT_EQ(recorder_.calls, 1);
  EXPECT_EQ(recorder_.ids[0], 1231u);
  EXPECT_EQ(recorder_.bodies[0], "{\"1\":\"x\"}");
  EXPECT_EQ(recorder_.senders[0], L"Client");
  EXPECT_EQ(recorder_.processIds[0], GetCurrentProcessId());
  EXPECT_EQ(recorder_.currentUser[0], 1);
}

TEST_F(IpcStandinTest, EmptyBodyArrivesAsNullPointer) {
  ASSERT_EQ(Run(2), QnIPC_Ok);
  uint32_t status = 99;
  std::string response;
  ASSERT_EQ(Request(5, "", status, response), QnIPC_Ok);
  EXPECT_EQ(status, 0u);
  EXPECT_TRUE(response.empty());
  EXPECT_EQ(recorder_.bodies.at(0), "");
}

TEST_F(IpcStandinTest, SendResultsForAcceptedRefusedAndMissingTargets) {
  EXPECT_EQ(Send(1, "{}"), QnIPC_NoSuchChannel);
  ASSERT_EQ(Run(2), QnIPC_Ok);
  EXPECT_EQ(Send(1, "{}"), QnIPC_Ok);
  recorder_.answer = 6;
  EXPECT_EQ(Send(1, "{}"), QnIPC_Refused);
  // The options record is checked: a short record is an invalid argument.
  QnIPC_SendOptions shortOptions = {8, 3000, 0, 0, 0, 1, {0, 0, 0}};
  EXPECT_EQ(QnIPC_Send(ns_.c_str(), kChannel, 3, 1, "{}", 2, 0, &shortOptions),
            QnIPC_InvalidArgument);
}

// Standard error of this process goes to a temporary file while it lives (the library
// reports there what it cannot tell the client); Text() is what was written.
class CapturedStandardError {
 public:
  CapturedStandardError() : previous_(GetStdHandle(STD_ERROR_HANDLE)) {
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    path_ = std::wstring(folder) + UniqueName(L"ipc_stderr") + L".txt";
    file_.reset(CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY, nullptr));
    if (file_) SetStdHandle(STD_ERROR_HANDLE, file_.get());
  }
  ~CapturedStandardError() {
    SetStdHandle(STD_ERROR_HANDLE, previous_);
    file_.reset();
    DeleteFileW(path_.c_str());
  }
  std::string Text() const {
    Qn::UniqueHandle reader(CreateFileW(path_.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                        0, nullptr));
    std::string text(4096, '\0');
    DWORD read = 0;
    if (!reader || !ReadFile(reader.get(), text.data(), static_cast<DWORD>(text.size()), &read,
                             nullptr)) {
      return {};
    }
    text.resize(read);
    return text;
  }

 private:
  HANDLE previous_;
  std::wstring path_;
  Qn::UniqueHandle file_;
};

// The largest storage file of the vault library: a reply listing a whole storage must fit.
constexpr uint32_t kStorageLimitBytes = 64u * 1024 * 1024;

TEST_F(IpcStandinTest, ResponsesAsLargeAsAStorageArriveWhole) {
  ASSERT_EQ(Run(2), QnIPC_Ok);
  for (const uint32_t size : {8u * 1024 * 1024 + 1, kStorageLimitBytes}) {
    recorder_.response.assign(size, 'x');
    recorder_.response.front() = '[';
    recorder_.response.back() = ']';
    uint32_t status = 99;
    std::string response;
    ASSERT_EQ(Request(1, "{}", status, response, 120000), QnIPC_Ok) << size;
    EXPECT_EQ(status, 0u) << size;
    EXPECT_TRUE(response == recorder_.response) << size << " bytes sent, " << response.size()
                                                << " received";
  }
}

TEST_F(IpcStandinTest, ResponseBeyondTheFrameLimitGetsItsOwnResultAndIsReported) {
  ASSERT_GE(QnIpcStandin::kMaxPayloadBytes, kStorageLimitBytes);
  recorder_.response.assign(QnIpcStandin::kMaxPayloadBytes + 1, 'x');
  ASSERT_EQ(Run(2), QnIPC_Ok);
  CapturedStandardError error;
  struct Case {
    uint32_t answer;
    uint32_t sendResult;
  };
  for (const Case c : {Case{0, QnIPC_Ok}, Case{3, QnIPC_Refused}}) {
    recorder_.answer = c.answer;
    uint32_t status = 99;
    std::string response = "left over";
    // The client learns that it was answered, with which status, and why no bytes came.
    EXPECT_EQ(Request(1, "{}", status, response, 60000), QnIPC_ResponseTooLarge) << c.answer;
    EXPECT_EQ(status, c.answer);
    EXPECT_TRUE(response.empty());
    // A sender waits for the status only.
    EXPECT_EQ(Send(1, "{}", 60000), c.sendResult) << c.answer;
  }
  const std::string log = error.Text();
  EXPECT_NE(log.find("the response to message 1 on"), std::string::npos) << log;
  EXPECT_NE(log.find(std::to_string(QnIpcStandin::kMaxPayloadBytes + 1) +
                     " bytes, beyond the limit of " +
                     std::to_string(QnIpcStandin::kMaxPayloadBytes)),
            std::string::npos)
      << log;
  // The limit itself still goes through.
  recorder_.answer = 0;
  recorder_.response.pop_back();
  uint32_t status = 99;
  std::string response;
  ASSERT_EQ(Request(1, "{}", status, response, 120000), QnIPC_Ok);
  EXPECT_EQ(status, 0u);
  EXPECT_EQ(response.size(), QnIpcStandin::kMaxPayloadBytes);
}

TEST_F(IpcStandinTest, BusyTargetAnswersBusyAfterTheTimeout) {
  recorder_.gated = true;
  ASSERT_EQ(Run(1), QnIPC_Ok);
  std::thread first([&] { EXPECT_EQ(Send(1, "{}", 20000), QnIPC_Ok); });
  ASSERT_TRUE(recorder_.WaitInside(1));
  EXPECT_EQ(Send(2, "{}", 300), QnIPC_ChannelBusy);
  recorder_.Release();
  first.join();
  EXPECT_EQ(recorder_.calls, 1);
}

TEST_F(IpcStandinTest, CallbacksRunOnSeveralThreadsAtOnce) {
  recorder_.gated = true;
  ASSERT_EQ(Run(4), QnIPC_Ok);
  std::vector<std::thread> clients;
  std::atomic<int> answered{0};
  for (int i = 0; i < 4; ++i) {
    clients.emplace_back([&] {
      uint32_t status = 1;
      std::string response;
      if (Request(7, "{}", status, response, 30000) == QnIPC_Ok && status == 0) ++answered;
    });
  }
  const bool allInside = recorder_.WaitInside(4);
  recorder_.Release();
  for (auto& client : clients) client.join();
  EXPECT_TRUE(allInside);
  EXPECT_EQ(recorder_.maxInside, 4);
  EXPECT_EQ(answered.load(), 4);
}

TEST_F(IpcStandinTest, ClientProcessIdsComeFromTheConnection) {
  ASSERT_EQ(Run(16), QnIPC_Ok);
  const std::wstring varnctl = ExeDirectory() + L"\\varnctl.exe";
  std::vector<IpcTest::Child> children;
  for (int i = 0; i < 6; ++i) {
    children.push_back(IpcTest::StartProcess(L"\"" + varnctl + L"\" --namespace " + ns_ +
                                             L" --channel " + kChannel + L" send 42 {\\\"1\\\":" +
                                             std::to_wstring(i) + L"}"));
    ASSERT_TRUE(children.back().process) << "cannot start " << testing::PrintToString(varnctl);
  }
  std::set<uint32_t> started;
  for (auto& child : children) {
    EXPECT_EQ(IpcTest::WaitExit(child, 30000), 0);
    started.insert(child.processId);
  }
  std::lock_guard<std::mutex> lock(recorder_.mutex);
  EXPECT_EQ(std::set<uint32_t>(recorder_.processIds.begin(), recorder_.processIds.end()), started);
  std::set<std::string> expected;
  for (int i = 0; i < 6; ++i) expected.insert("{\"1\":" + std::to_string(i) + "}");
  EXPECT_EQ(std::set<std::string>(recorder_.bodies.begin(), recorder_.bodies.end()), expected);
  for (const auto& sender : recorder_.senders) EXPECT_EQ(sender.rfind(L"Varnctl_", 0), 0u);
}

TEST_F(IpcStandinTest, MalformedOrOversizedFramesCloseOnlyThatConnection) {
  recorder_.gated = true;
  ASSERT_EQ(Run(2), QnIPC_Ok);
  // A request whose callback runs on the other serving thread must not be affected.
  std::atomic<uint32_t> runningResult{99};
  std::thread running([&] {
    uint32_t status = 1;
    std::string response;
    runningResult = Request(2, "{}", status, response, 30000);
  });
  ASSERT_TRUE(recorder_.WaitInside(1));

  struct Case {
    const char* name;
    std::vector<uint8_t> frame;
  };
  auto patched = [](auto change) {
    std::vector<uint8_t> frame = IpcTest::RequestFrame(1, L"c", "{}");
    auto* header = reinterpret_cast<QnIpcStandin::RequestHeader*>(frame.data());
    change(*header);
    return frame;
  };
  std::vector<Case> cases = {
      {"bad magic", patched([](auto& h) { h.magic = 0x12345678; })},
      {"reply kind", patched([](auto& h) { h.kind = QnIpcStandin::kKindReply; })},
      {"oversized body", patched([](auto& h) { h.bodySize = QnIpcStandin::kMaxPayloadBytes + 1; })},
      {"oversized sender", patched([](auto& h) { h.senderChars = 100000; })},
      {"zero in sender", IpcTest::RequestFrame(1, std::wstring(L"a\0b", 3), "{}")},
  };
  for (const auto& c : cases) {
    Qn::UniqueHandle pipe = IpcTest::OpenRawPipe(ns_, kChannel);
    ASSERT_TRUE(pipe) << c.name;
    ASSERT_TRUE(IpcTest::WriteRaw(pipe.get(), c.frame.data(), static_cast<uint32_t>(c.frame.size())))
        << c.name;
    EXPECT_TRUE(IpcTest::ServerClosed(pipe.get(), 10000)) << c.name;
  }
  EXPECT_EQ(recorder_.calls, 1);
  // The running request still gets its answer, and the channel still serves.
  recorder_.Release();
  running.join();
  EXPECT_EQ(runningResult.load(), QnIPC_Ok);
  uint32_t status = 1;
  std::string response;
  EXPECT_EQ(Request(3, "{}", status, response), QnIPC_Ok);
  EXPECT_EQ(recorder_.calls, 2);
}

TEST_F(IpcStandinTest, ConnectionsThatSendNothingDoNotKeepClientsOut) {
  ASSERT_EQ(Run(16), QnIPC_Ok);
  // Every instance is taken by a connection that never sends its request.
  std::vector<Qn::UniqueHandle> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(IpcTest::OpenRawPipe(ns_, kChannel));
    ASSERT_TRUE(idle.back());
  }
  // A message sent with the plug-in's own timeout still gets through...
  EXPECT_EQ(Send(1, "{}", 3000), QnIPC_Ok);
  EXPECT_EQ(recorder_.calls, 1);
  // ...because the server dropped the idle connections.
  for (auto& pipe : idle) EXPECT_TRUE(IpcTest::ServerClosed(pipe.get(), 10000));
}

// Idle connections hold no serving thread: however many this process opens and keeps
// (more than it may keep unsent, which closes the surplus), another process's request
// with the usual timeout of varnctl gets through, and so does one of this process once
// the crowd has been dropped.
TEST_F(IpcStandinTest, AnIdleCrowdDoesNotKeepAnotherProcessOut) {
  // A connection made once, without waiting when the pipe is busy.
  auto OpenOnce = [](const std::wstring& name) -> HANDLE {
    const HANDLE handle = CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    return handle != INVALID_HANDLE_VALUE ? handle : nullptr;
  };
  const std::wstring channel = QnIpcStandin::PipeName(ns_.c_str(), kChannel);
  const std::wstring waitingRoom = channel + L"\\wait";
  ASSERT_EQ(Run(16), QnIPC_Ok);
  const std::wstring varnctl = ExeDirectory() + L"\\varnctl.exe";
  for (const int crowd : {64, 160, 400}) {
    std::vector<Qn::UniqueHandle> idle;
    for (int i = 0; i < crowd; ++i) {
      Qn::UniqueHandle pipe;
      // While every listening instance has just been taken, the next one comes soon. The
      // crowd also tries the waiting room that the library once served beside a busy
      // channel (its connections held serving threads as well); today it does not exist.
      for (int attempt = 0; attempt < 1000 && !pipe; ++attempt) {
        pipe.reset(OpenOnce(channel));
        if (!pipe) pipe.reset(OpenOnce(waitingRoom));
        if (!pipe) Sleep(1);
      }
      ASSERT_TRUE(pipe) << crowd << ": connection " << i;
      idle.push_back(std::move(pipe));
    }
    const int callsBefore = recorder_.calls;
    std::string output;
    EXPECT_EQ(IpcTest::RunCaptured(L"\"" + varnctl + L"\" --namespace " + ns_ + L" --channel " +
                                       kChannel + L" send 42 {}",
                                   output),
              0)
        << crowd << " idle connections: " << output;
    EXPECT_EQ(recorder_.calls, callsBefore + 1) << crowd;
    for (auto& pipe : idle) EXPECT_TRUE(IpcTest::ServerClosed(pipe.get(), 10000)) << crowd;
    EXPECT_EQ(Send(1, "{}", 3000), QnIPC_Ok) << crowd;
  }
}

TEST_F(IpcStandinTest, ReplyWaitsForAClientThatReadsItLate) {
  recorder_.response = "{\"1\":\"late\"}";
  ASSERT_EQ(Run(2), QnIPC_Ok);
  Qn::UniqueHandle pipe = IpcTest::OpenRawPipe(ns_, kChannel);
  ASSERT_TRUE(pipe);
  const std::vector<uint8_t> frame = IpcTest::RequestFrame(9, L"slow", "{}");
  ASSERT_TRUE(IpcTest::WriteRaw(pipe.get(), frame.data(), static_cast<uint32_t>(frame.size())));
  // The client reads well after the server has written (a busy client, a paused thread).
  Sleep(1500);
  Qn::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  QnIpcStandin::ReplyHeader reply = {};
  ASSERT_TRUE(QnIpcStandin::ReadExact(pipe.get(), event.get(), nullptr, &reply, sizeof(reply),
                                      GetTickCount64() + 10000));
  ASSERT_EQ(reply.responseSize, recorder_.response.size());
  std::string response(reply.responseSize, '\0');
  ASSERT_TRUE(QnIpcStandin::ReadExact(pipe.get(), event.get(), nullptr, response.data(),
                                      reply.responseSize, GetTickCount64() + 10000));
  EXPECT_EQ(response, recorder_.response);
  EXPECT_EQ(recorder_.calls, 1);
}

TEST_F(IpcStandinTest, ManyMoreClientsThanInstancesAllGetTheirAnswer) {
  ASSERT_EQ(Run(16), QnIPC_Ok);
  constexpr int kClients = 200;
  std::atomic<int> answered{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&, i] {
      uint32_t status = 1;
      std::string response;
      if (Request(100 + i, "{}", status, response, 60000) == QnIPC_Ok && status == 0) ++answered;
    });
  }
  for (auto& client : clients) client.join();
  EXPECT_EQ(answered.load(), kClients);
  std::lock_guard<std::mutex> lock(recorder_.mutex);
  EXPECT_EQ(recorder_.calls, kClients);
}

// A channel with a single pipe instance, served by hand: every other client of the
// process finds no listening instance and waits its turn. Turns are handed on (more
// threads wait than may try at once, and each gets through in time), and a waiting
// thread answers busy when its own deadline comes while the instance stays taken.
class OneInstanceChannel {
 public:
  explicit OneInstanceChannel(const std::wstring& ns)
      : name_(L"\\\\.\\pipe\\QnOrbIpc\\" + ns + L"\\" + kChannel),
        pipe_(CreateNamedPipeW(name_.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, 1,
                               4096, 4096, 0, nullptr)) {}
  ~OneInstanceChannel() {
    if (server_.joinable()) server_.join();
    CloseHandle(pipe_);
  }
  bool ok() const { return pipe_ != INVALID_HANDLE_VALUE; }
  const std::wstring& name() const { return name_; }

  // Answers `count` requests with status 0, one connection after the other.
  void Serve(int count) {
    server_ = std::thread([this, count] {
      for (int i = 0; i < count; ++i) {
        if (!ConnectNamedPipe(pipe_, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) return;
        QnIpcStandin::RequestHeader header = {};
        std::vector<uint8_t> rest;
        if (ReadAll(&header, sizeof(header))) {
          rest.resize(header.senderChars * sizeof(wchar_t) + header.bodySize);
          if (ReadAll(rest.data(), static_cast<DWORD>(rest.size()))) {
            uint8_t reply[1 + sizeof(QnIpcStandin::ReplyHeader)] = {QnIpcStandin::kServing};
            const QnIpcStandin::ReplyHeader answer = {QnIpcStandin::kFrameMagic,
                                                     QnIpcStandin::kKindReply, 0, 0};
            memcpy(reply + 1, &answer, sizeof(answer));
            DWORD written = 0;
            WriteFile(pipe_, reply, sizeof(reply), &written, nullptr);
            uint8_t probe = 0;
            ReadAll(&probe, 1);  // until the client has closed its end
          }
        }
        DisconnectNamedPipe(pipe_);
      }
    });
  }

 private:
  bool ReadAll(void* buffer, DWORD size) {
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (DWORD done = 0; done < size;) {
      DWORD got = 0;
      if (!ReadFile(pipe_, bytes + done, size - done, &got, nullptr) || got == 0) return false;
      done += got;
    }
    return true;
  }

  std::wstring name_;
  HANDLE pipe_;
  std::thread server_;
};

TEST_F(IpcStandinTest, ThreadsWaitingForAFreeInstanceTakeTurnsAndKeepTheirDeadlines) {
  constexpr int kThreads = 12;  // more than may try the pipe at once
  struct Case {
    const char* what;
    bool instanceHeld;  // a client holds the only instance throughout
    uint32_t timeoutMs;
    uint32_t expected;
  };
  const Case cases[] = {
      {"served one after the other", false, 30000, QnIPC_Ok},
      {"instance never free", true, 400, QnIPC_ChannelBusy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ns_ = UniqueName(L"Standin");
    OneInstanceChannel channel(ns_);
    ASSERT_TRUE(channel.ok());
    HANDLE holder = INVALID_HANDLE_VALUE;
    if (c.instanceHeld) {
      // A new instance listens before its server connects it: this client takes it.
      holder = CreateFileW(channel.name().c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(holder, INVALID_HANDLE_VALUE);
    } else {
      channel.Serve(kThreads);
    }
    std::vector<uint32_t> results(kThreads, ~0u);
    std::vector<std::thread> clients;
    for (int i = 0; i < kThreads; ++i) {
      clients.emplace_back([&, i] {
        uint32_t status = 1;
        std::string response;
        results[i] = Request(1, "{}", status, response, c.timeoutMs);
      });
    }
    for (auto& client : clients) client.join();
    if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
    EXPECT_EQ(std::count(results.begin(), results.end(), c.expected), kThreads);
  }
}

TEST_F(IpcStandinTest, CurrentUserResultIsReadAsAOneByteBool) {
  static_assert(std::is_same_v<decltype(QnIPC_MessageIsClientCurrentUser(nullptr)), bool>);
  // What the admission check does with the result.
  auto* isCurrentUser = &FalseWithGarbageAbove;
  EXPECT_FALSE(isCurrentUser(nullptr));
  EXPECT_TRUE(!isCurrentUser(nullptr));
  // The stand-in's own export answers a bool as well.
  ASSERT_EQ(Run(2), QnIPC_Ok);
  uint32_t status = 1;
  std::string response;
  ASSERT_EQ(Request(1, "{}", status, response), QnIPC_Ok);
  EXPECT_EQ(recorder_.currentUser.at(0), 1);
}

bool RunningUnderWine() {
  HMODULE ntdll = GetModuleHandleW(L"ntdll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

TEST_F(IpcStandinTest, AnonymousClientIsNotTheCurrentUser) {
  // Wine hands the server the client's full token whatever quality of service the client
  // asked for, so this can only be seen on Windows.
  if (RunningUnderWine()) GTEST_SKIP() << "Wine ignores the client's impersonation level";
  ASSERT_EQ(Run(2), QnIPC_Ok);
  Qn::UniqueHandle pipe = IpcTest::OpenRawPipe(ns_, kChannel, SECURITY_ANONYMOUS);
  ASSERT_TRUE(pipe);
  const std::vector<uint8_t> frame = IpcTest::RequestFrame(8, L"anon", "{}");
  ASSERT_TRUE(IpcTest::WriteRaw(pipe.get(), frame.data(), static_cast<uint32_t>(frame.size())));
  QnIpcStandin::ReplyHeader reply = {};
  Qn::UniqueHandle event(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  ASSERT_TRUE(QnIpcStandin::ReadExact(pipe.get(), event.get(), nullptr, &reply, sizeof(reply),
                                      GetTickCount64() + 10000));
  std::lock_guard<std::mutex> lock(recorder_.mutex);
  ASSERT_EQ(recorder_.calls, 1);
  EXPECT_EQ(recorder_.currentUser[0], 0);
}

TEST_F(IpcStandinTest, ChannelNameCannotBeTakenTwice) {
  ASSERT_EQ(Run(2), QnIPC_Ok);
  uint32_t second = 0;
  EXPECT_EQ(QnIPC_RunServer(&second, ns_.c_str(), kChannel, 2, &Recorder::Callback, &recorder_, 0),
            QnIPC_ChannelInUse);
  EXPECT_EQ(second, 0u);
  // The same channel name in another namespace is another channel.
  const std::wstring other = UniqueName(L"Other");
  ASSERT_EQ(QnIPC_RunServer(&second, other.c_str(), kChannel, 2, &Recorder::Callback, &recorder_, 0),
            QnIPC_Ok);
  EXPECT_EQ(QnIPC_StopServer(second), QnIPC_Ok);
}

TEST_F(IpcStandinTest, StopWaitsForRunningCallbacksAndEndsTheChannel) {
  recorder_.gated = true;
  ASSERT_EQ(Run(4), QnIPC_Ok);
  std::thread client([&] {
    uint32_t status = 0;
    std::string response;
    Request(1, "{}", status, response, 30000);
  });
  ASSERT_TRUE(recorder_.WaitInside(1));
  std::atomic<bool> stopReturned{false};
  int finishedWhenStopped = -1;
  std::thread stopper([&] {
    QnIPC_StopServer(server_);
    finishedWhenStopped = recorder_.finished.load();
    stopReturned = true;
  });
  Sleep(200);
  EXPECT_FALSE(stopReturned.load());  // a callback still runs
  recorder_.Release();
  stopper.join();
  client.join();
  server_ = 0;
  EXPECT_EQ(finishedWhenStopped, 1);
  EXPECT_EQ(Send(1, "{}"), QnIPC_NoSuchChannel);
  EXPECT_EQ(recorder_.calls, 1);
}

}  // namespace
