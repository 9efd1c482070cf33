// OpenStorage: one storage file opened with its master password, behind one handle.
//
// Every operation takes the storage's own mutex for its whole length, so calls on one
// storage from several threads are atomic with respect to each other; after Close each
// answers kUnknownHandle. A change is made on the contents in place, written to the
// file (AtomicFile) and kept only once the write succeeded: a failed write rolls the
// contents back (VaultDocument::RollBack), so it changes nothing. Changes are reported as notify events (vault_codes.h), queued on the
// CallbackDispatcher; no callback ever runs under the mutex.
//
// While open, the storage holds the contents key and the master password (needed to
// read protected exports back); both, and the decrypted contents, are wiped when the
// storage closes or goes.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "product/qn_varnlib_32.h"
#include "standin/vault/notify_subscription.h"
#include "standin/vault/secret_buffer.h"
#include "standin/vault/storage_container.h"
#include "standin/vault/vault_document.h"

namespace VaultStandin {

class OpenStorage : public std::enable_shared_from_this<OpenStorage> {
 public:
  // The PBKDF2 iteration count of a create value of 0 (OWASP's recommendation for
  // PBKDF2-HMAC-SHA256; about 0.9 s here); any other create value must lie within
  // StorageContainer::IsIterationCount.
  static constexpr uint32_t kDefaultIterations = 600000;
  // How long the sync-code operations and a synchronisation take before they complete.
  static constexpr int kCompletionDelayMs = 100;

  ~OpenStorage();

  // Writes a new storage to `path`, replacing a file that is there. `iterations` 0 takes
  // the default.
  static QnVarnResult Create(const std::wstring& path, std::string_view password,
                             uint32_t iterations, std::shared_ptr<OpenStorage>& storage);
  static QnVarnResult Open(const std::wstring& path, std::string_view password,
                           std::shared_ptr<OpenStorage>& storage);
  // Ends every use of the storage; once it returns no notify callback of it runs.
  void Close();

  QnVarnResult SetNotifyCallback(QnVarnNotifyCallback callback, void* context);
  QnVarnResult GetSecureSetting(std::string_view name, SecretText& value);
  QnVarnResult SetSecureSetting(std::string_view name, std::string_view value);
  QnVarnResult SetServiceInfo(const char* baseUrl, uint32_t firstCount,
                              const QnVarnServicePair* first, uint32_t secondCount,
                              const QnVarnServicePair* second);
  // {"baseUrl":text, "first":[[name,value],...], "second":[...]}, for tests.
  QnVarnResult GetServiceInfo(std::string& info);

  QnVarnResult GetEntryList(std::string& entries);
  QnVarnResult GetEntry(std::string_view id, SecretText& entry);
  QnVarnResult AddEntry(std::string_view entry, SecretText& added);
  QnVarnResult UpdateEntry(std::string_view entry);
  QnVarnResult DeleteEntry(std::string_view id);
  QnVarnResult GetEntriesByUrl(std::string_view url, SecretText& entries);
  QnVarnResult ExportEntries(std::string_view password, const std::wstring& target,
                             int32_t format, uint32_t& count);
  QnVarnResult ImportEntries(const std::wstring& source, int32_t format, uint32_t& count);

  QnVarnResult GetInfo(std::string& info);
  QnVarnResult Analyze(std::string& analysis);
  QnVarnResult GetRecoveryCreatedTimestamp(int64_t& timestamp);
  QnVarnResult UpdateRecoveryCreatedTimestamp();
  // The same with a time stamp of the caller's choice (for tests).
  QnVarnResult SetRecoveryCreatedTimestamp(int64_t seconds);

  QnVarnResult ChangeMasterPassword(std::string_view current, std::string_view next);
  QnVarnResult MergeWithPassword(std::string_view password);
  QnVarnResult IsValidMasterPassword(std::string_view password);

  QnVarnResult Synchronize();
  QnVarnResult GetSyncCode(QnVarnSyncCodeReadyCallback callback, void* context);
  QnVarnResult EnterSyncCode(QnVarnSyncCodeEnteredCallback callback, void* context,
                             std::string_view code);

 private:
  OpenStorage() = default;

  // Writes the contents, changed since their BeginChange, under `key` and keeps both, or
  // rolls the change back when the write fails; the caller holds mutex_.
  QnVarnResult CommitLocked(const StorageContainer::Key& key);
  QnVarnResult CommitLocked() { return CommitLocked(key_); }
  void PostEvent(int32_t event, QnVarnResult code);
  // Runs `read` on the contents under the mutex; kUnknownHandle once closed.
  template <typename Read>
  QnVarnResult ReadContents(Read&& read);
  // Runs `change` on the contents under the mutex and writes them, then reports `event`.
  // Nothing changes when `change` or the write fails: the change is rolled back.
  template <typename Change>
  QnVarnResult ChangeContents(int32_t event, Change&& change);
  QnVarnResult IssueSyncCode(SecretText& code, uint32_t& number);
  QnVarnResult CheckSyncCode(std::string_view code);
  void FinishSynchronize();

  std::mutex mutex_;
  bool closed_ = false;
  std::wstring path_;
  StorageContainer::Key key_;
  std::vector<uint8_t> transferKey_;
  SecretText masterPassword_;
  VaultDocument document_;
  nlohmann::json serviceInfo_;
  uint32_t syncCodesIssued_ = 0;
  int64_t lastSynchronized_ = 0;
  std::shared_ptr<NotifySubscription> subscription_ = std::make_shared<NotifySubscription>();
};

}  // namespace VaultStandin
