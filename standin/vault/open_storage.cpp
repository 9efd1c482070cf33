#include "standin/vault/open_storage.h"

#include <chrono>
#include <utility>
#include <vector>

#include "standin/vault/atomic_file.h"
#include "standin/vault/callback_dispatcher.h"
#include "standin/vault/cng_crypto.h"
#include "standin/vault/entry_transfer.h"
#include "standin/vault/export_target.h"
#include "standin/vault/json_nesting.h"
#include "standin/vault/secret_json.h"
#include "standin/vault/sync_code.h"
#include "standin/vault/transfer_path.h"
#include "standin/vault/vault_codes.h"

namespace VaultStandin {
namespace {

using Json = nlohmann::json;

// Wall-clock time in whole seconds since the epoch. It follows changes of the system clock, so a
// later call can return a smaller number.
int64_t Now() {
  return std::chrono::duration_cast<std::chrono::seconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Each pair becomes a two-element array, so order and repeated names survive, which an object
// keyed by name would not keep. A null name or value becomes an empty string; `pairs` may be null
// only when `count` is 0.
Json Pairs(uint32_t count, const QnVarnServicePair* pairs) {
  Json list = Json::array();
  for (uint32_t i = 0; i < count; ++i) {
    list.push_back(Json::array({pairs[i].name != nullptr ? pairs[i].name : "",
                                pairs[i].value != nullptr ? pairs[i].value : ""}));
  }
  return list;
}

}  // namespace

// Covers a storage that is dropped without Close; the JSON value would otherwise free its strings
// without overwriting them.
OpenStorage::~OpenStorage() { WipeJson(serviceInfo_); }

QnVarnResult OpenStorage::Create(const std::wstring& path, std::string_view password,
                                 uint32_t iterations, std::shared_ptr<OpenStorage>& storage) {
  if (iterations == 0) iterations = kDefaultIterations;
  if (password.empty() || !StorageContainer::IsIterationCount(iterations)) {
    return kBadArgument;
  }
  std::shared_ptr<OpenStorage> created(new OpenStorage());
  created->path_ = path;
  created->transferKey_ = CngCrypto::RandomBytes(StorageContainer::kTransferKeySize);
  if (created->transferKey_.size() != StorageContainer::kTransferKeySize) return kCryptoFailure;
  StorageContainer::Key key;
  if (const QnVarnResult derived = StorageContainer::NewKey(password, iterations, key)) {
    return derived;
  }
  if (const QnVarnResult made = VaultDocument::CreateNew(Now(), created->document_)) return made;
  created->document_.BeginChange();
  if (const QnVarnResult written = created->CommitLocked(key)) return written;
  created->masterPassword_.Assign(password);
  storage = std::move(created);
  return kSuccess;
}

// Each step needs the one before: the loaded container supplies what DeriveKey works with, the key
// decrypts the contents, and the contents are parsed. The password is kept only after all of them
// succeeded, so masterPassword_ is one that really opened the file.
QnVarnResult OpenStorage::Open(const std::wstring& path, std::string_view password,
                               std::shared_ptr<OpenStorage>& storage) {
  if (password.empty()) return kBadArgument;
  StorageContainer container;
  if (const QnVarnResult loaded = StorageContainer::Load(path, ContainerKind::kStorage, container)) {
    return loaded;
  }
  std::shared_ptr<OpenStorage> opened(new OpenStorage());
  if (const QnVarnResult derived = container.DeriveKey(password, opened->key_)) return derived;
  SecretText contents;
  if (const QnVarnResult decrypted = container.Decrypt(opened->key_, contents)) return decrypted;
  if (const QnVarnResult parsed = VaultDocument::Parse(contents, opened->document_)) return parsed;
  opened->path_ = path;
  // Carried over so that later commits write the file with the transfer key it already had.
  opened->transferKey_ = container.transferKey();
  opened->masterPassword_.Assign(password);
  storage = std::move(opened);
  return kSuccess;
}

// Marks the storage closed and wipes its secrets in one locked step, so a call waiting for the
// mutex finds closed_ set and never sees the emptied document. A second Close does no more than
// repeat the wiping.
void OpenStorage::Close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    document_ = VaultDocument();
    key_.contents.Wipe();
    masterPassword_.Wipe();
    WipeJson(serviceInfo_);
  }
  // Done after the mutex is released: this waits for a running callback, and that callback may
  // itself be waiting for the mutex in a call on this storage.
  subscription_->Close();
}

// The caller must have called BeginChange. On failure the document is rolled back here and key_ is
// left alone, so callers just return the result and must not roll back again.
QnVarnResult OpenStorage::CommitLocked(const StorageContainer::Key& key) {
  // Comes before Serialize so that the written contents carry the new time.
  document_.Touch(Now());
  std::vector<uint8_t> bytes;
  QnVarnResult result = StorageContainer::Build(ContainerKind::kStorage, key, transferKey_,
                                                document_.Serialize(), bytes);
  if (result == kSuccess) result = AtomicFile::Write(path_, bytes);
  if (result != kSuccess) {
    document_.RollBack();
    return result;
  }
  document_.CommitChange();
  // The key is replaced only after the write, so key_ keeps matching the file on disk. The address
  // test skips copying key_ onto itself in ordinary commits.
  if (&key != &key_) key_ = key;
  return kSuccess;
}

void OpenStorage::PostEvent(int32_t event, QnVarnResult code) {
  // Events are reports of changes already made: one that cannot be queued is dropped
  // rather than turning the change into a failure.
  try {
    // The task captures the subscription, not the storage, so a queued event does not keep the
    // storage alive. If the storage closes first, Deliver finds the subscription closed and does
    // nothing. Posting instead of calling matters because callers hold mutex_ here.
    CallbackDispatcher::Instance().Post(std::chrono::milliseconds(0),
                                        [subscription = subscription_, event, code] {
                                          subscription->Deliver(event, code);
                                        });
  } catch (...) {
  }
}

// `read` runs with mutex_ held, so it must fill the caller's output itself and must not call a
// public method of this storage: the mutex is not recursive.
template <typename Read>
QnVarnResult OpenStorage::ReadContents(Read&& read) {
  std::lock_guard lock(mutex_);
  if (closed_) return kUnknownHandle;
  return read(document_);
}

// `change` runs under mutex_ and edits the live document. When it returns an error, the rollback
// happens here and nothing is written; when the write fails, CommitLocked has already rolled back.
// The event is posted only after both succeeded.
template <typename Change>
QnVarnResult OpenStorage::ChangeContents(int32_t event, Change&& change) {
  std::lock_guard lock(mutex_);
  if (closed_) return kUnknownHandle;
  document_.BeginChange();
  if (const QnVarnResult changed = change(document_)) {
    document_.RollBack();
    return changed;
  }
  if (const QnVarnResult committed = CommitLocked()) return committed;
  PostEvent(event, kSuccess);
  return kSuccess;
}

// Close can run between the check and the Set. The callback is then stored but not called, since
// Deliver returns early on a closed subscription.
QnVarnResult OpenStorage::SetNotifyCallback(QnVarnNotifyCallback callback, void* context) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return kUnknownHandle;
  }
  // Outside the storage's mutex: the wait for a running delivery must not block calls
  // that the delivering callback makes into this storage.
  subscription_->Set(callback, callback != nullptr ? context : nullptr);
  return kSuccess;
}

QnVarnResult OpenStorage::GetSecureSetting(std::string_view name, SecretText& value) {
  return ReadContents([&](const VaultDocument& document) { return document.GetSetting(name, value); });
}

QnVarnResult OpenStorage::SetSecureSetting(std::string_view name, std::string_view value) {
  // A value nested 64 levels deep passes; at level 65 the scan stops and the value is refused
  // before the mutex is taken.
  if (name.empty() || !JsonNesting::Within(value)) return kBadArgument;
  return ChangeContents(kEventSecureSettingChanged, [&](VaultDocument& next) {
    next.SetSetting(name, value);
    return kSuccess;
  });
}

QnVarnResult OpenStorage::SetServiceInfo(const char* baseUrl, uint32_t firstCount,
                                         const QnVarnServicePair* first, uint32_t secondCount,
                                         const QnVarnServicePair* second) {
  // A null array is accepted when its count is 0; a null base URL is refused, but an empty one is
  // stored and later makes Synchronize answer kNoEndpoint.
  if (baseUrl == nullptr || (firstCount != 0 && first == nullptr) ||
      (secondCount != 0 && second == nullptr)) {
    return kBadArgument;
  }
  // The JSON library makes an object of a brace list whose elements are all two-element lists
  // starting with a string; adding an element of another shape would turn `info` into an array.
  Json info = {{"baseUrl", baseUrl},
               {"first", Pairs(firstCount, first)},
               {"second", Pairs(secondCount, second)}};
  std::lock_guard lock(mutex_);
  if (closed_) {
    // `info` was built before the lock was taken, so this early return has to wipe it.
    WipeJson(info);
    return kUnknownHandle;
  }
  // Wiped before the move, because the assignment would release the old strings without
  // overwriting them.
  WipeJson(serviceInfo_);
  serviceInfo_ = std::move(info);
  return kSuccess;
}

QnVarnResult OpenStorage::GetServiceInfo(std::string& info) {
  std::lock_guard lock(mutex_);
  if (closed_) return kUnknownHandle;
  // The value is null until the first SetServiceInfo, and then reads as `{}`. The `replace`
  // handler puts a replacement character where the caller's bytes are not valid UTF-8; the default
  // handler would throw.
  info = serviceInfo_.is_null() ? Json::object().dump()
                                : serviceInfo_.dump(-1, ' ', false, Json::error_handler_t::replace);
  return kSuccess;
}

QnVarnResult OpenStorage::GetEntryList(std::string& entries) {
  return ReadContents([&](const VaultDocument& document) {
    entries = document.ListEntries();
    return kSuccess;
  });
}

QnVarnResult OpenStorage::GetEntry(std::string_view id, SecretText& entry) {
  return ReadContents([&](const VaultDocument& document) { return document.GetEntry(id, entry); });
}

QnVarnResult OpenStorage::AddEntry(std::string_view entry, SecretText& added) {
  const QnVarnResult result = ChangeContents(kEventEntriesChanged, [&](VaultDocument& next) {
    return next.AddEntry(entry, Now(), added);
  });
  // `added` is filled before the file is written, so after a failed write it would describe an
  // entry that was not kept.
  if (result != kSuccess) added.Wipe();
  return result;
}

QnVarnResult OpenStorage::UpdateEntry(std::string_view entry) {
  return ChangeContents(kEventEntriesChanged,
                        [&](VaultDocument& next) { return next.UpdateEntry(entry, Now()); });
}

QnVarnResult OpenStorage::DeleteEntry(std::string_view id) {
  return ChangeContents(kEventEntriesChanged,
                        [&](VaultDocument& next) { return next.DeleteEntry(id); });
}

QnVarnResult OpenStorage::GetEntriesByUrl(std::string_view url, SecretText& entries) {
  return ReadContents(
      [&](const VaultDocument& document) { return document.EntriesByUrl(url, entries); });
}

QnVarnResult OpenStorage::ExportEntries(std::string_view password, const std::wstring& target,
                                        int32_t format, uint32_t& count) {
  if (password.empty() || !TransferPath::NamesLocalFile(target) ||
      !EntryTransfer::IsFormat(format)) {
    return kBadArgument;
  }
  std::lock_guard lock(mutex_);
  if (closed_) return kUnknownHandle;
  // Checked under the mutex, so the storage's own writes (which hold it too) cannot
  // interleave with the check and the write of the export; the target's path is resolved
  // here once, and the file written is the one checked.
  ExportTarget file;
  if (const QnVarnResult opened = ExportTarget::Open(target, path_, file)) return opened;
  Json entries = document_.ExportableEntries();
  const SecretText text = EntryTransfer::Write(entries, static_cast<TransferFormat>(format));
  const uint32_t exported = static_cast<uint32_t>(entries.size());
  WipeJson(entries);
  StorageContainer::Key key;
  if (const QnVarnResult derived = StorageContainer::NewKey(password, key_.iterations, key)) {
    return derived;
  }
  std::vector<uint8_t> bytes;
  if (const QnVarnResult built = StorageContainer::Build(
          ContainerKind::kExport, key,
          CngCrypto::RandomBytes(StorageContainer::kTransferKeySize), text, bytes)) {
    return built;
  }
  if (const QnVarnResult written = file.Replace(bytes)) return written;
  count = exported;
  return kSuccess;
}

QnVarnResult OpenStorage::ImportEntries(const std::wstring& source, int32_t format,
                                        uint32_t& count) {
  if (!TransferPath::NamesLocalFile(source) || !EntryTransfer::IsFormat(format)) {
    return kBadArgument;
  }
  std::lock_guard lock(mutex_);
  if (closed_) return kUnknownHandle;
  std::vector<uint8_t> bytes;
  if (const QnVarnResult read = AtomicFile::Read(source, bytes)) return read;
  SecretText text;
  if (StorageContainer::HasMagic(bytes)) {
    StorageContainer container;
    if (const QnVarnResult parsed =
            StorageContainer::Parse(std::move(bytes), ContainerKind::kExport, container)) {
      return parsed;
    }
    StorageContainer::Key key;
    if (const QnVarnResult derived = container.DeriveKey(masterPassword_.get(), key)) {
      return derived;
    }
    if (const QnVarnResult decrypted = container.Decrypt(key, text)) return decrypted;
  } else {
    text.Assign(bytes);
    WipeContainer(bytes);
  }
  Json entries;
  QnVarnResult result = EntryTransfer::Read(text, static_cast<TransferFormat>(format), entries);
  uint32_t imported = 0;
  document_.BeginChange();
  if (result == kSuccess) result = document_.AddImported(entries, Now(), imported);
  WipeJson(entries);
  if (result != kSuccess) {
    document_.RollBack();
    return result;
  }
  if (const QnVarnResult committed = CommitLocked()) return committed;
  count = imported;
  if (imported != 0) PostEvent(kEventEntriesChanged, kSuccess);
  return kSuccess;
}

QnVarnResult OpenStorage::GetInfo(std::string& info) {
  std::lock_guard lock(mutex_);
  if (closed_) return kUnknownHandle;
  Json result = document_.Info();
  result["iterations"] = key_.iterations;
  // Kept in memory only: Open does not fill it, so it reads 0 until a synchronisation finishes on
  // this object.
  result["lastSynchronized"] = lastSynchronized_;
  info = result.dump();
  return kSuccess;
}

QnVarnResult OpenStorage::Analyze(std::string& analysis) {
  return ReadContents([&](const VaultDocument& document) {
    analysis = document.Analyze(Now());
    return kSuccess;
  });
}

QnVarnResult OpenStorage::GetRecoveryCreatedTimestamp(int64_t& timestamp) {
  return ReadContents([&](const VaultDocument& document) {
    timestamp = document.recoveryCreated();
    return kSuccess;
  });
}

QnVarnResult OpenStorage::UpdateRecoveryCreatedTimestamp() {
  return SetRecoveryCreatedTimestamp(Now());
}

QnVarnResult OpenStorage::SetRecoveryCreatedTimestamp(int64_t seconds) {
  return ChangeContents(kEventRecoveryUpdated, [&](VaultDocument& next) {
    next.SetRecoveryCreated(seconds);
    return kSuccess;
  });
}

QnVarnResult OpenStorage::ChangeMasterPassword(std::string_view current, std::string_view next) {
  if (next.empty()) return kBadArgument;
  std::lock_guard lock(mutex_);
  if (closed_) return kUnknownHandle;
  // Compared with the password in memory, so a wrong `current` is refused without deriving a key.
  if (!CngCrypto::SameSecret(current, masterPassword_.get())) return kWrongPassword;
  StorageContainer::Key key;
  if (const QnVarnResult derived = StorageContainer::NewKey(next, key_.iterations, key)) {
    return derived;
  }
  // The contents stay the same; the change is opened only because CommitLocked needs one to write
  // the document under the new key.
  document_.BeginChange();
  if (const QnVarnResult committed = CommitLocked(key)) return committed;
  // Assigned after the commit, so a failed write leaves file, key_ and password all on the old
  // one.
  masterPassword_.Assign(next);
  PostEvent(kEventMasterPasswordChanged, kSuccess);
  return kSuccess;
}

// Reads path_ again and merges what the file holds now into the contents in memory. `password`
// must open that file and may differ from the master password held here.
QnVarnResult OpenStorage::MergeWithPassword(std::string_view password) {
  if (password.empty()) return kBadArgument;
  std::lock_guard lock(mutex_);
  if (closed_) return kUnknownHandle;
  StorageContainer container;
  if (const QnVarnResult loaded = StorageContainer::Load(path_, ContainerKind::kStorage, container)) {
    return loaded;
  }
  StorageContainer::Key key;
  if (const QnVarnResult derived = container.DeriveKey(password, key)) return derived;
  SecretText contents;
  if (const QnVarnResult decrypted = container.Decrypt(key, contents)) return decrypted;
  VaultDocument theirs;
  if (const QnVarnResult parsed = VaultDocument::Parse(contents, theirs)) return parsed;
  document_.BeginChange();
  const uint32_t changed = document_.MergeFrom(theirs);
  // Writes under key_, so the file ends up under this storage's own key, even when the merge
  // changed nothing.
  if (const QnVarnResult committed = CommitLocked()) return committed;
  if (changed != 0) PostEvent(kEventEntriesChanged, kSuccess);
  return kSuccess;
}

QnVarnResult OpenStorage::IsValidMasterPassword(std::string_view password) {
  std::lock_guard lock(mutex_);
  if (closed_) return kUnknownHandle;
  return CngCrypto::SameSecret(password, masterPassword_.get()) ? kSuccess : kWrongPassword;
}

QnVarnResult OpenStorage::Synchronize() {
  std::lock_guard lock(mutex_);
  if (closed_) return kUnknownHandle;
  // The object test has to come first, since value() throws on the null that stands here before
  // SetServiceInfo.
  if (!serviceInfo_.is_object() || serviceInfo_.value("baseUrl", std::string()).empty()) {
    return kNoEndpoint;
  }
  // Capturing `self` keeps the object alive until the task has run, even if its handle is dropped.
  // Each call queues its own completion, so two calls give two events.
  CallbackDispatcher::Instance().Post(std::chrono::milliseconds(kCompletionDelayMs),
                                      [self = shared_from_this()] { self->FinishSynchronize(); });
  return kSuccess;
}

void OpenStorage::FinishSynchronize() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    lastSynchronized_ = Now();
  }
  // Runs after the mutex is released, so the callback can call back into this storage. Already in
  // a dispatcher task, it delivers directly instead of posting again.
  subscription_->Deliver(kEventSynchronized, kSuccess);
}

QnVarnResult OpenStorage::IssueSyncCode(SecretText& code, uint32_t& number) {
  std::lock_guard lock(mutex_);
  if (closed_) return kUnknownHandle;
  if (const QnVarnResult made = SyncCode::Make(document_.SyncKey(), code)) return made;
  // Counts successful codes since the object was made: the first gets 1, and a failed Make uses up
  // no number.
  number = ++syncCodesIssued_;
  return kSuccess;
}

QnVarnResult OpenStorage::CheckSyncCode(std::string_view code) {
  std::lock_guard lock(mutex_);
  if (closed_) return kUnknownHandle;
  return SyncCode::Verify(document_.SyncKey(), code) ? kSuccess : kWrongSyncCode;
}

QnVarnResult OpenStorage::GetSyncCode(QnVarnSyncCodeReadyCallback callback, void* context) {
  if (callback == nullptr) return kBadArgument;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return kUnknownHandle;
  }
  // From here on the callback is owed exactly once, whatever happens to the storage.
  CallbackDispatcher::Instance().Post(
      std::chrono::milliseconds(kCompletionDelayMs),
      [self = shared_from_this(), callback, context] {
        // The code lives in this task, so the pointer given to the callback is valid only during
        // the call. On failure, such as a Close within the delay, the callback gets null, number 0
        // and the error.
        SecretText code;
        uint32_t number = 0;
        QnVarnResult result = kFailure;
        try {
          result = self->IssueSyncCode(code, number);
        } catch (...) {
          result = kFailure;
        }
        callback(context, result == kSuccess ? code.get().c_str() : nullptr, number, result);
        ClearVectorRegisters();
      });
  return kAcceptedLater;
}

QnVarnResult OpenStorage::EnterSyncCode(QnVarnSyncCodeEnteredCallback callback, void* context,
                                        std::string_view code) {
  if (callback == nullptr || code.empty()) return kBadArgument;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return kUnknownHandle;
  }
  // The code is copied into the task because the caller's view may be gone when the task runs. A
  // storage closed in the meantime reports kUnknownHandle through the callback.
  CallbackDispatcher::Instance().Post(
      std::chrono::milliseconds(kCompletionDelayMs),
      [self = shared_from_this(), callback, context, entered = SecretText::CopyOf(code)] {
        QnVarnResult result = kFailure;
        try {
          result = self->CheckSyncCode(entered.get());
        } catch (...) {
          result = kFailure;
        }
        ClearVectorRegisters();
        callback(context, result);
      });
  return kAcceptedLater;
}

}  // namespace VaultStandin
