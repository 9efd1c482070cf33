/*
 * Files each handler under its request id and, when the incoming status is success, runs the one
 * found there.
 */
#include "service/request_dispatcher.h"

#include <utility>

namespace Qn::Varn {

void RequestDispatcher::Add(Ipc::Id id, Handler handler) { handlers_[id] = std::move(handler); }

QnVarnApiError_enum RequestDispatcher::Dispatch(QnVarnApiError_enum status, Ipc::Id id,
                                                const std::wstring& sender,
                                                const nlohmann::json& body,
                                                std::string& response) const {
  if (status != QnVarnApiError_Success) return status;
  auto handler = handlers_.find(id);
  // An entry holding an empty std::function counts as no handler, since calling it would throw
  // std::bad_function_call.
  if (handler == handlers_.end() || !handler->second) return QnVarnApiError_BadRequest;
  return handler->second(sender, body, response);
}

}  // namespace Qn::Varn
