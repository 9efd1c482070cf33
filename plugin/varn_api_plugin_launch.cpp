// Application launch and pop-up: 3100, and the pop-up of the storage-join path.
#include "logging/qn_orb_log.h"
#include "platform/path_helpers.h"
#include "plugin/varn_api_plugin.h"
#include "service/application_launch.h"
#include "service/handler_answers.h"
#include "service/request_arguments.h"

using QnOrbLogging::Level;
using namespace Qn::Varn;

QnVarnApiError_enum VarnApiPlugin::OnPopupApplication(const std::wstring&,
                                                      const nlohmann::json& body, std::string&) {
  auto args = ReadArguments<Arg::Text>(body);
  if (!args) return BadRequest(QN_ORB_FUNCTION_NAME, L"Bad request.");
  const SessionPtr session = FindSession(std::get<0>(*args));
  if (!session) return NoSession(QN_ORB_FUNCTION_NAME);
  PopupApplication(session.get());
  return QnVarnApiError_Success;
}

void VarnApiPlugin::PopupApplication(const Session* requesting) {
  Audience audience;
  bool launch = false;
  {
    SessionsGuard sessions(sessionsLock_);
    audience = AudienceOf(sessions, requesting);
    if (audience.inTable == 0) {
      // Asked, once entered; a session that is not entered launches the application.
      for (Confirmation& confirmation : confirming_) confirmation.launchIfNotEntered = true;
      launch = confirming_.empty();
    }
  }
  // Whether a client takes event 3 is not waited for: a send counts as made.
  TellSessions(audience, Ipc::EventId::kShowApplication, 0, QN_ORB_FUNCTION_NAME,
               L"Popup notification was sent.");
  if (launch) LaunchApplication();
}

void VarnApiPlugin::LaunchApplication() {
  const std::wstring& ns = namespaceName();
  // Length and prefix together make a whole-name match: "TARN" passes, "tarn2" does not.
  const bool tarn = ns.size() == 4 && Qn::StartsWith(ns, L"tarn", /*ignoreCase=*/true);
  const wchar_t* name = tarn ? L"Main" : L"Varn";
  // Failure is only logged, so OnPopupApplication still answers success.
  if (!RunApplication(namespaceName(), name, L"")) {
    QN_ORB_LOG(Level::kError, L"Failed to run the application.");
  }
}
