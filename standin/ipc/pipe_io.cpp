/*
 * Moves bytes over an overlapped pipe handle while the caller blocks, and builds the pipe's name.
 * The exact reads and writes loop in Transfer, which calls TransferOnce for each piece; ReadSome
 * calls TransferOnce a single time. An operation that does not finish at once goes on to Complete,
 * which waits for the I/O, the stop event or the time left. The deadline is absolute, so the
 * pieces of one transfer share it rather than each getting a full timeout.
 */
#include "standin/ipc/pipe_io.h"

namespace QnIpcStandin {

namespace {

constexpr size_t kMaxPipeNameChars = 256;

// Completes an operation that has returned ERROR_IO_PENDING. Cancels it on timeout or
// stop and waits for the cancellation, so the OVERLAPPED and buffer are free afterwards.
bool Complete(HANDLE pipe, OVERLAPPED& overlapped, HANDLE stopEvent, DWORD timeoutMs,
              DWORD& transferred) {
  HANDLE events[2] = {overlapped.hEvent, stopEvent};
  // Without a stop event only the first handle is waited on, as a null handle would make the wait
  // fail. The I/O event comes first, so when both are signalled the finished I/O wins.
  const DWORD count = stopEvent != nullptr ? 2 : 1;
  const DWORD wait = WaitForMultipleObjects(count, events, FALSE, timeoutMs);
  if (wait != WAIT_OBJECT_0) {
    // CancelIo reaches only I/O issued by the calling thread, so the thread that starts an
    // operation must also be the one waiting here.
    CancelIo(pipe);
    GetOverlappedResult(pipe, &overlapped, &transferred, TRUE);
    return false;
  }
  return GetOverlappedResult(pipe, &overlapped, &transferred, FALSE) != FALSE;
}

// One read or write of at most `size` bytes; the count it moved, 0 when it failed.
template <class Op>
DWORD TransferOnce(HANDLE pipe, HANDLE ioEvent, HANDLE stopEvent, uint32_t offset, uint32_t size,
                   ULONGLONG deadline, Op op) {
  // ReadFile and WriteFile reset the event as they begin.
  OVERLAPPED overlapped = {};
  overlapped.hEvent = ioEvent;
  DWORD transferred = 0;
  if (!op(offset, size, &transferred, &overlapped)) {
    if (GetLastError() != ERROR_IO_PENDING) return 0;
    if (!Complete(pipe, overlapped, stopEvent, Remaining(deadline), transferred)) return 0;
  } else if (!GetOverlappedResult(pipe, &overlapped, &transferred, FALSE)) {
    return 0;
  }
  return transferred;
}

template <class Op>
bool Transfer(HANDLE pipe, HANDLE ioEvent, HANDLE stopEvent, uint32_t size, ULONGLONG deadline,
              Op op) {
  uint32_t done = 0;
  while (done < size) {
    const DWORD transferred =
        TransferOnce(pipe, ioEvent, stopEvent, done, size - done, deadline, op);
    // Zero has to end the loop, or a closed pipe would keep it spinning. With size 10 and a first
    // piece of 4, the next call gets offset 4 and 6 bytes left.
    if (transferred == 0) return false;
    done += transferred;
  }
  return true;
}

bool ReadOp(HANDLE pipe, uint8_t* bytes, uint32_t offset, uint32_t left, DWORD* transferred,
            OVERLAPPED* overlapped) {
  return ReadFile(pipe, bytes + offset, left, transferred, overlapped) != FALSE;
}

}  // namespace

std::wstring PipeName(const wchar_t* namespaceName, const wchar_t* channelName) {
  if (namespaceName == nullptr || channelName == nullptr) return {};
  const std::wstring ns(namespaceName);
  const std::wstring channel(channelName);
  if (ns.empty() || channel.empty()) return {};
  if (ns.find(L'\\') != std::wstring::npos || channel.find(L'\\') != std::wstring::npos) return {};
  // The fixed text and the separator take 19 characters, which leaves 237 for the two parts
  // together.
  std::wstring name = L"\\\\.\\pipe\\QnOrbIpc\\" + ns + L"\\" + channel;
  if (name.size() > kMaxPipeNameChars) return {};
  return name;
}

DWORD Remaining(ULONGLONG deadline) {
  const ULONGLONG now = GetTickCount64();
  // Compared before subtracting, because the unsigned difference would wrap once the deadline has
  // passed: deadline 1500 gives 300 at 1200 and 0 at 1600.
  return now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
}

bool ReadExact(HANDLE pipe, HANDLE ioEvent, HANDLE stopEvent, void* buffer, uint32_t size,
               ULONGLONG deadline) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  return Transfer(pipe, ioEvent, stopEvent, size, deadline,
                  [&](uint32_t offset, uint32_t left, DWORD* transferred, OVERLAPPED* overlapped) {
                    return ReadOp(pipe, bytes, offset, left, transferred, overlapped);
                  });
}

bool ReadSome(HANDLE pipe, HANDLE ioEvent, HANDLE stopEvent, void* buffer, uint32_t size,
              ULONGLONG deadline, uint32_t& got) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  got = TransferOnce(pipe, ioEvent, stopEvent, 0, size, deadline,
                     [&](uint32_t offset, uint32_t left, DWORD* transferred, OVERLAPPED* overlapped) {
                       return ReadOp(pipe, bytes, offset, left, transferred, overlapped);
                     });
  // A size of 0 therefore yields false here, while ReadExact with size 0 succeeds without touching
  // the pipe.
  return got != 0;
}

bool WriteExact(HANDLE pipe, HANDLE ioEvent, HANDLE stopEvent, const void* buffer,
                uint32_t size, ULONGLONG deadline) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  return Transfer(pipe, ioEvent, stopEvent, size, deadline,
                  [&](uint32_t offset, uint32_t left, DWORD* transferred, OVERLAPPED* overlapped) {
                    return WriteFile(pipe, bytes + offset, left, transferred, overlapped) != FALSE;
                  });
}

void AwaitPeerClose(HANDLE pipe, HANDLE ioEvent, HANDLE stopEvent, ULONGLONG deadline) {
  uint8_t byte = 0;
  // Any byte after the request is a protocol error as well; either way the connection ends.
  ReadExact(pipe, ioEvent, stopEvent, &byte, 1, deadline);
}

}  // namespace QnIpcStandin
