// StorageBinding: the one storage the vault library has open for the plug-in, with the
// notify contexts the vault may still hold for it.
//
// Contract:
// - Not synchronised: the owner guards every call with one lock (the plug-in's
//   storageLock_).
// - The vault keeps a notify context as a raw pointer, so every session it may still
//   call is kept alive here until the vault has certainly let go of it: after a
//   successful SetNotifyContext it holds only the new one; after a failure it may hold
//   the old one or already the new one, and both stay.
// - Release is the one way a storage goes: the vault closes the handle, the handle
//   becomes 0, then the contexts are let go (no notification comes after the close). It
//   does nothing when no storage is open; the destructor releases what is still open.
// - The vault's functions are given to the constructor, so a test can bind a fake.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "product/qn_varnlib_32.h"
#include "service/session.h"

namespace Qn::Varn {

class StorageBinding {
 public:
  // The vault library's functions this binding calls.
  struct Vault {
    QnVarnResult(__stdcall* closeStorage)(QnVarnStorageHandle handle);
    QnVarnResult(__stdcall* setNotifyCallback)(QnVarnStorageHandle handle,
                                               QnVarnNotifyCallback callback, void* context);
  };
  // QnVarn_CloseStorage and QnVarn_SetNotifyCallback.
  static Vault LibraryVault();

  explicit StorageBinding(Vault vault = LibraryVault()) : vault_(vault) {}
  StorageBinding(const StorageBinding&) = delete;
  StorageBinding& operator=(const StorageBinding&) = delete;
  ~StorageBinding() { Release(); }

  // The open storage's handle; 0 when none is open.
  QnVarnStorageHandle handle() const { return handle_; }
  bool isOpen() const { return handle_ != 0; }

  // Takes over `handle`, which the vault has just opened. No storage is open.
  void Adopt(QnVarnStorageHandle handle) { handle_ = handle; }
  // Closes the open storage, if any, and lets go of every notify context.
  void Release();
  // Makes `session` (null: nobody) the vault's notify context, called through `callback`,
  // and answers the vault's code. A storage is open.
  [[nodiscard]] QnVarnResult SetNotifyContext(std::shared_ptr<Session> session,
                                              QnVarnNotifyCallback callback);
  // How many sessions are kept alive for the vault.
  size_t notifyContextCount() const { return notifyContexts_.size(); }

 private:
  const Vault vault_;
  QnVarnStorageHandle handle_ = 0;
  std::vector<std::shared_ptr<Session>> notifyContexts_;
};

}  // namespace Qn::Varn
