/*
 * Points the process-wide logger at a namespace's log file and reads that file back as plain
 * message lines. Nothing is cached: each request flushes the logger and parses the file from its
 * beginning. The logger is shared by the process, so destroying a capture closes the log for
 * everyone in it.
 */
#include "tests/support/log_capture.h"

#include <windows.h>

#include "logging/logging_configuration.h"
#include "logging/qn_orb_log.h"

namespace TestSupport {

LogCapture::LogCapture(std::wstring namespaceName)
    : namespace_(std::move(namespaceName)),
      folder_(QnOrbLogging::GetLogRootFolder(QnOrbLogging::ProcessKind::kElevated) + L"\\Quillon\\RB\\" + namespace_),
      file_(folder_ + L"\\Log\\TARN\\VarnApiPlugin.log") {
  // Process ids come round again: a file left by an earlier run of the same name must
  // not be read as this run's lines.
  DeleteFileW(file_.c_str());
}

LogCapture::~LogCapture() {
  // Closed first, so the logger no longer holds the file when it is deleted. The folders follow
  // from the inside out, as RemoveDirectoryW takes only empty ones.
  QnOrbLogging::CloseLog();
  DeleteFileW(file_.c_str());
  RemoveDirectoryW((folder_ + L"\\Log\\TARN").c_str());
  RemoveDirectoryW((folder_ + L"\\Log").c_str());
  RemoveDirectoryW(folder_.c_str());
}

void LogCapture::Open(int threshold) {
  QnOrbLogging::OpenLog(namespace_.c_str(), L"TARN", L"VarnApiPlugin", threshold, 0);
}

std::vector<std::string> LogCapture::Lines() const {
  QnOrbLogging::FlushLog();
  std::string bytes;
  HANDLE file = CreateFileW(file_.c_str(), GENERIC_READ,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    char buffer[4096];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0) {
      bytes.append(buffer, read);
    }
    CloseHandle(file);
  }
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find("\r\n", start);
    // A last line without a line end is taken up to the end of the data; start then passes the
    // size and the loop stops.
    if (end == std::string::npos) end = bytes.size();
    const std::string line = bytes.substr(start, end - start);
    start = end + 2;
    // "YYYY-MM-DD hh:mm:ss.mmm [pid.tid] <marker>: ..." -> "<marker>: ..."
    const size_t ids = line.find("] ");
    if (ids == std::string::npos) continue;
    std::string message = line.substr(ids + 2);
    // The marker fills two characters, so the colon of a header line stands at position 2. This
    // has to be tested before a leading blank is removed below, which would shift it to 1.
    if (message.find(": ***  ") == 2) continue;  // session header or footer
    if (!message.empty() && message[0] == ' ') message.erase(0, 1);
    lines.push_back(message);
  }
  return lines;
}

std::vector<std::string> LogCapture::LinesWith(const std::string& fragment) const {
  std::vector<std::string> matching;
  // Reads the file anew, so lines written since the last call are included.
  for (const std::string& line : Lines()) {
    if (line.find(fragment) != std::string::npos) matching.push_back(line);
  }
  return matching;
}

}  // namespace TestSupport
