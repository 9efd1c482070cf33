#include "service/storage_binding.h"

#include <algorithm>
#include <utility>

namespace Qn::Varn {

StorageBinding::Vault StorageBinding::LibraryVault() {
  return {&QnVarn_CloseStorage, &QnVarn_SetNotifyCallback};
}

void StorageBinding::Release() {
  if (handle_ == 0) return;
  // The close's code is of no use: the handle is gone for the plug-in either way.
  (void)vault_.closeStorage(std::exchange(handle_, 0));
  notifyContexts_.clear();
}

QnVarnResult StorageBinding::SetNotifyContext(std::shared_ptr<Session> session,
                                              QnVarnNotifyCallback callback) {
  const QnVarnResult code = vault_.setNotifyCallback(handle_, callback, session.get());
  if (code == 0) notifyContexts_.clear();
  if (session && std::find(notifyContexts_.begin(), notifyContexts_.end(), session) ==
                     notifyContexts_.end()) {
    notifyContexts_.push_back(std::move(session));
  }
  return code;
}

}  // namespace Qn::Varn
