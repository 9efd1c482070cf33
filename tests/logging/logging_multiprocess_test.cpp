// Four processes writing one log file through the named writers' mutex.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "logging/logging_configuration.h"
#include "tests/support/logging_test_support.h"
#include "tests/support/test_paths.h"

namespace {

using LoggingTest::Narrow;
using LoggingTest::TestRegistryKey;

// Runs several helper processes against one log file and inspects what they leave behind, to show
// that concurrent writers neither tear, lose nor duplicate lines. The fixture sets the level and
// folder names, each test sets a size limit before starting the writers, and the files are read
// only after all of them have exited. One test forces rotation and checks the shape of the files;
// the other rules it out and accounts for every line.
constexpr int kWriters = 4;

class LoggingMultiProcessTest : public ::testing::Test {
 protected:
  // Uses the shared logging key and not a redirected one, because the helpers are separate
  // processes that a seam set here does not reach. Only the unique product key is deleted
  // afterwards.
  LoggingMultiProcessTest()
      : ns_(UniqueName(L"logmp")),
        product_(UniqueName(L"LogMp")),
        key_(HKEY_LOCAL_MACHINE, std::wstring(QnOrbLogging::kLoggingKey) + L"\\" + product_ + L"\\Writer",
             KEY_WOW64_64KEY, std::wstring(QnOrbLogging::kLoggingKey) + L"\\" + product_) {
    key_.SetDword(L"LogLevel", 4);
    const std::wstring root = QnOrbLogging::GetLogRootFolder(QnOrbLogging::ProcessKind::kElevated);
    nsFolder_ = root + L"\\Quillon\\RB\\" + ns_;
    logFolder_ = nsFolder_ + L"\\Log\\" + product_;
  }
  ~LoggingMultiProcessTest() override { LoggingTest::DeleteTree(nsFolder_); }

  // Starts the writers together and waits for all of them; true when all exit with 0.
  bool RunWriters(int lines) {
    const std::wstring eventName = UniqueName(L"LogMpStart");
    // A manual-reset event, so one SetEvent releases every writer and stays signaled for a late
    // one. An auto-reset event would let a single writer through and leave the others to their 10
    // second timeout.
    HANDLE start = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    const std::wstring exe = ExeDirectory() + L"\\logging_writer_helper.exe";
    std::vector<HANDLE> processes;
    for (int id = 0; id < kWriters; ++id) {
      // The order must match the helper's arguments; with any count other than six after the
      // program name it exits with 2. CreateProcessW may write to the command line, hence the
      // modifiable string.
      std::wstring command = L"\"" + exe + L"\" " + ns_ + L" " + product_ + L" Writer " + std::to_wstring(id) +
                             L" " + std::to_wstring(lines) + L" " + eventName;
      STARTUPINFOW startup{};
      startup.cb = sizeof startup;
      PROCESS_INFORMATION info{};
      if (!CreateProcessW(exe.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                          &info)) {
        ADD_FAILURE() << "cannot start " << Narrow(exe) << ": " << GetLastError();
        continue;
      }
      CloseHandle(info.hThread);
      processes.push_back(info.hProcess);
    }
    Sleep(200);  // lets every writer reach the start event; a late one still writes everything
    SetEvent(start);
    // Covers writers that failed to start, which have no handle in the loop below.
    bool ok = processes.size() == static_cast<size_t>(kWriters);
    for (HANDLE process : processes) {
      // The wait stands to the left of && so that it runs for each process even after an earlier
      // one has failed.
      ok = WaitForSingleObject(process, 120000) == WAIT_OBJECT_0 && ok;
      // Starts as a failure, so an exit code that cannot be read is not taken for success.
      DWORD code = 1;
      GetExitCodeProcess(process, &code);
      ok = code == 0 && ok;
      CloseHandle(process);
    }
    CloseHandle(start);
    return ok;
  }

  std::vector<std::wstring> LogFiles() const {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW((logFolder_ + L"\\*").c_str(), &data);
    // A folder that does not exist gives an empty list, which the callers' checks on the files
    // then report.
    if (find == INVALID_HANDLE_VALUE) return names;
    do {
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(data.cFileName);
    } while (FindNextFileW(find, &data));
    FindClose(find);
    return names;
  }

  std::wstring ns_;
  std::wstring product_;
  // Must stay declared after product_, since members are initialized in declaration order and this
  // one builds its paths from it.
  TestRegistryKey key_;
  std::wstring nsFolder_;
  std::wstring logFolder_;
};

// Group 2 is the writer id and group 3 the line number; both are unmatched for headers and closing
// lines. The id is a single digit, which limits kWriters to 10.
const std::regex kWholeLine(
    R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[[0-9a-f]{4,}\.[0-9a-f]{4,}\]  I: (::Writer::Run: writer (\d) line (\d+) x{60}|\*\*\*  LOGGING STARTED  \*\*\* \(UTC[^)]*\)|\*\*\*  LOG AUTO-CLOSED \*\*\*)$)");

TEST_F(LoggingMultiProcessTest, RotatingFileHoldsOnlyWholeLinesInAtMostThreeFiles) {
  // Four writers with 300 lines each produce 72,000 bytes in padding alone, far beyond three files
  // of about 4 KB, so rotation must happen many times and all three names must exist.
  key_.SetDword(L"LogMaxSizeKB", 4);
  ASSERT_TRUE(RunWriters(300));
  const std::vector<std::wstring> files = LogFiles();
  const std::set<std::wstring> allowed = {L"Writer.log", L"Writer.1.log", L"Writer.2.log"};
  EXPECT_EQ(files.size(), 3u);
  for (const std::wstring& name : files) {
    EXPECT_TRUE(allowed.count(name)) << Narrow(name);
    const std::string bytes = LoggingTest::ReadFileBytes(logFolder_ + L"\\" + name);
    // Checked on the raw bytes, because SplitLines drops the terminators and a cut-off last line
    // would look like any other.
    ASSERT_TRUE(bytes.ends_with("\r\n")) << Narrow(name);
    // Each file stops growing at the first line that finds it full.
    EXPECT_LT(bytes.size(), 4096u + 200u) << Narrow(name);
    for (const std::string& line : LoggingTest::SplitLines(bytes)) {
      if (line.empty()) continue;  // the blank line before a header
      EXPECT_TRUE(std::regex_match(line, kWholeLine)) << Narrow(name) << ": " << line;
    }
  }
}

TEST_F(LoggingMultiProcessTest, WithoutRotationEveryLineOfEveryWriterIsWrittenOnce) {
  // About 100 MB, far more than the 1000 lines need, so a single file keeps everything and can be
  // counted.
  key_.SetDword(L"LogMaxSizeKB", 100000);
  constexpr int kLines = 250;
  ASSERT_TRUE(RunWriters(kLines));
  ASSERT_EQ(LogFiles(), std::vector<std::wstring>{L"Writer.log"});
  const std::string bytes = LoggingTest::ReadFileBytes(logFolder_ + L"\\Writer.log");
  std::map<int, std::vector<int>> seen;
  int headers = 0;
  int closings = 0;
  int blanks = 0;
  for (const std::string& line : LoggingTest::SplitLines(bytes)) {
    if (line.empty()) {
      ++blanks;
      continue;
    }
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, kWholeLine)) << line;
    if (match[2].matched) {
      seen[std::stoi(match[2].str())].push_back(std::stoi(match[3].str()));
    } else if (line.find("LOGGING STARTED") != std::string::npos) {
      ++headers;
    } else {
      ++closings;
    }
  }
  EXPECT_EQ(blanks, kWriters);
  EXPECT_EQ(headers, kWriters);
  // The helpers exit without closing the log, so each one leaves an auto-closed line and no
  // ordinary ending.
  EXPECT_EQ(closings, kWriters);
  ASSERT_EQ(seen.size(), static_cast<size_t>(kWriters));
  for (const auto& [writer, numbers] : seen) {
    ASSERT_EQ(numbers.size(), static_cast<size_t>(kLines)) << writer;
    // Lines of different writers may interleave freely, but each writer's own numbers must run
    // from 0 upward without gaps or repeats.
    for (int i = 0; i < kLines; ++i) EXPECT_EQ(numbers[i], i) << writer;  // in each writer's order
  }
}

}  // namespace
