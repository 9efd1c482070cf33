#include "tools/varnctl/secret_source.h"

#include <windows.h>

#include <fstream>
#include <mutex>
#include <iterator>

#include "base/unique_resource.h"
#include "platform/encoding.h"
#include "tools/varnctl/session_token.h"
#include "tools/varnctl/text_file_reader.h"

namespace {

constexpr wchar_t kEnter = L'\r';
constexpr wchar_t kNewline = L'\n';
constexpr wchar_t kBackspace = L'\b';
constexpr wchar_t kEndOfText = 0x03;  // Ctrl+C read as a character
constexpr wchar_t kEndOfFile = 0x1A;  // Ctrl+Z

// SecureZeroMemory is not optimised away, as a plain memset before the buffer is freed could be.
// It counts bytes, hence the factor: 5 characters are 10 bytes.
void WipeWide(std::wstring& text) {
  if (!text.empty()) SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t));
}

// The mode to put back while a secret is read; g_savedModeHandle is null otherwise.
std::mutex g_savedModeMutex;
HANDLE g_savedModeHandle = nullptr;
DWORD g_savedMode = 0;

// Console input mode for the duration of one read; the old mode comes back on every path,
// and from RestoreConsoleInput when the process ends during the read.
class ConsoleModeScope {
 public:
  ConsoleModeScope(HANDLE console, DWORD mode) : console_(console) {
    valid_ = GetConsoleMode(console_, &old_) != FALSE;
    if (!valid_) return;
    {
      // The old mode is recorded before it is changed below. The other way round, a process ending
      // between the two steps would leave the console without echo.
      std::lock_guard<std::mutex> lock(g_savedModeMutex);
      g_savedModeHandle = console_;
      g_savedMode = old_;
    }
    valid_ = SetConsoleMode(console_, mode) != FALSE;
  }
  ~ConsoleModeScope() {
    // Restoring the mode and clearing the saved handle form one step under the lock.
    // ReadSecretFromConsole declares its scope after the console handle, so this runs before that
    // handle closes.
    std::lock_guard<std::mutex> lock(g_savedModeMutex);
    if (valid_) SetConsoleMode(console_, old_);
    g_savedModeHandle = nullptr;
  }
  ConsoleModeScope(const ConsoleModeScope&) = delete;
  ConsoleModeScope& operator=(const ConsoleModeScope&) = delete;
  bool valid() const { return valid_; }

 private:
  HANDLE console_;
  DWORD old_ = 0;
  bool valid_ = false;
};

void WriteConsoleText(HANDLE console, const std::wstring& text) {
  DWORD written = 0;
  WriteConsoleW(console, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// A person types the input at the console: standard input is one. With input from a
// pipe or a file, the console (if any) may be one whose input mode cannot be changed (Wine
// keeps echo on for a console its terminal drives) or that nobody watches: reading it
// there would show the secret or wait for nobody, so the secret must be given ahead.
bool SomeoneAtTheConsole() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != FALSE;
}

}  // namespace

void RestoreConsoleInput() {
  std::lock_guard<std::mutex> lock(g_savedModeMutex);
  if (g_savedModeHandle != nullptr) SetConsoleMode(g_savedModeHandle, g_savedMode);
}

std::optional<std::string> ReadSecretFromConsole(const std::string& prompt) {
  if (!SomeoneAtTheConsole()) return std::nullopt;
  // CONIN$ and CONOUT$ name the console itself, so the prompt and the typing bypass a redirected
  // standard input or output.
  Qn::UniqueHandle input(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                     0, nullptr));
  Qn::UniqueHandle output(CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      0, nullptr));
  if (!input || !output) return std::nullopt;
  DWORD mode = 0;
  if (!GetConsoleMode(input.get(), &mode)) return std::nullopt;
  // Character by character, without echo and without the console's line editing (which
  // would keep the line in its history); Ctrl+C still reaches the control handler.
  ConsoleModeScope scope(input.get(),
                         (mode | ENABLE_PROCESSED_INPUT) & ~(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT));
  if (!scope.valid()) return std::nullopt;
  WriteConsoleText(output.get(), Qn::Utf8ToUtf16(prompt));
  std::wstring typed;
  bool entered = false;
  for (;;) {
    wchar_t c = 0;
    DWORD read = 0;
    if (!ReadConsoleW(input.get(), &c, 1, &read, nullptr) || read == 0) break;
    if (c == kEnter || c == kNewline) {
      entered = true;
      break;
    }
    if (c == kEndOfText || c == kEndOfFile) break;
    // With line input off the console no longer handles backspace, so it is applied here; on an
    // empty line it does nothing.
    if (c == kBackspace) {
      if (!typed.empty()) typed.pop_back();
      continue;
    }
    typed.push_back(c);
  }
  // Enter was not echoed, so the cursor still stands after the prompt. The line break is written
  // however the loop ended.
  WriteConsoleText(output.get(), L"\r\n");
  std::optional<std::string> result;
  // Enter alone on an empty line gives an empty secret, while Ctrl+Z or a failed read gives none.
  // Callers must keep the two apart.
  if (entered) result = Qn::Utf16ToUtf8(typed);
  WipeWide(typed);
  return result;
}

SecretSource::~SecretSource() {
  for (std::string& secret : queue_) WipeText(secret);
}

bool SecretSource::AddFile(const std::wstring& path, std::string& error) {
  givenAhead_ = true;
  std::string text;
  std::string reason;
  if (!TextFileReader::Read(path, text, reason)) {
    error = "the secret file: " + reason;
    return false;
  }
  // One secret a line; "\r" before "\n" is dropped, and a last line may end without one.
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    if (stop > start && text[stop - 1] == '\r') --stop;
    queue_.emplace_back(text, start, stop - start);
    start = end + 1;
  }
  WipeText(text);
  return true;
}

bool SecretSource::AddEnvironment(const std::wstring& name, std::string& error) {
  givenAhead_ = true;
  // With no buffer the call returns the size needed including the terminator, so "abc" gives 4 and
  // a variable that is set but empty gives 1. Zero is left to mean unset.
  const DWORD size = GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (size == 0) {
    error = "the environment variable " + Qn::Utf16ToUtf8(name) + " is not set";
    return false;
  }
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(name.c_str(), value.data(), size);
  // On success the length excludes the terminator: for "abc" it is 3 against a size of 4, and the
  // resize drops the trailing null. A length of size or more means that the value grew between the
  // two calls and was not copied.
  value.resize(length < size ? length : 0);
  queue_.push_back(Qn::Utf16ToUtf8(value));
  WipeWide(value);
  return true;
}

std::optional<std::string> SecretSource::Next(const std::string& label, bool confirm,
                                              std::string& error) {
  if (givenAhead_) {
    if (queue_.empty()) {
      error = "no secret left for \"-\" in the secret file or environment variables given";
      return std::nullopt;
    }
    std::string secret = queue_.front();
    WipeText(queue_.front());
    queue_.pop_front();
    return secret;
  }
  std::optional<std::string> secret = ReadSecretFromConsole(label + ": ");
  if (!secret) {
    error = "\"-\" asks for the secret at the console, and the input is not typed there "
            "(give it ahead with --secret-file FILE or --secret-env NAME)";
    return std::nullopt;
  }
  if (confirm) {
    std::optional<std::string> again = ReadSecretFromConsole(label + " (again): ");
    const bool same = again && *again == *secret;
    if (again) WipeText(*again);
    if (!same) {
      WipeText(*secret);
      error = "the two entries differ; nothing was sent";
      return std::nullopt;
    }
  }
  return secret;
}
