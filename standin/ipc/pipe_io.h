// Overlapped pipe I/O with a deadline and an optional stop event, and the pipe name of a
// (namespace, channel). Every wait ends by the I/O completing, the timeout, or the stop
// event; in the last two cases the I/O is cancelled and has finished before the call
// returns, so the buffer may be freed at once.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

namespace QnIpcStandin {

// "\\.\pipe\QnOrbIpc\<namespace>\<channel>"; empty when either part is empty, holds a
// backslash, or the name would exceed the platform's limit of 256 characters.
std::wstring PipeName(const wchar_t* namespaceName, const wchar_t* channelName);

// Milliseconds left until `deadline` (a GetTickCount64 value), 0 when passed.
DWORD Remaining(ULONGLONG deadline);

// Reads or writes exactly `size` bytes. False on error, end of the pipe, timeout or stop.
bool ReadExact(HANDLE pipe, HANDLE ioEvent, HANDLE stopEvent, void* buffer, uint32_t size,
               ULONGLONG deadline);
bool WriteExact(HANDLE pipe, HANDLE ioEvent, HANDLE stopEvent, const void* buffer,
                uint32_t size, ULONGLONG deadline);

// Reads at least one and at most `size` bytes, as many as have arrived; their count in
// `got`. False on error, end of the pipe, timeout or stop.
bool ReadSome(HANDLE pipe, HANDLE ioEvent, HANDLE stopEvent, void* buffer, uint32_t size,
              ULONGLONG deadline, uint32_t& got);

// Waits until the peer closes its end (a read that ends the pipe) or the deadline passes.
void AwaitPeerClose(HANDLE pipe, HANDLE ioEvent, HANDLE stopEvent, ULONGLONG deadline);

}  // namespace QnIpcStandin
