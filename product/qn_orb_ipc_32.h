// Our own declarations of the IPC library qn_orb_ipc_32.dll, written from what the
// plug-in calls. Every function is __stdcall; strings are zero-terminated UTF-16; bodies
// and responses are byte counts without a terminating zero.
//
// Server side: QnIPC_RunServer serves one (namespace, channel) and calls the message
// callback on the library's own threads, several at once. The message handle given to
// the callback is valid only until the callback returns. After QnIPC_StopServer returns
// no callback runs or will run for that server.
//
// Client side: QnIPC_Send delivers one message and tells whether the target's callback
// accepted it. QnIPC_Request (a tool call beside the ones the plug-in uses) also hands
// back the target's status and response bytes.
#pragma once

#include <cstdint>

extern "C" {

// Returns the status carried back to the sender (a QnVarnApiError_enum value).
using QnIPC_MessageCallback = uint32_t(__stdcall*)(uint32_t messageId, const void* body,
                                                   uint32_t bodySize, void* message,
                                                   void* context);

// The 24-byte options record of QnIPC_Send.
struct QnIPC_SendOptions {
  uint32_t size;       // 24
  uint32_t timeoutMs;  // how long the whole send may take
  uint32_t reserved0;
  uint32_t reserved1;
  uint32_t reserved2;
  uint8_t waitForReply;  // 1: wait for the target's status
  uint8_t padding[3];
};
static_assert(sizeof(QnIPC_SendOptions) == 24);

// Results of QnIPC_Send, QnIPC_Request and QnIPC_RunServer.
enum QnIPC_Result : uint32_t {
  QnIPC_Ok = 0,
  QnIPC_InvalidArgument = 2,
  QnIPC_ChannelInUse = 3,    // RunServer: another server holds the channel's name
  QnIPC_Failure = 4,         // RunServer: the pipes or threads could not be created
  QnIPC_Refused = 5,         // Send: the target's callback answered a non-zero status, or
                             // the channel is served by another user's process
  QnIPC_NoSuchChannel = 6,   // no server serves the channel
  QnIPC_ChannelBusy = 7,     // the channel did not take the message before the timeout;
                             // nothing was delivered
  QnIPC_TransportError = 8,  // the connection broke or the reply did not come in time
  QnIPC_ResponseTooLarge = 9,  // Request: the target answered *status, but its response
                               // exceeded what the library carries; no bytes come back
};

// Loads the library (through the delayed import) and does nothing else.
void __stdcall QnIPC_DelayLoadInitialize();

uint32_t __stdcall QnIPC_RunServer(uint32_t* serverHandle, const wchar_t* namespaceName,
                                   const wchar_t* channelName, uint32_t instanceCount,
                                   QnIPC_MessageCallback callback, void* context,
                                   uint32_t reserved);
uint32_t __stdcall QnIPC_StopServer(uint32_t serverHandle);

// A one-byte bool: only AL carries the answer, the rest of EAX is undefined.
bool __stdcall QnIPC_MessageIsClientCurrentUser(void* message);
uint32_t __stdcall QnIPC_MessageGetClientProcessId(void* message);
const wchar_t* __stdcall QnIPC_MessageGetSenderChannel(void* message);
uint32_t __stdcall QnIPC_MessageSetResponse(void* message, const void* bytes, uint32_t count);

uint32_t __stdcall QnIPC_Send(const wchar_t* namespaceName, const wchar_t* targetChannel,
                              uint32_t kind, uint32_t messageId, const void* body,
                              uint32_t bodySize, uint32_t reserved,
                              const QnIPC_SendOptions* options);

// Sends one message from `senderChannel` (may be null) and waits up to `timeoutMs` for
// the reply. On QnIPC_Ok, *status is the target's status and *response (if not null)
// holds *responseSize bytes to be given back with QnIPC_FreeResponse.
uint32_t __stdcall QnIPC_Request(const wchar_t* namespaceName, const wchar_t* targetChannel,
                                 const wchar_t* senderChannel, uint32_t messageId,
                                 const void* body, uint32_t bodySize, uint32_t timeoutMs,
                                 uint32_t* status, void** response, uint32_t* responseSize);
void __stdcall QnIPC_FreeResponse(void* response);

}  // extern "C"
