// The exported functions of the stand-in qn_orb_ipc_32.dll. Each catches everything:
// no exception leaves the library.
#include <windows.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "product/qn_orb_ipc_32.h"
#include "standin/ipc/ipc_frame.h"
#include "standin/ipc/pipe_client.h"
#include "standin/ipc/pipe_identity.h"
#include "standin/ipc/pipe_server.h"

namespace {

using QnIpcStandin::Message;
using QnIpcStandin::PipeServer;

// Running servers by handle. A handle is never reused within the process.
struct ServerTable {
  // Guards the map and nextHandle. It is not held while a server is created or stopped, since a
  // callback that calls QnIPC_Send takes it in OwnChannel.
  std::mutex mutex;
  std::map<uint32_t, std::unique_ptr<PipeServer>> servers;
  // Starts at 1 because 0 is what QnIPC_RunServer leaves in the caller's handle on failure.
  // Servers started in turn get 1 and 2; after 1 is stopped the next one gets 3.
  uint32_t nextHandle = 1;
};

ServerTable& Servers() {
  static ServerTable* table = new ServerTable();  // outlives every static destructor
  return *table;
}

// The channel a message sent with QnIPC_Send comes from: the first server of this
// process in that namespace, or none.
std::wstring OwnChannel(const wchar_t* namespaceName) {
  if (namespaceName == nullptr) return {};
  ServerTable& table = Servers();
  std::lock_guard<std::mutex> lock(table.mutex);
  // The map runs in handle order, so the lowest handle wins: with 1 and 2 in one namespace the
  // sender is 1's channel, and 2's once 1 is stopped.
  for (const auto& [handle, server] : table.servers) {
    if (server->namespaceName() == namespaceName) return server->channelName();
  }
  return {};
}

}  // namespace

extern "C" {

void __stdcall QnIPC_DelayLoadInitialize() {}

uint32_t __stdcall QnIPC_RunServer(uint32_t* serverHandle, const wchar_t* namespaceName,
                                   const wchar_t* channelName, uint32_t instanceCount,
                                   QnIPC_MessageCallback callback, void* context,
                                   uint32_t /*reserved*/) {
  try {
    if (serverHandle == nullptr) return QnIPC_InvalidArgument;
    *serverHandle = 0;
    uint32_t result = QnIPC_Failure;
    std::unique_ptr<PipeServer> server =
        PipeServer::Create(namespaceName, channelName, instanceCount, callback, context, result);
    if (!server) return result;
    ServerTable& table = Servers();
    std::lock_guard<std::mutex> lock(table.mutex);
    const uint32_t handle = table.nextHandle++;
    // If this throws, the lock, declared after `server`, is released before the server is
    // destroyed.
    table.servers.emplace(handle, std::move(server));
    *serverHandle = handle;
    return QnIPC_Ok;
  } catch (...) {
    return QnIPC_Failure;
  }
}

uint32_t __stdcall QnIPC_StopServer(uint32_t serverHandle) {
  try {
    ServerTable& table = Servers();
    std::unique_ptr<PipeServer> server;
    {
      std::lock_guard<std::mutex> lock(table.mutex);
      auto it = table.servers.find(serverHandle);
      if (it == table.servers.end()) return QnIPC_InvalidArgument;
      // Stopping from one of the server's own callbacks would wait for itself.
      if (it->second->IsServerThread()) return QnIPC_InvalidArgument;
      // Taking the server out under the lock gives it one owner: a second stop of the same handle
      // finds nothing. Stop then runs unlocked, so a callback it waits for can still get through
      // OwnChannel.
      server = std::move(it->second);
      // An entry left behind would hold a null pointer, which OwnChannel would dereference.
      table.servers.erase(it);
    }
    server->Stop();
    return QnIPC_Ok;
  } catch (...) {
    return QnIPC_Failure;
  }
}

bool __stdcall QnIPC_MessageIsClientCurrentUser(void* message) {
  return message != nullptr && static_cast<Message*>(message)->clientIsCurrentUser;
}

uint32_t __stdcall QnIPC_MessageGetClientProcessId(void* message) {
  return message != nullptr ? static_cast<Message*>(message)->clientProcessId : 0;
}

// The pointer refers to the message's own string, so it must not be used after the message is
// gone. A null message gives an empty string, not null.
const wchar_t* __stdcall QnIPC_MessageGetSenderChannel(void* message) {
  return message != nullptr ? static_cast<Message*>(message)->senderChannel.c_str() : L"";
}

uint32_t __stdcall QnIPC_MessageSetResponse(void* message, const void* bytes, uint32_t count) {
  try {
    if (message == nullptr || (bytes == nullptr && count != 0)) return QnIPC_InvalidArgument;
    const bool kept = static_cast<Message*>(message)->SetResponse(
        static_cast<const uint8_t*>(bytes), count);
    if (!kept) return QnIPC_InvalidArgument;  // the reply will say the response was too large
    return QnIPC_Ok;
  } catch (...) {
    return QnIPC_Failure;
  }
}

uint32_t __stdcall QnIPC_Send(const wchar_t* namespaceName, const wchar_t* targetChannel,
                              uint32_t /*kind*/, uint32_t messageId, const void* body,
                              uint32_t bodySize, uint32_t /*reserved*/,
                              const QnIPC_SendOptions* options) {
  try {
    // Checked before timeoutMs is read, so a caller with a shorter structure is turned away
    // instead of being read past its end.
    if (options == nullptr || options->size < sizeof(QnIPC_SendOptions)) {
      return QnIPC_InvalidArgument;
    }
    uint32_t status = 0;
    std::vector<uint8_t> response;
    const uint32_t result =
        QnIpcStandin::SendRequest(namespaceName, targetChannel, OwnChannel(namespaceName),
                                  messageId, body, bodySize, options->timeoutMs, status, response);
    // A sender waits for the status only: a response too large to carry does not matter.
    if (result != QnIPC_Ok && result != QnIPC_ResponseTooLarge) return result;
    // The result is tested first because status starts at 0, which equals kStatusAccepted. A
    // callback that returned 0 with a response over 64 MiB still gives QnIPC_Ok; a status of 1
    // gives QnIPC_Refused.
    return status == QnIpcStandin::kStatusAccepted ? QnIPC_Ok : QnIPC_Refused;
  } catch (...) {
    return QnIPC_TransportError;
  }
}

uint32_t __stdcall QnIPC_Request(const wchar_t* namespaceName, const wchar_t* targetChannel,
                                 const wchar_t* senderChannel, uint32_t messageId,
                                 const void* body, uint32_t bodySize, uint32_t timeoutMs,
                                 uint32_t* status, void** response, uint32_t* responseSize) {
  try {
    if (status == nullptr) return QnIPC_InvalidArgument;
    // Cleared before the request, so after a later failure the caller holds null and may still
    // call QnIPC_FreeResponse.
    if (response != nullptr) *response = nullptr;
    if (responseSize != nullptr) *responseSize = 0;
    std::vector<uint8_t> bytes;
    const uint32_t result = QnIpcStandin::SendRequest(
        namespaceName, targetChannel, senderChannel != nullptr ? senderChannel : L"", messageId,
        body, bodySize, timeoutMs, *status, bytes);
    // An empty reply and a caller that passed no response pointer both end here with QnIPC_Ok; in
    // the second case responseSize stays 0 even if bytes came. SendRequest sets *status only with
    // QnIPC_Ok or QnIPC_ResponseTooLarge.
    if (result != QnIPC_Ok || bytes.empty() || response == nullptr) return result;
    // The process heap is the same for every module, so freeing the copy does not depend on which
    // C runtime the caller uses. The caller owns it until QnIPC_FreeResponse.
    void* copy = HeapAlloc(GetProcessHeap(), 0, bytes.size());
    if (copy == nullptr) return QnIPC_TransportError;
    memcpy(copy, bytes.data(), bytes.size());
    *response = copy;
    if (responseSize != nullptr) *responseSize = static_cast<uint32_t>(bytes.size());
    return QnIPC_Ok;
  } catch (...) {
    return QnIPC_TransportError;
  }
}

void __stdcall QnIPC_FreeResponse(void* response) {
  if (response != nullptr) HeapFree(GetProcessHeap(), 0, response);
}

// The test seam of standin/ipc/test_seams.h.
__declspec(dllexport) void QnIpcStandin_ReportClientsAsOtherUser(uint32_t count) {
  QnIpcStandin::ReportClientsAsOtherUser(count);
}

}  // extern "C"
