// The front end over a recording file context: line format, filtering, markers,
// header and footer, buffers, conversions, last-error, refresh period, debug output;
// and over the real file context: a deferred open, and threads writing whole lines.
#include "logging/logger_win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <regex>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/file_context_fixture.h"
#include "tests/support/logging_test_support.h"

namespace {

using QnOrbLogging::FileContext;
using QnOrbLogging::Level;
using QnOrbLogging::LevelNumber;
using QnOrbLogging::LoggerWin;
using QnOrbLogging::OpenFlag;
using QnOrbLogging::OpenFlags;

// What the fake file contexts of one test saw; outlives the logger.
struct Recording {
  // One entry for each Write call, terminator included. The blank line before a session header is
  // an entry of its own.
  std::vector<std::string> writes;
  // Tells a reopened logger, which makes a second context, from a repeated Open, which keeps the
  // first.
  int contexts = 0;
  // The logger refreshes its configuration by calling Initialize again, so this also counts the
  // refreshes.
  int initializeCalls = 0;
  int flushes = 0;
  // Negative levels are real settings here, -1 silences everything, so the mark for "not
  // configured" has to lie far outside them.
  int32_t configuredLevel = INT_MIN;  // INT_MIN: nothing configured
  bool debugOutput = false;
  uint32_t lastFlags = 0;
  std::function<void()> onInitialize;  // runs inside Initialize, with the logger's mutex held
};

// Replaces the operations that would touch disk or registry with notes in the shared Recording. It
// holds only a reference, so the Recording has to outlive the logger that owns this context.
class RecordingFileContext : public FileContext {
 public:
  RecordingFileContext(Recording& recording, int32_t defaultLevel, uint32_t flags)
      : FileContext(std::make_unique<QnOrbLogging::FileSystem::Path>(), L"", L"Product", L"Component",
                    defaultLevel, flags),
        recording_(recording),
        defaultLevel_(defaultLevel) {
    ++recording_.contexts;
    recording_.lastFlags = flags;
  }
  bool Initialize() override {
    ++recording_.initializeCalls;
    if (recording_.onInitialize) recording_.onInitialize();
    // True on the first call and false afterwards, as with the real context. The logger writes its
    // session header only when it gets true.
    return !std::exchange(initialized_, true);
  }
  void Write(std::string_view line) override { recording_.writes.emplace_back(line); }
  void Flush() override { ++recording_.flushes; }
  int32_t GetLogLevel() override {
    // A configured level wins over the threshold given to Open, whether it is higher or lower.
    return recording_.configuredLevel == INT_MIN ? defaultLevel_ : recording_.configuredLevel;
  }
  bool IsDebugOutputEnabled() override { return recording_.debugOutput; }

 private:
  Recording& recording_;
  int32_t defaultLevel_;
};

// The tick count the test loggers see; tests move it on.
std::atomic<uint64_t> g_tick{100000};
// Set by a thread when it has read the tick count (for the refresh-race probe).
thread_local bool t_reportTickRead = false;
// Lets the refreshing thread wait until the other thread holds its tick count.
std::atomic<bool> g_tickReadReported{false};
ULONGLONG WINAPI TestTickCount() {
  // The count is read before the report is made. In the other order the test could move the clock
  // in between, and the reader would see the new value instead of the old one.
  const uint64_t now = g_tick.load();
  if (t_reportTickRead) g_tickReadReported.store(true);
  return now;
}

// A real LoggerWin with only the clock and the file context exchanged, so filtering, formatting
// and refreshing run as in production.
class TestLogger : public LoggerWin {
 public:
  // The clock is replaced in the constructor, before a test can log or open anything.
  explicit TestLogger(Recording& recording) : recording_(recording) { SetTickSource(&TestTickCount); }
  std::unique_ptr<FileContext> CreateFileContext(const wchar_t*, const wchar_t*, const wchar_t*,
                                                 int32_t threshold, uint32_t flags) override {
    return std::make_unique<RecordingFileContext>(recording_, threshold, flags);
  }
 private:
  Recording& recording_;
};

// `level` a Level or a plain number (for the levels that have no name).
template <typename LevelOrNumber>
void LogWide(LoggerWin& logger, LevelOrNumber level, const char* function, const wchar_t* format, ...) {
  // Goes through LogV because the tests need to pass a function name of their own, or none at all.
  va_list args;
  va_start(args, format);
  logger.LogV(LevelNumber(level), function, format, args);
  va_end(args);
}

// The char format selects the narrow form of LogV, which has its own formatting and conversion.
void LogNarrow(LoggerWin& logger, Level level, const char* function, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logger.LogV(LevelNumber(level), function, format, args);
  va_end(args);
}

// The part of a line after "[pid.tid] ": marker, ": ", name, message (terminator kept).
std::string Body(const std::string& line) {
  // Skipping two characters drops the bracket and one space. In "]  I: " the second space belongs
  // to the marker and stays, so expected texts begin with " I: ". A line without a bracket, such
  // as the blank one, comes back whole.
  const size_t bracket = line.find("] ");
  return bracket == std::string::npos ? line : line.substr(bracket + 2);
}

class LoggerWinTest : public ::testing::Test {
 protected:
  void SetUp() override { logger_ = std::make_unique<TestLogger>(recording_); }
  void Open(Level threshold = Level::kInfo, uint32_t flags = 0) {
    logger_->Open(L"", L"Product", L"Component", LevelNumber(threshold), flags);
  }
  std::string Last() const { return recording_.writes.empty() ? std::string() : recording_.writes.back(); }

  // Declared before the logger so that it is destroyed after it: a logger destroyed while open
  // still writes its auto-closed line into the recording.
  Recording recording_;
  std::unique_ptr<TestLogger> logger_;
};

TEST_F(LoggerWinTest, LineHasTimestampIdsMarkerNameAndMessage) {
  Open();
  LogWide(*logger_, Level::kInfo, "VarnApiPlugin::PluginMain", L"Running");
  const std::regex line(
      R"(^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})\.(\d{3}) \[([0-9a-f]{4,})\.([0-9a-f]{4,})\]  I: VarnApiPlugin::PluginMain: Running\r\n$)");
  std::smatch match;
  const std::string text = Last();
  ASSERT_TRUE(std::regex_match(text, match, line)) << text;
  char ids[32];
  // Both ids are printed in lower-case hex, padded to four digits but not cut, so a larger id gets
  // more digits.
  std::snprintf(ids, sizeof ids, "%04lx.%04lx", GetCurrentProcessId(), GetCurrentThreadId());
  EXPECT_EQ(match[8].str() + "." + match[9].str(), ids);
  SYSTEMTIME now;
  GetLocalTime(&now);
  EXPECT_EQ(std::stoi(match[1].str()), now.wYear);
  EXPECT_LE(std::stoi(match[2].str()), 12);
}

// Each marker is two characters wide, so the text after it stays aligned. Levels from 1 to 6 have
// a marker, while 0, negative levels and 7 give two blanks.
TEST_F(LoggerWinTest, MarkersFollowTheLevelAndTheThresholdFilters) {
  // Set above the highest named level so that level 7 passes too; level 8 is then the first to be
  // filtered.
  recording_.configuredLevel = 7;
  Open();
  const struct {
    int32_t level;
    const char* body;
  } cases[] = {
      {-3, "  : F: m\r\n"}, {0, "  : F: m\r\n"},  {1, "*F: F: m\r\n"}, {2, "*E: F: m\r\n"},
      {3, ".W: F: m\r\n"},  {4, " I: F: m\r\n"}, {5, " D: F: m\r\n"}, {6, " V: F: m\r\n"},
      {7, "  : F: m\r\n"},
  };
  for (const auto& c : cases) {
    // Removes the header lines of Open, or the previous case, so that exactly one write is
    // expected.
    recording_.writes.clear();
    LogWide(*logger_, c.level, "F", L"m");
    ASSERT_EQ(recording_.writes.size(), 1u) << c.level;
    EXPECT_EQ(Body(recording_.writes[0]), c.body) << c.level;
  }
  recording_.writes.clear();
  LogWide(*logger_, 8, "F", L"m");
  EXPECT_TRUE(recording_.writes.empty());
}

TEST_F(LoggerWinTest, ThresholdFromOpenAppliesAndANegativeConfiguredLevelSilencesAll) {
  Open(Level::kVerbose);
  recording_.configuredLevel = INT_MIN;
  LogWide(*logger_, Level::kVerbose, "F", L"six");
  EXPECT_EQ(Body(Last()), " V: F: six\r\n");
  EXPECT_TRUE(logger_->IsLevelEnabled(LevelNumber(Level::kVerbose)));
  // A level passes when it is not above the threshold: with 6 in force, 6 is enabled and 7 is not.
  EXPECT_FALSE(logger_->IsLevelEnabled(7));

  Recording other;
  // With -1 in force even level 0 and fatal lines are above the threshold, while level -1 itself
  // still counts as enabled.
  other.configuredLevel = -1;
  TestLogger silent(other);
  silent.Open(L"", L"P", L"C", LevelNumber(Level::kInfo), 0);
  LogWide(silent, 0, "F", L"zero");
  LogWide(silent, Level::kFatal, "F", L"one");
  EXPECT_TRUE(other.writes.empty());
  EXPECT_TRUE(silent.IsLevelEnabled(-1));
  other.configuredLevel = 4;  // lets the auto-closed line through at destruction
}

TEST_F(LoggerWinTest, OpenWritesBlankLineAndSessionHeader) {
  Open();
  ASSERT_EQ(recording_.writes.size(), 2u);
  EXPECT_EQ(recording_.writes[0], "\r\n");
  DWORD session = 0;
  ASSERT_TRUE(ProcessIdToSessionId(GetCurrentProcessId(), &session));
  char tail[64];
  std::snprintf(tail, sizeof tail, ", session: 0x%lx)\r\n", session);
  // The minutes of the offset may carry a sign of their own, so a form such as "UTC-3:-30" is
  // accepted.
  const std::regex header(R"(^ I: \*\*\*  LOGGING STARTED  \*\*\* \(UTC[+-]\d{1,2}:-?\d{2}, session: 0x[0-9a-f]+\)\r\n$)");
  const std::string body = Body(recording_.writes[1]);
  EXPECT_TRUE(std::regex_match(body, header)) << body;
  EXPECT_TRUE(body.ends_with(tail)) << body;
}

// With this flag the header names UTC as the time base and gives the local offset separately, so a
// reader can still convert the timestamps.
TEST_F(LoggerWinTest, UtcFlagGivesTheUtcHeaderForm) {
  Open(Level::kInfo, OpenFlags(OpenFlag::kUtcTime));
  ASSERT_EQ(recording_.writes.size(), 2u);
  const std::regex header(
      R"(^ I: \*\*\*  LOGGING STARTED  \*\*\* \(UTC\+00:00, local:[+-]\d{1,2}:-?\d{2}, session: 0x[0-9a-f]+\)\r\n$)");
  EXPECT_TRUE(std::regex_match(Body(recording_.writes[1]), header)) << recording_.writes[1];
  // The timestamp is UTC: its hour matches the system time (allowing for a change of hour).
  SYSTEMTIME utc;
  GetSystemTime(&utc);
  // The date and the blank after it take eleven characters, "2000-01-01 ", so the hour starts at
  // index 11.
  const int hour = std::stoi(recording_.writes[1].substr(11, 2));
  // The line was written before the clock was read, so the system hour may already be one further;
  // the remainder handles 23 turning into 0.
  EXPECT_TRUE(hour == utc.wHour || (hour + 1) % 24 == utc.wHour) << recording_.writes[1];
}

TEST_F(LoggerWinTest, HeaderAndFooterFollowTheHeaderLevel) {
  // Threshold 3: neither the blank line nor the level-4 header.
  recording_.configuredLevel = 3;
  // The blank line is filtered together with the header, so a quiet log does not collect empty
  // lines.
  Open();
  EXPECT_TRUE(recording_.writes.empty());
  logger_->Close();
  EXPECT_TRUE(recording_.writes.empty());

  // Flag 0x02 puts header and footer at level 5.
  Recording debug;
  // The configured 5 overrides the 4 passed to Open below, which lets the level 5 header through.
  debug.configuredLevel = 5;
  {
    TestLogger logger(debug);
    logger.Open(L"", L"P", L"C", LevelNumber(Level::kInfo), OpenFlags(OpenFlag::kHeaderAtDebugLevel));
    ASSERT_EQ(debug.writes.size(), 2u);
    EXPECT_TRUE(Body(debug.writes[1]).starts_with(" D: ***  LOGGING STARTED  ***")) << debug.writes[1];
    logger.Close();
    EXPECT_EQ(Body(debug.writes.back()), " D: ***  LOGGING ENDED  ***\r\n");
  }
  Recording filtered;
  {
    TestLogger logger(filtered);
    logger.Open(L"", L"P", L"C", LevelNumber(Level::kInfo), OpenFlags(OpenFlag::kHeaderAtDebugLevel));
    // Nothing is configured here, so the 4 from Open applies and the level 5 header is dropped
    // along with its blank line.
    EXPECT_TRUE(filtered.writes.empty());
  }
  // Destruction with an open context writes the auto-closed line.
  Recording closing;
  { TestLogger logger(closing); logger.Open(L"", L"P", L"C", LevelNumber(Level::kInfo), 0); }
  // The inner block ends the logger without a Close, and the different closing text lets a reader
  // of the log tell the two endings apart.
  EXPECT_EQ(Body(closing.writes.back()), " I: ***  LOG AUTO-CLOSED ***\r\n");
}

TEST_F(LoggerWinTest, CloseThenLogWritesNothingAndReopenWritesANewHeader) {
  Open();
  logger_->Close();
  EXPECT_EQ(Body(Last()), " I: ***  LOGGING ENDED  ***\r\n");
  const size_t count = recording_.writes.size();
  LogWide(*logger_, Level::kError, "F", L"after close");
  EXPECT_EQ(recording_.writes.size(), count);
  // Close gives up the file context, so the next Open makes a new one and starts a new session.
  EXPECT_FALSE(logger_->HasFileContext());
  Open();
  EXPECT_EQ(recording_.contexts, 2);
  ASSERT_EQ(recording_.writes.size(), count + 2);
  EXPECT_EQ(recording_.writes[count], "\r\n");
  EXPECT_NE(recording_.writes[count + 1].find("LOGGING STARTED"), std::string::npos);
}

// Open on a logger that is already open is ignored as a whole. If the new flags had been taken,
// the footer would have moved to level 5.
TEST_F(LoggerWinTest, SecondOpenChangesNeitherThresholdNorFlags) {
  Open(Level::kInfo, 0);
  logger_->Open(L"", L"Product", L"Component", LevelNumber(Level::kVerbose),
                OpenFlags(OpenFlag::kUtcTime, OpenFlag::kHeaderAtDebugLevel));
  EXPECT_EQ(recording_.contexts, 1);
  EXPECT_EQ(logger_->threshold(), 4);
  logger_->Close();
  EXPECT_EQ(Body(Last()), " I: ***  LOGGING ENDED  ***\r\n");  // still at level 4, not 5
}

TEST_F(LoggerWinTest, DeferredOpenSetsVerboseAndSetsUpAtTheFirstCheck) {
  // Whether or not anything was logged before Open (which stamps a refresh without a file
  // context), the first check after a deferred Open sets the context up.
  for (bool loggedBeforeOpen : {false, true}) {
    Recording recording;
    recording.configuredLevel = 5;
    TestLogger logger(recording);
    // This line is lost because no file context exists yet, but it starts the refresh period.
    // Set-up after the deferred Open must not wait for that period to end.
    if (loggedBeforeOpen) LogWide(logger, Level::kFatal, "F", L"before open");
    logger.Open(L"", L"Product", L"Component", LevelNumber(Level::kInfo), OpenFlags(OpenFlag::kDeferredOpen));
    EXPECT_EQ(recording.initializeCalls, 0) << loggedBeforeOpen;
    // Until the configuration has been read the threshold stands at verbose, so the first check
    // cannot be filtered out before it has triggered the set-up.
    EXPECT_EQ(logger.threshold(), 6) << loggedBeforeOpen;
    EXPECT_TRUE(recording.writes.empty()) << loggedBeforeOpen;
    LogWide(logger, Level::kDebug, "F", L"first");
    EXPECT_EQ(recording.initializeCalls, 1) << loggedBeforeOpen;
    // The first line brings the blank line and the header with it, ahead of itself.
    ASSERT_EQ(recording.writes.size(), 3u) << loggedBeforeOpen;
    EXPECT_EQ(recording.writes[0], "\r\n");
    EXPECT_NE(recording.writes[1].find("LOGGING STARTED"), std::string::npos);
    EXPECT_EQ(Body(recording.writes[2]), " D: F: first\r\n");
  }
}

TEST_F(LoggerWinTest, ConfigurationIsReadAgainOnlyAfterSixtySeconds) {
  Open();
  EXPECT_EQ(recording_.initializeCalls, 1);
  recording_.configuredLevel = 5;
  // The tick count is shared by the tests of this file and is not reset, so it is moved on by a
  // distance and not set to a value.
  g_tick += 60000;
  LogWide(*logger_, Level::kDebug, "F", L"too early");
  // Exactly 60000 ms is not yet enough. The line is judged by the old threshold of 4 and dropped,
  // although 5 is already configured.
  EXPECT_EQ(recording_.initializeCalls, 1);
  g_tick += 1;
  LogWide(*logger_, Level::kDebug, "F", L"now");
  // At 60001 ms the refresh comes before the level check, so the very line that triggers it is
  // already judged by the new level.
  EXPECT_EQ(recording_.initializeCalls, 2);
  EXPECT_EQ(Body(Last()), " D: F: now\r\n");
  LogWide(*logger_, Level::kDebug, "F", L"again");
  // The refresh has stored the current time, so a new period starts and this line causes no
  // further one.
  EXPECT_EQ(recording_.initializeCalls, 2);
  // Only the first Initialize sets up: no second header.
  int headers = 0;
  for (const std::string& w : recording_.writes) headers += w.find("LOGGING STARTED") != std::string::npos;
  EXPECT_EQ(headers, 1);
}

// After the refresh the waiting thread's tick count is 1 older than the stored time. An unsigned
// difference would wrap to a huge age and look overdue, so the logger has to recognise that the
// refresh has already been done.
TEST_F(LoggerWinTest, AThreadThatWaitedWhileAnotherRefreshedDoesNotRefreshAgain) {
  Open();
  ASSERT_EQ(recording_.initializeCalls, 1);
  g_tick += 60001;  // a refresh is due
  std::thread waiter;
  bool armed = true;
  // Set only after Open, whose own Initialize would otherwise start the race too early.
  recording_.onInitialize = [&] {
    // Only the first refresh starts the thread. Assigning to a std::thread that is still joinable
    // would end the program.
    if (!std::exchange(armed, false)) return;
    // While this refresh holds the mutex, a second thread reads the same tick count and
    // then waits for the mutex; the clock moves on before this refresh stores its time.
    g_tickReadReported.store(false);
    waiter = std::thread([&] {
      // The flag is thread-local, so only the waiter's reading of the clock is reported and not
      // that of the refreshing thread.
      t_reportTickRead = true;
      LogWide(*logger_, Level::kInfo, "F", L"waiter");
    });
    while (!g_tickReadReported.load()) std::this_thread::yield();
    g_tick += 1;
  };
  LogWide(*logger_, Level::kInfo, "F", L"refresher");
  // The join also makes it safe to read the recording, as both threads have finished writing to
  // it.
  waiter.join();
  EXPECT_EQ(recording_.initializeCalls, 2);  // one refresh per period, not one per waiting thread
  ASSERT_EQ(recording_.writes.size(), 4u);   // blank line, header, both lines
}

TEST_F(LoggerWinTest, MessageBuffersAndTheTooLargeFailureLine) {
  recording_.configuredLevel = 6;
  Open();
  // 2047 and 2048 lie on either side of a power of two, and 65535 characters must still pass
  // whole. Wide and narrow messages have the same limits.
  for (size_t length : {size_t{2047}, size_t{2048}, size_t{65535}}) {
    const std::wstring wide(length, L'w');
    LogWide(*logger_, Level::kInfo, nullptr, L"%ls", wide.c_str());
    EXPECT_EQ(Body(Last()), " I: " + std::string(length, 'w') + "\r\n") << length;
    const std::string narrow(length, 'n');
    LogNarrow(*logger_, Level::kInfo, nullptr, "%hs", narrow.c_str());
    EXPECT_EQ(Body(Last()), " I: " + narrow + "\r\n") << length;
  }
  const std::wstring tooLong(65536, L'x');
  // With "big " in front the message has 65540 characters. It is replaced, not cut: the line
  // becomes an error whatever level was asked for, leaves out the function name and quotes the
  // format unexpanded.
  LogWide(*logger_, Level::kInfo, "F", L"big %ls", tooLong.c_str());
  EXPECT_EQ(Body(Last()), "*E: QN_ORB_LOG failure: too large message. Format: big %ls\r\n");
  const std::string tooLongNarrow(70000, 'x');
  // The narrow form has to fail in the same way, with the narrow format quoted.
  LogNarrow(*logger_, Level::kInfo, "F", "big %hs", tooLongNarrow.c_str());
  EXPECT_EQ(Body(Last()), "*E: QN_ORB_LOG failure: too large message. Format: big %hs\r\n");
}

TEST_F(LoggerWinTest, AbsentOrEmptyFunctionNameLeavesNoNameInTheLine) {
  Open();
  LogWide(*logger_, Level::kInfo, nullptr, L"plain");
  EXPECT_EQ(Body(Last()), " I: plain\r\n");
  LogWide(*logger_, Level::kInfo, "", L"empty");
  EXPECT_EQ(Body(Last()), " I: empty\r\n");
  // The compiler's name for an unnamed namespace is cut off, but the "::" behind it remains.
  LogWide(*logger_, Level::kInfo, "`anonymous-namespace'::DelayLoad", L"x");
  EXPECT_EQ(Body(Last()), " I: ::DelayLoad: x\r\n");
}

TEST_F(LoggerWinTest, FormatsWithTheRuntimeConventionsAndWritesUtf8) {
  Open();
  // These are the Windows runtime's rules: in a wide format %s takes wide text and %S narrow text,
  // while %ls and %hs mean the same in both forms.
  LogWide(*logger_, Level::kInfo, nullptr, L"%ls|%hs|%d|%s|%S|%u|%04x", L"wide", "narrow", -5, L"w2", "n2", 7u, 0xabu);
  EXPECT_EQ(Body(Last()), " I: wide|narrow|-5|w2|n2|7|00ab\r\n");
  // U+00E9 becomes the two bytes C3 A9 and U+4E2D the three bytes E4 B8 AD, whether the character
  // comes from the format or from an argument.
  LogWide(*logger_, Level::kInfo, nullptr, L"\u00e9 %ls", L"\u4e2d");
  EXPECT_EQ(Body(Last()), " I: \xc3\xa9 \xe4\xb8\xad\r\n");
  // In a narrow format %s takes narrow text, and bytes that are already UTF-8 pass through
  // unchanged.
  LogNarrow(*logger_, Level::kInfo, nullptr, "%s|%hs|%ls|%d", "\xc3\xa9", "n", L"w", 3);
  EXPECT_EQ(Body(Last()), " I: \xc3\xa9|n|w|3\r\n");
}

// Code often logs between a failed system call and its GetLastError, so logging must leave the
// value alone. It is set once, and each step below takes a different path through the logger.
TEST_F(LoggerWinTest, LastErrorSurvivesEveryCall) {
  SetLastError(1234);
  Open();  // refresh and header
  EXPECT_EQ(GetLastError(), 1234u);
  LogWide(*logger_, Level::kInfo, "F", L"%d", 1);
  EXPECT_EQ(GetLastError(), 1234u);
  LogWide(*logger_, Level::kVerbose, "F", L"filtered");
  EXPECT_EQ(GetLastError(), 1234u);
  g_tick += 60001;  // the next check refreshes
  // The line is filtered, but the check still runs a refresh, which must not disturb the value
  // either.
  LogWide(*logger_, Level::kVerbose, "F", L"filtered after refresh");
  EXPECT_EQ(GetLastError(), 1234u);
  const std::wstring tooLong(70000, L'x');
  LogWide(*logger_, Level::kInfo, "F", L"%ls", tooLong.c_str());
  EXPECT_EQ(GetLastError(), 1234u);
  logger_->Flush();
  EXPECT_EQ(recording_.flushes, 1);
  EXPECT_EQ(GetLastError(), 1234u);
  logger_->Close();
  EXPECT_EQ(GetLastError(), 1234u);
}

TEST_F(LoggerWinTest, DebugOutputMirrorsLinesAndNeedsNoFileContext) {
  LoggingTest::DebugOutputRecorder debugOutput;
  LogWide(*logger_, Level::kFatal, "F", L"before open");
  LogWide(*logger_, 0, "F", L"level zero before open");
  // Without a context there is nothing that could have switched debug output on, so these lines go
  // nowhere.
  EXPECT_TRUE(debugOutput.Take().empty());

  // Set before Open, because the setting is read when the context is set up.
  recording_.debugOutput = true;
  Open();
  LogWide(*logger_, Level::kInfo, "F", L"mirrored");
  std::vector<std::string> lines = debugOutput.Take();
  ASSERT_EQ(lines.size(), 2u);  // the header and the line (the blank line goes to the file only)
  EXPECT_NE(lines[0].find("LOGGING STARTED"), std::string::npos);
  EXPECT_EQ(lines[1], Last());

  logger_->Close();
  const size_t count = recording_.writes.size();
  // Throws away the footer, so that only the line logged after Close is counted.
  debugOutput.Take();
  LogWide(*logger_, Level::kInfo, "F", L"after close");
  EXPECT_EQ(recording_.writes.size(), count);
  // The logger keeps the debug output setting after Close, so the line still appears there though
  // no file takes it.
  lines = debugOutput.Take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(Body(lines[0]), " I: F: after close\r\n");
}

// The front end over the real file context, on real files (the file context's fixture:
// tests/support/file_context_fixture.h).
using LoggingTest::FileContextTest;
using LoggingTest::ReadFileBytes;

// Repeats the deferred case with a real file, where the set-up also has to create the folder and
// the mutex.
TEST_F(FileContextTest, DeferredOpenSetsUpAtTheFirstCheckEvenAfterEarlierLines) {
  {
    QnOrbLogging::LoggerWin logger;
    logger.Log(LevelNumber(Level::kFatal), L"before open");  // dropped, but stamps a refresh without a file context
    logger.Open(L"", product_.c_str(), L"Deferred", LevelNumber(Level::kInfo),
                OpenFlags(OpenFlag::kDeferredOpen));
    logger.Log(LevelNumber(Level::kInfo), L"first");
    logger.Close();
  }
  const std::wstring file = Root(ProcessKind::kUser) + L"\\Quillon\\Log\\" + product_ + L"\\Deferred.log";
  const std::vector<std::string> lines = LoggingTest::SplitLines(ReadFileBytes(file));
  // Blank line, header, message and footer: the line logged before Open is not made up for later.
  ASSERT_EQ(lines.size(), 4u) << ReadFileBytes(file);
  EXPECT_EQ(lines[0], "");
  EXPECT_NE(lines[1].find(" I: ***  LOGGING STARTED  ***"), std::string::npos) << lines[1];
  EXPECT_TRUE(lines[2].ends_with(" I: first")) << lines[2];
  EXPECT_TRUE(lines[3].ends_with(" I: ***  LOGGING ENDED  ***")) << lines[3];
}

TEST_F(FileContextTest, ThreadsOfOneProcessWriteWholeLinesThroughTheFrontEnd) {
  constexpr int kThreads = 4;
  constexpr int kLines = 300;
  // Large enough that the 1200 lines stay in one file; a rotation would move some of them out of
  // the file read below.
  Limit(100000);
  {
    QnOrbLogging::LoggerWin logger;
    logger.Open(L"", product_.c_str(), L"Threads", LevelNumber(Level::kInfo), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&logger, t] {
        for (int i = 0; i < kLines; ++i) logger.Log(LevelNumber(Level::kInfo), L"thread %d line %d %hs", t, i, "payload");
      });
    }
    for (std::thread& thread : threads) thread.join();
    logger.Close();
  }
  const std::wstring file = Root(ProcessKind::kUser) + L"\\Quillon\\Log\\" + product_ + L"\\Threads.log";
  // The pattern covers the line from start to end, so a torn or mixed line does not match and is
  // counted among the others. The thread number is a single digit, which holds while kThreads is
  // at most 10.
  const std::regex whole(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[[0-9a-f]{4,}\.[0-9a-f]{4,}\]  I: thread (\d) line (\d+) payload$)");
  std::vector<int> next(kThreads, 0);
  int others = 0;
  for (const std::string& line : LoggingTest::SplitLines(ReadFileBytes(file))) {
    std::smatch match;
    if (std::regex_match(line, match, whole)) {
      const int thread = std::stoi(match[1].str());
      // Each thread's lines must appear in the order it logged them, so the expected number goes
      // up by one with each match. A lost or doubled line breaks the sequence.
      EXPECT_EQ(std::stoi(match[2].str()), next[thread]++) << line;
    } else {
      ++others;  // the blank line, the header and the footer
    }
  }
  // More than three would mean damaged lines, since the session itself adds exactly this many.
  EXPECT_EQ(others, 3);
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines) << t;
}

}  // namespace
