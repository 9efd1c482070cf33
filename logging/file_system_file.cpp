/*
 * Wraps the Win32 calls on one handle that can be closed and opened again for another file.
 * Opening includes a check that reads the first bytes, so the position is left after them and a
 * caller must seek to the end before appending.
 */
#include "logging/file_system_file.h"

#include "base/last_error_keeper.h"

namespace QnOrbLogging::FileSystem {

File::~File() = default;

bool File::Open(const wchar_t* path, SECURITY_ATTRIBUTES* security) {
  if (IsOpen()) return true;
  // Validate only ever clears this flag, so an object that last held a UTF-16 file needs it set
  // again.
  narrowText_ = true;
  handle_.reset(::CreateFileW(path, GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, security,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!IsOpen()) return false;
  if (!Validate()) {
    Close();
    return false;
  }
  return true;
}

bool File::Close() {
  if (!IsOpen()) return true;
  const Qn::LastErrorKeeper keeper;
  // The handle is released first, so that its wrapper does not close it a second time.
  return ::CloseHandle(handle_.release()) != FALSE;
}

bool File::Write(const void* bytes, uint32_t count) {
  if (!IsOpen()) return false;
  DWORD written = 0;
  return ::WriteFile(handle_.get(), bytes, count, &written, nullptr) != FALSE;
}

uint32_t File::SeekToEnd() {
  if (!IsOpen()) return 0;
  LARGE_INTEGER zero{};
  LARGE_INTEGER position{};
  // A caller cannot tell this 0 from an empty file.
  if (!::SetFilePointerEx(handle_.get(), zero, &position, FILE_END)) return 0;
  return static_cast<uint32_t>(position.QuadPart & 0xFFFFFFFFu);
}

bool File::Flush() { return IsOpen() && ::FlushFileBuffers(handle_.get()) != FALSE; }

bool File::IsOpen() const { return handle_.valid(); }

bool File::IsNarrowText() const { return narrowText_; }

bool File::Validate() {
  if (!IsOpen()) return false;
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileInformationByHandle(handle_.get(), &info) && info.nNumberOfLinks >= 2) return false;
  unsigned char head[2] = {};
  DWORD read = 0;
  // A file shorter than two bytes, such as one just created, stays narrow text.
  if (::ReadFile(handle_.get(), head, sizeof head, &read, nullptr) && read == 2 && head[0] == 0xFF &&
      head[1] == 0xFE) {
    narrowText_ = false;
  }
  return true;
}

}  // namespace QnOrbLogging::FileSystem
