// Browser integration: request 3101 and the registration check that ends a successful
// storage open, create or migration.
#include "browser/native_messaging_registration_handler.h"
#include "plugin/varn_api_plugin.h"

using Qn::Varn::NativeMessagingRegistrationHandler;
using Qn::Varn::RegistrationCheck;

// Neither request argument is read and the response stays untouched; the handler's boolean for
// namespaceName() alone picks the answer.
QnVarnApiError_enum VarnApiPlugin::RegisterProduct(const std::wstring&, const nlohmann::json&,
                                                   std::string&) {
  return NativeMessagingRegistrationHandler::RegisterProduct(namespaceName())
             ? QnVarnApiError_Success
             : QnVarnApiError_Failure;
}

// Only kOtherProduct changes the answer. Every other RegistrationCheck value becomes Success, so a
// caller cannot tell those values apart.
QnVarnApiError_enum VarnApiPlugin::CheckBrowserRegistration() {
  return NativeMessagingRegistrationHandler::CheckRegistration(namespaceName()) ==
                 RegistrationCheck::kOtherProduct
             ? QnVarnApiError_RegisteredElsewhere
             : QnVarnApiError_Success;
}
