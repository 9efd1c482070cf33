// RequestDispatcher: the table from request id to handler behind the plug-in's request
// handler. Handlers join the table once, before the server starts (the table is not
// changed afterwards, so dispatching takes no lock and may run on several threads).
//
// Dispatch passes a non-zero incoming status (a rejected or unparsable message) back
// unchanged without running anything, answers 3 for an id that has no handler, and
// otherwise returns the handler's status. It writes no log line of its own.
#pragma once

#include <functional>
#include <map>
#include <string>

#include <nlohmann/json.hpp>

#include "service/ipc_ids.h"
#include "service/varn_api_error.h"

namespace Qn::Varn {

class RequestDispatcher {
 public:
  using Handler = std::function<QnVarnApiError_enum(
      const std::wstring& sender, const nlohmann::json& body, std::string& response)>;

  // Replaces any handler already registered for `id`.
  void Add(Ipc::Id id, Handler handler);

  [[nodiscard]]
  QnVarnApiError_enum Dispatch(QnVarnApiError_enum status, Ipc::Id id,
                               const std::wstring& sender, const nlohmann::json& body,
                               std::string& response) const;

 private:
  std::map<Ipc::Id, Handler> handlers_;
};

}  // namespace Qn::Varn
