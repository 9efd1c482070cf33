// Logging benchmark. Two ratios, each measured against a baseline in the same run and
// printed as rows of bench_report:
//  1. a filtered QN_ORB_LOG call against a bare GetTickCount64 call (target: at most 1.5);
//  2. level-4 lines per second written into the shared log file against a baseline that
//     takes the same named mutex, seeks to the end, writes the same bytes and releases
//     (target: at least 0.8).
// It makes its own registry key and log folder and removes both at the end.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "base/unique_resource.h"
#include "bench/common/bench_report.h"
#include "logging/logging_configuration.h"
#include "logging/qn_orb_log.h"
#include "tests/support/logging_test_support.h"

using QnOrbLogging::Level;
using QnOrbLogging::LevelNumber;

namespace {

using Bench::Seconds;

constexpr DWORD kMutexWaitMs = 500;  // as long as a writer of the file context waits
constexpr uint32_t kNoRotationKb = 1000000;

volatile uint64_t g_sink = 0;

// The two timed loops live in functions of their own, aligned, so that their code and its
// placement (which branch meets a 32-byte boundary) depend only on what they measure and
// not on the rest of the benchmark.
#define QN_BENCH_LOOP __attribute__((noinline, aligned(64)))

QN_BENCH_LOOP double TimeTickCount(int calls) {
  const double start = Seconds();
  for (int i = 0; i < calls; ++i) g_sink = g_sink + GetTickCount64();
  return Seconds() - start;
}

QN_BENCH_LOOP double TimeFilteredLog(int calls) {
  const double start = Seconds();
  for (int i = 0; i < calls; ++i) QN_ORB_LOG(Level::kVerbose, L"filtered %d", i);
  return Seconds() - start;
}

const std::string kPadding(60, 'x');

double TimeLoggedLines(int lines) {
  const double start = Seconds();
  for (int i = 0; i < lines; ++i) QN_ORB_LOG(Level::kInfo, L"line %d %hs", i, kPadding.c_str());
  return Seconds() - start;
}

// The same work without the front end: mutex, seek to the end, one write, release.
double TimeBaselineLines(const std::wstring& mutexName, const std::wstring& file, const std::string& line,
                         int lines) {
  const Qn::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
  const Qn::UniqueHandle handle(CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  const double start = Seconds();
  for (int i = 0; i < lines; ++i) {
    WaitForSingleObject(mutex.get(), kMutexWaitMs);
    LARGE_INTEGER zero{}, position{};
    SetFilePointerEx(handle.get(), zero, &position, FILE_END);
    DWORD written = 0;
    WriteFile(handle.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    ReleaseMutex(mutex.get());
  }
  return Seconds() - start;
}

}  // namespace

int main() {
  const std::wstring suffix = std::to_wstring(GetCurrentProcessId());
  const std::wstring ns = L"logbench" + suffix;
  const std::wstring product = L"LogBench" + suffix;
  const std::wstring component = L"Bench";
  const std::wstring productKey = std::wstring(QnOrbLogging::kLoggingKey) + L"\\" + product;
  // Removed with the product key when main returns.
  LoggingTest::TestRegistryKey key(HKEY_LOCAL_MACHINE, productKey + L"\\" + component, KEY_WOW64_64KEY,
                                   productKey);
  key.SetDword(L"LogLevel", LevelNumber(Level::kInfo));
  key.SetDword(L"LogMaxSizeKB", kNoRotationKb);

  QnOrbLogging::OpenLog(ns.c_str(), product.c_str(), component.c_str(), LevelNumber(Level::kInfo), 0);

  const int kCalls = 20000000;
  const int kLines = 20000;
  const int kRounds = 5;
  double tick = 1e9, filtered = 1e9, logged = 1e9, baseline = 1e9;

  // The file and mutex the logger uses, found the way the file context names them.
  const std::wstring root = QnOrbLogging::GetLogRootFolder(QnOrbLogging::ProcessKind::kElevated);
  const std::wstring nsFolder = root + L"\\Quillon\\RB\\" + ns;
  const std::wstring filePath = nsFolder + L"\\Log\\" + product + L"\\" + component;
  std::wstring mutexName = L"Global\\QnOrbLogging_" + filePath;
  std::replace(mutexName.begin() + 19, mutexName.end(), L'\\', L'_');
  // A line of the same length as the logger's: timestamp, ids, marker, name, message.
  char sample[256];
  const int sampleLength = std::snprintf(sample, sizeof sample,
                                         "2026-01-01 00:00:00.000 [%04lx.%04lx]  I: ::TimeLoggedLines: line %d %s\r\n",
                                         GetCurrentProcessId(), GetCurrentThreadId(), 10000, kPadding.c_str());
  const std::string line(sample, static_cast<size_t>(sampleLength));

  for (int round = 0; round < kRounds; ++round) {
    tick = std::min(tick, TimeTickCount(kCalls));
    filtered = std::min(filtered, TimeFilteredLog(kCalls));
    logged = std::min(logged, TimeLoggedLines(kLines));
    baseline = std::min(baseline, TimeBaselineLines(mutexName, filePath + L".log", line, kLines));
  }
  QnOrbLogging::CloseLog();

  Bench::PrintRow("filtered log call (QN_ORB_LOG / bare GetTickCount64)",
                  Bench::Format("%.2f ns", filtered / kCalls * 1e9),
                  Bench::Format("%.2f ns", tick / kCalls * 1e9), filtered / tick, Bench::AtMost(1.5));
  Bench::PrintRow("written log line (QN_ORB_LOG / mutex + seek + write)",
                  Bench::Format("%.0f lines/s", kLines / logged),
                  Bench::Format("%.0f lines/s", kLines / baseline), baseline / logged,
                  Bench::AtLeast(0.8));

  LoggingTest::DeleteTree(nsFolder);
  return 0;
}
