// Who is at the other end of a pipe, by the user SID of the process token.
//
// The server checks its clients through the connection (impersonation at identification
// level); a client checks the server it reached through the server's process id, so that
// a pipe of the right name created by another user's process is never sent a message.
#pragma once

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace QnIpcStandin {

// The user SID of a token, as bytes; empty on failure.
std::vector<uint8_t> TokenUserSid(HANDLE token);
// The user SID of this process; empty on failure.
std::vector<uint8_t> CurrentUserSid();
// True when the process serving the client end `pipe` runs as the current user. The
// judgement of a server process is remembered for the next connections to it (a process's
// user never changes): the cache holds the process open, so its id cannot pass to another
// process while the judgement is kept. At most kKnownServers processes are remembered; a
// further one evicts the oldest, and one that has ended is dropped when it is looked up.
bool ServerIsCurrentUser(HANDLE pipe);
constexpr size_t kKnownServers = 8;

// The test seam of standin/ipc/test_seams.h: the next `count` clients (every one for
// kQnIpcStandinEveryClient, none for 0) are reported as another user's.
void ReportClientsAsOtherUser(uint32_t count);
// True when the seam says to report the client of the message that starts now as
// another user's; counts that message.
bool TakeOtherUserReport();

}  // namespace QnIpcStandin
