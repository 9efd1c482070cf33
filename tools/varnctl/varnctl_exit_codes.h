// varnctl's exit codes, the one table that every command returns from and that the tests
// compare with. Some numbers mean the same to a caller in several commands and so share a
// value (1 is "this input was not accepted", whoever refused it).
//
//   0    the plug-in answered (whatever the status), listening ended normally, help or
//        version; `status` found nothing wrong; `shell` reached the end of its input
//   1    wrong usage, an unreadable body file, arguments the IPC library refuses (a body
//        beyond its size limit, a name it cannot use); `shell`: a line of a pipe or script
//        was refused; an unexpected internal error
//   2    the plug-in could not be reached (or, for `shell`, refused or stopped answering)
//   3    `status` found something wrong
//   4    `shell --fail-on-status`: a request was answered with a status it does not define
//   5    the plug-in answered, but its response exceeds the IPC library's limit
//   130  interrupted (Ctrl+C, the console closed)
#pragma once

namespace VarnctlExit {

inline constexpr int kOk = 0;
inline constexpr int kUsage = 1;
inline constexpr int kRefusedLine = 1;
inline constexpr int kInternalError = 1;
inline constexpr int kUnreachable = 2;
inline constexpr int kStatusProblem = 3;
inline constexpr int kFailedStatus = 4;
inline constexpr int kResponseTooLarge = 5;
inline constexpr int kInterrupted = 130;

}  // namespace VarnctlExit
