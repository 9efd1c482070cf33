#include "tests/end_to_end/load_fixture.h"

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>

#include <nlohmann/json.hpp>

#include "logging/logging_configuration.h"
#include "platform/encoding.h"
#include "platform/known_folder.h"
#include "platform/path_helpers.h"
#include "product/qn_varnlib_32.h"
#include "service/ipc_channel.h"
#include "service/ipc_ids.h"
#include "service/vault_text.h"
#include "tests/support/scoped_test_key.h"

namespace LoadTest {

namespace {

// The lowest key-derivation cost the vault takes: opens during the churn stay cheap.
constexpr uint32_t kCheapIterations = 1000;
// Reading and cleanup share this list: a log file not named here would go unchecked and would keep
// its folder from being removed.
constexpr const wchar_t* kLogFiles[] = {L"VarnApiPlugin.log", L"VarnApiPlugin.1.log",
                                        L"VarnApiPlugin.2.log"};

}  // namespace

LoadVault::LoadVault(std::wstring ns)
    : ns_(std::move(ns)),
      folder_(Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) + L"\\Quillon\\RB\\" + ns_ +
              L"\\TARN"),
      path_(folder_ + L"\\storage.json") {
  // A folder that cannot be made fails the storage creation below.
  static_cast<void>(Qn::CreateDirectories(folder_, nullptr));
  QnVarnStorageHandle handle = 0;
  if (QnVarn_CreateStorage(Qn::Utf16ToUtf8(path_).c_str(), kPassword, kCheapIterations,
                           &handle) != 0) {
    return;
  }
  Qn::Varn::VaultSecretText token;
  if (QnVarn_SetSecureSetting(handle, "Autolock", "0") == 0 &&
      QnVarn_GetSecureSetting(handle, "EncryptionToken", token.put()) == 0) {
    joinToken_ = std::string(token.view());
  }
  QnVarn_CloseStorage(handle);
}

LoadVault::~LoadVault() {
  // DeleteFileW refuses a read-only file, so the attributes are reset first. RemoveDirectoryW
  // takes only empty folders, so the order runs from the inside out.
  SetFileAttributesW(path_.c_str(), FILE_ATTRIBUTE_NORMAL);
  DeleteFileW(path_.c_str());
  DeleteFileW((path_ + L".new").c_str());
  RemoveDirectoryW(folder_.c_str());
  RemoveDirectoryW((Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) + L"\\Quillon\\RB\\" + ns_)
                       .c_str());
}

// The map is keyed by title, so of two entries with one title the later wins. `code` is the result
// of the open or, after that, of the listing; a list that is not a JSON array gives an empty map
// with code 0.
StoredEntries LoadVault::Entries(int& code, const std::string& password) const {
  StoredEntries entries;
  QnVarnStorageHandle handle = 0;
  code = static_cast<int>(
      QnVarn_OpenStorage(Qn::Utf16ToUtf8(path_).c_str(), password.c_str(), 0, &handle));
  if (code != 0) return entries;
  Qn::Varn::VaultText list;
  code = static_cast<int>(QnVarn_GetEntryList(handle, list.put()));
  if (code == 0) {
    const nlohmann::json array = nlohmann::json::parse(list.view(), nullptr, false);
    if (array.is_array()) {
      for (const nlohmann::json& entry : array) {
        entries[entry.value("title", std::string())] = entry;
      }
    }
  }
  QnVarn_CloseStorage(handle);
  return entries;
}

std::unique_ptr<TestSupport::PluginClient> OpenAnchor(const TestSupport::PluginHost& host,
                                                      const std::string& sessionId) {
  auto anchor = std::make_unique<TestSupport::PluginClient>(
      host.Namespace(), Qn::Varn::Ipc::BuildChannelName(),
      L"Anchor_" + std::to_wstring(GetCurrentProcessId()) + L"_" + Qn::Utf8ToUtf16(sessionId));
  if (!anchor->CreateSession(sessionId, 30000) ||
      anchor->Request(Qn::Varn::Ipc::RequestId::kOpenStorage,
                      {{"1", sessionId}, {"2", anchor->Encode(kPassword)}}) != 0) {
    return nullptr;
  }
  return anchor;
}

// The vault takes its namespace from `host`, which must therefore be declared before it.
AnchoredHost::AnchoredHost(const std::wstring& stem)
    : host(UniqueName(stem)), vault(host.Namespace()) {}

testing::AssertionResult AnchoredHost::Start() {
  if (!vault.created()) {
    return testing::AssertionFailure() << "the storage file was not made: " << vault.path();
  }
  // The 900 s outlast the churn test's default wait of 8 s + 180 s = 188 s.
  if (!host.Start(L"--run-seconds 900")) {
    if (host.Running()) return testing::AssertionFailure() << "the host runs but does not answer";
    return testing::AssertionFailure() << "the host ended with exit code " << host.WaitExit(0);
  }
  anchor = OpenAnchor(host, "anchor");
  if (anchor == nullptr) {
    return testing::AssertionFailure() << "the anchor got no session or could not open the storage";
  }
  return testing::AssertionSuccess();
}

// Title and id must both match: if b was acknowledged as "load-0-2" but that title is stored with
// id c, b counts as missing.
size_t MissingAdds(const std::map<std::string, std::string>& added, const StoredEntries& stored) {
  size_t missing = 0;
  for (const auto& [id, title] : added) {
    const auto found = stored.find(title);
    if (found == stored.end() || found->second.value("id", std::string()) != id) ++missing;
  }
  return missing;
}

size_t ClientGroup::Missing(const Records& records, const LoadVault& vault, int& code) {
  return MissingAdds(records.added, vault.Entries(code));
}

testing::AssertionResult NothingAcknowledgedIsLost(const Records& records, const LoadVault& vault) {
  int code = -1;
  const size_t missing = ClientGroup::Missing(records, vault, code);
  // Looked at first, because a failed open yields an empty map and would make each add seem lost.
  if (code != 0) return testing::AssertionFailure() << "the storage opens with code " << code;
  if (missing != 0) {
    return testing::AssertionFailure() << missing << " of " << records.added.size()
                                       << " acknowledged adds are missing";
  }
  return testing::AssertionSuccess() << records.added.size() << " acknowledged adds are stored";
}

ClientGroup::ClientGroup(const TestSupport::PluginHost& host, const LoadVault& vault)
    : host_(host), vault_(vault) {}

ClientGroup::~ClientGroup() {
  // A running client holds its record file open, which would make the deletion below fail.
  for (size_t i = 0; i < clients_.size(); ++i) Kill(i);
  for (const std::wstring& record : records_) DeleteFileW(record.c_str());
}

bool ClientGroup::Start(int count, int seconds, const std::wstring& flags) {
  wchar_t temp[MAX_PATH] = {};
  GetTempPathW(MAX_PATH, temp);
  for (int i = 0; i < count; ++i) {
    // Numbering goes on across calls: after Start(32, ...) the next client gets index 32, so
    // titles stay distinct within the group.
    const int index = static_cast<int>(clients_.size());
    const std::wstring record = std::wstring(temp) + UniqueName(host_.Namespace() + L"_client") +
                                L"_" + std::to_wstring(index) + L".txt";
    // load_client appends, so lines of an older file would be counted as this run's.
    DeleteFileW(record.c_str());
    records_.push_back(record);
    // The token is unquoted and must be neither empty nor contain blanks: if empty, load_client
    // would take --record as its value and exit with 5.
    clients_.push_back(IpcTest::StartProcess(
        L"\"" + ExeDirectory() + L"\\load_client.exe\" --namespace " + host_.Namespace() +
        L" --index " + std::to_wstring(index) + L" --seconds " + std::to_wstring(seconds) +
        L" --password \"" + Qn::Utf8ToUtf16(kPassword) + L"\" --join-token " +
        Qn::Utf8ToUtf16(vault_.joinToken()) + L" --record \"" + record + L"\" " + flags));
    if (!clients_.back().process) return false;
  }
  return true;
}

// All clients share one deadline: with 188000 ms, if the first takes 10000, the second has 178000
// left. Past it the wait is 0, which still collects the codes of clients that have ended. A killed
// client stays -1 in the result.
std::vector<int> ClientGroup::Wait(DWORD timeoutMs) {
  const ULONGLONG deadline = GetTickCount64() + timeoutMs;
  std::vector<int> codes;
  for (size_t i = 0; i < clients_.size(); ++i) {
    const ULONGLONG now = GetTickCount64();
    const int code =
        IpcTest::WaitExit(clients_[i], now < deadline ? static_cast<DWORD>(deadline - now) : 0);
    if (code == -1) Kill(i);
    codes.push_back(code);
  }
  return codes;
}

void ClientGroup::Kill(size_t index) {
  HANDLE process = clients_[index].process.get();
  // The process is null if its start failed. TerminateProcess returns before the process is gone,
  // hence the second wait.
  if (process != nullptr && WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    TerminateProcess(process, 1);
    WaitForSingleObject(process, 10000);
  }
}

// A client that left no file or was cut short adds no problem here; it shows only as a `done`
// count below the number started.
Records ClientGroup::Read() const {
  Records records;
  for (const std::wstring& path : records_) {
    std::ifstream file(path.c_str());
    std::string line;
    while (std::getline(file, line)) {
      std::istringstream words(line);
      std::string kind, id, title;
      words >> kind >> id >> title;
      if (kind == "added") {
        records.added[id] = title;
      } else if (kind == "done") {
        ++records.done;
      } else if (!kind.empty()) {
        records.problems.push_back(line);
      }
    }
  }
  return records;
}

int LoadSeconds(int fallback) {
  const char* value = std::getenv("VARN_LOAD_SECONDS");
  const int seconds = value != nullptr ? std::atoi(value) : 0;
  // Unset, "abc", "0" and "-5" all give the fallback; "20" gives 20.
  return seconds > 0 ? seconds : fallback;
}

std::wstring LogFolder(const std::wstring& ns) {
  return QnOrbLogging::GetLogRootFolder(QnOrbLogging::ProcessKind::kElevated) +
         L"\\Quillon\\RB\\" + ns + L"\\Log\\TARN";
}

ScopedLogFiles::~ScopedLogFiles() {
  const std::wstring folder = LogFolder(ns_);
  for (const wchar_t* name : kLogFiles) DeleteFileW((folder + L"\\" + name).c_str());
  RemoveDirectoryW(folder.c_str());
  // Cuts the last part off: "...\Log\TARN" becomes "...\Log".
  RemoveDirectoryW(folder.substr(0, folder.rfind(L'\\')).c_str());
}

std::vector<std::pair<std::wstring, std::string>> ReadLogFiles(const std::wstring& ns) {
  std::vector<std::pair<std::wstring, std::string>> files;
  for (const wchar_t* name : kLogFiles) {
    const std::wstring path = LogFolder(ns) + L"\\" + name;
    // Binary mode keeps each CR LF as written; text mode would turn it into LF and BrokenLogLines
    // would find no line end. Files that rotation has not yet made are skipped.
    std::ifstream file(path.c_str(), std::ios::binary);
    if (!file) continue;
    std::ostringstream bytes;
    bytes << file.rdbuf();
    files.emplace_back(path, bytes.str());
  }
  return files;
}

// Splits at CR LF pairs only, so a lone CR or LF stays inside its line and fails the pattern. For
// "ab\r\ncd", "ab" is matched and reported, then "cd" is reported as an unfinished tail.
std::vector<std::string> BrokenLogLines(const std::string& bytes) {
  static const std::regex kLine(
      R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} \[[0-9a-f]{4,}\.[0-9a-f]{4,}\] (\*F|\*E|\.W| I| D| V|  ): [^\r\n]*)");
  std::vector<std::string> broken;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = bytes.find("\r\n", start);
    if (end == std::string::npos) {
      broken.push_back("(no CR LF at the end) " + bytes.substr(start));
      break;
    }
    const std::string line = bytes.substr(start, end - start);
    // The blank line before a session header is the only line without a prefix.
    if (!line.empty() && !std::regex_match(line, kLine)) broken.push_back(line);
    start = end + 2;
  }
  return broken;
}

}  // namespace LoadTest
