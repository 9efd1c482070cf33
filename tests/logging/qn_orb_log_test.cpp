// The free functions and QN_ORB_LOG on the process-wide logger, writing a real log
// file below the machine-wide root (every process here is an elevated administrator).
#include "logging/qn_orb_log.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "logging/logging_configuration.h"
#include "tests/support/logging_test_support.h"

using QnOrbLogging::Level;
using QnOrbLogging::LevelNumber;

namespace Qn::LogTest {
// Drives the process-wide logger through its macro and free functions and compares the resulting
// file line by line. This class and the function after it supply callers whose names the macro
// must render: a member in nested namespaces, a lambda and a function in an anonymous namespace.
// The test then opens, writes, flushes, closes and reopens the log in a fixed order, and the
// expected line indexes depend on it.
class Plugin {
 public:
  int PluginMain() {
    QN_ORB_LOG(Level::kInfo, L"Running");
    QN_ORB_LOG(Level::kWarning, L"%ls=%hs (%d)", L"wide", "narrow", -7);
    auto task = [] { QN_ORB_LOG(Level::kError, L"from a lambda"); };
    task();
    // Above the Info threshold used by the test, so it must leave no line; the expected count of
    // nine relies on that.
    QN_ORB_LOG(Level::kDebug, L"filtered");
    return 0;
  }
};
}  // namespace Qn::LogTest

namespace {

void DelayLoad() { QN_ORB_LOG(Level::kInfo, L"in an anonymous namespace"); }

// Cuts off the timestamp and the process and thread ids, which differ on each run. Two characters
// follow the cut before the colon: "[1a2b.3c4d]  I: reopened" becomes " I: reopened", keeping the
// severity mark.
std::string Body(const std::string& line) {
  const size_t bracket = line.find("] ");
  return bracket == std::string::npos ? line : line.substr(bracket + 2);
}

TEST(QnOrbLog, FreeFunctionsWriteTheSharedLogFile) {
  // Holds only while nothing in this process has opened the log yet, so it has to come first.
  EXPECT_FALSE(QnOrbLogging::IsLevelEnabled(LevelNumber(Level::kFatal)));  // nothing passes before OpenLog

  const std::wstring ns = UniqueName(L"logtest");
  const std::wstring root = QnOrbLogging::GetLogRootFolder(QnOrbLogging::ProcessKind::kElevated);
  ASSERT_FALSE(root.empty());
  const std::wstring nsFolder = root + L"\\Quillon\\RB\\" + ns;
  const std::wstring file = nsFolder + L"\\Log\\TARN\\VarnApiPlugin.log";

  // An arbitrary value that the logging calls must leave untouched, so that callers can log
  // between a failed call and reading its error.
  DWORD error = 4321;
  SetLastError(error);
  QnOrbLogging::OpenLog(ns.c_str(), L"TARN", L"VarnApiPlugin", LevelNumber(Level::kInfo), 0);
  EXPECT_TRUE(QnOrbLogging::IsLevelEnabled(LevelNumber(Level::kInfo)));
  Qn::LogTest::Plugin().PluginMain();
  DelayLoad();
  QnOrbLogging::LogA(LevelNumber(Level::kInfo), "Named::Caller", "%s %d", "narrow", 1);
  QnOrbLogging::LogPlainW(LevelNumber(Level::kInfo), L"plain %ls", L"wide");
  QnOrbLogging::LogPlainA(LevelNumber(Level::kInfo), "plain %s", "narrow");
  // The log is still open when the file is read below, so buffered lines have to be written out
  // first.
  QnOrbLogging::FlushLog();
  EXPECT_EQ(GetLastError(), error);

  std::vector<std::string> lines = LoggingTest::SplitLines(LoggingTest::ReadFileBytes(file));
  // One blank line, the header and seven messages: three from PluginMain, then one each from
  // DelayLoad, LogA, LogPlainW and LogPlainA.
  ASSERT_EQ(lines.size(), 9u) << LoggingTest::ReadFileBytes(file);
  EXPECT_EQ(lines[0], "");
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[[0-9a-f]{4,}\.[0-9a-f]{4,}\]  I: \*\*\*  LOGGING STARTED  \*\*\* \(UTC[+-]\d+:-?\d\d, session: 0x[0-9a-f]+\)$)")))
      << lines[1];
  EXPECT_EQ(Body(lines[2]), " I: Qn::LogTest::Plugin::PluginMain: Running");
  EXPECT_EQ(Body(lines[3]), ".W: Qn::LogTest::Plugin::PluginMain: wide=narrow (-7)");
  EXPECT_EQ(Body(lines[4]), "*E: Qn::LogTest::Plugin::PluginMain::<lambda>: from a lambda");
  EXPECT_EQ(Body(lines[5]), " I: ::DelayLoad: in an anonymous namespace");
  EXPECT_EQ(Body(lines[6]), " I: Named::Caller: narrow 1");
  EXPECT_EQ(Body(lines[7]), " I: plain wide");
  EXPECT_EQ(Body(lines[8]), " I: plain narrow");

  QnOrbLogging::CloseLog();
  // Dropped because the log is closed; the count grows only from 9 to 10, by the ending line.
  QnOrbLogging::LogPlainW(LevelNumber(Level::kError), L"after close");
  lines = LoggingTest::SplitLines(LoggingTest::ReadFileBytes(file));
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(Body(lines[9]), " I: ***  LOGGING ENDED  ***");

  // The narrow form reopens with a new blank line and header.
  SetLastError(error);
  QnOrbLogging::OpenLog(LoggingTest::Narrow(ns).c_str(), "TARN", "VarnApiPlugin", LevelNumber(Level::kInfo), 0);
  QnOrbLogging::LogPlainW(LevelNumber(Level::kInfo), L"reopened");
  QnOrbLogging::CloseLog();
  EXPECT_EQ(GetLastError(), error);
  lines = LoggingTest::SplitLines(LoggingTest::ReadFileBytes(file));
  // The reopened log appends to the same file: ten earlier lines plus a blank line, a header, the
  // message and an ending.
  ASSERT_EQ(lines.size(), 14u);
  EXPECT_EQ(lines[10], "");
  EXPECT_NE(lines[11].find("***  LOGGING STARTED  ***"), std::string::npos);
  EXPECT_EQ(Body(lines[12]), " I: reopened");
  EXPECT_EQ(Body(lines[13]), " I: ***  LOGGING ENDED  ***");

  LoggingTest::DeleteTree(nsFolder);
}

}  // namespace
