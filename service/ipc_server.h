// Qn::Varn::Ipc::Server puts the plug-in on one channel of the IPC library and turns
// every incoming message into exactly one call of the request handler.
//
// Contract:
// - Start serves the channel once; a second Start while running does nothing and
//   answers true. Stop (and the destructor) end serving; when Stop returns no message
//   callback of this server runs or will run.
// - Every message reaches the handler, also a rejected or unparsable one, which then
//   carries status 6 or 3 and a null body. A sender is admitted only when it runs as the
//   current user and its executable lies inside the namespace's installation folder
//   (judged by ClientAdmission, which reads the folder and a client's path only when
//   they may have changed; a change of the folder holds from the next request on).
// - The handler may run on several library threads at once; the server itself reads
//   only its immutable fields and its admission there, whose locks are short and never
//   held across a wait on another process.
// - A response is handed to the library only when the handler left it non-empty.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "service/client_admission.h"
#include "service/ipc_ids.h"
#include "service/varn_api_error.h"

namespace Qn::Varn::Ipc {

using RequestHandler = std::function<QnVarnApiError_enum(
    QnVarnApiError_enum status, Id id, const std::wstring& sender, const nlohmann::json& body,
    std::string& response)>;

class Server {
 public:
  Server(std::wstring namespaceName, std::wstring channelName, RequestHandler handler);
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
  virtual ~Server();

  [[nodiscard]]
  bool Start();
  void Stop();

  // Admission and parsing of one message; fills `value` only for an admitted sender
  // with a non-empty body.
  [[nodiscard]]
  virtual QnVarnApiError_enum ValidateMessage(const void* body, uint32_t bodySize,
                                              void* message, nlohmann::json& value);
  [[nodiscard]]
  virtual QnVarnApiError_enum HandleMessage(QnVarnApiError_enum status, Id id,
                                            const std::wstring& sender,
                                            const nlohmann::json& body, std::string& response);
  // True when the process's image lies inside the installation folder of the namespace.
  [[nodiscard]]
  bool CheckClientProcess(uint32_t processId);

 private:
  static uint32_t __stdcall OnMessage(uint32_t id, const void* body, uint32_t bodySize,
                                      void* message, void* context);
  uint32_t ProcessMessage(uint32_t id, const void* body, uint32_t bodySize, void* message);

  const std::wstring namespace_;
  const std::wstring channelName_;
  const RequestHandler handler_;
  ClientAdmission admission_;
  uint32_t serverHandle_ = 0;
};

// True when `imagePath` lies inside the folder `installPath` (Qn::IsInsideFolder, the
// rule the browser registration check applies too): the install path is a
// case-insensitive prefix and either ends with a backslash or is followed by one, so
// C:\Product admits C:\Product\a.exe but not C:\Product2\a.exe.
bool IsInsideInstallFolder(std::wstring_view imagePath, std::wstring_view installPath);

}  // namespace Qn::Varn::Ipc
