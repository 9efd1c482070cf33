// The desktop application's stand-in: records the command line it was started with and
// ends. The record is the file beside the exe named after it with ".commandline.txt"
// appended ("C:\Dir\app.exe" -> "C:\Dir\app.exe.commandline.txt"); each start appends
// one line, the full command line (GetCommandLineW) in UTF-8 followed by "\n". Tests
// start copies of the exe in folders of their own, so records of different tests never
// mix. Exit 0 when the line was written, 1 when it could not be.
#include <windows.h>

#include <string>

#include "base/unique_resource.h"
#include "platform/encoding.h"

namespace {

constexpr int kRecorded = 0;
constexpr int kNotRecorded = 1;
constexpr DWORD kFirstPathCapacity = MAX_PATH;
constexpr DWORD kLongestPath = 32768;

std::wstring OwnPath() {
  std::wstring path(kFirstPathCapacity, L'\0');
  while (true) {
    const DWORD length =
        GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return {};
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    if (path.size() >= kLongestPath) return {};
    path.resize(path.size() * 2);
  }
}

int Record() {
  const std::wstring path = OwnPath();
  if (path.empty()) return kNotRecorded;
  std::string line = Qn::Utf16ToUtf8(GetCommandLineW());
  line += '\n';
  // Appending whole lines keeps records of overlapping starts apart.
  Qn::UniqueHandle file(CreateFileW((path + L".commandline.txt").c_str(), FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return kNotRecorded;
  DWORD written = 0;
  if (!WriteFile(file.get(), line.data(), static_cast<DWORD>(line.size()), &written, nullptr) ||
      written != line.size()) {
    return kNotRecorded;
  }
  return kRecorded;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  try {
    return Record();
  } catch (...) {
    return kNotRecorded;
  }
}
