// Add-entry (1232, the added entry deleted again untimed) and get-entry-list (1230) on
// the look-up rows' storages grow with the storage by nature (the add writes the whole
// sealed storage, the list carries every entry); their rows show by how much, and the add
// is also timed against its floor: the same seal (AES-256-GCM under a key imported for the
// call, as the vault does) and atomic write (a new file beside, flushed, moved over) of a
// buffer of the storage file's size, in the same round, at most 3 times that.
#include <windows.h>

#include <bcrypt.h>

#include "bench/plugin/plugin_scaling_scenarios.h"

#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/unique_resource.h"
#include "bench/common/bench_report.h"
#include "bench/plugin/plugin_bench_support.h"
#include "platform/encoding.h"

using namespace Qn::Varn;

namespace PluginBench {
namespace {

// The floor of a change to a storage of `size` bytes: what the vault's write of it must do
// whatever its contents. AES-256-GCM under a key imported for the call over a buffer of
// that size (with a 148-byte header as associated data), then the file written beside
// `path` as `<path>.new`, flushed and moved over `path` in one step. Answers seconds, or
// a negative time on failure.
double SealAndWrite(size_t size, const std::wstring& path) {
  constexpr size_t kHeader = 148;
  constexpr ULONG kNonce = 12;
  constexpr ULONG kTag = 16;
  static std::vector<UCHAR> plain;
  if (plain.size() != size) plain.assign(size, 0x5a);
  UCHAR keyBytes[32] = {7};
  UCHAR nonce[kNonce] = {1};
  UCHAR header[kHeader] = {2};
  UCHAR tag[kTag] = {};
  const double start = Bench::Seconds();
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_AES_ALGORITHM, nullptr, 0) != 0) return -1;
  Qn::UniqueBCryptAlgorithm algorithmOwner(algorithm);
  if (BCryptSetProperty(algorithm, BCRYPT_CHAINING_MODE,
                        reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(BCRYPT_CHAIN_MODE_GCM)),
                        sizeof(BCRYPT_CHAIN_MODE_GCM), 0) != 0) {
    return -1;
  }
  BCRYPT_KEY_HANDLE key = nullptr;
  if (BCryptGenerateSymmetricKey(algorithm, &key, nullptr, 0, keyBytes, sizeof keyBytes, 0) != 0) return -1;
  Qn::UniqueBCryptKey keyOwner(key);
  BCRYPT_AUTHENTICATED_CIPHER_MODE_INFO info;
  BCRYPT_INIT_AUTH_MODE_INFO(info);
  info.pbNonce = nonce;
  info.cbNonce = kNonce;
  info.pbAuthData = header;
  info.cbAuthData = kHeader;
  info.pbTag = tag;
  info.cbTag = kTag;
  std::vector<UCHAR> file(kHeader + size + kTag);
  ULONG written = 0;
  if (BCryptEncrypt(key, plain.data(), static_cast<ULONG>(size), &info, nullptr, 0, file.data() + kHeader,
                    static_cast<ULONG>(size), &written, 0) != 0) {
    return -1;
  }
  std::memcpy(file.data() + kHeader + size, tag, kTag);
  const std::wstring temporary = path + L".new";
  {
    Qn::UniqueHandle out(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD done = 0;
    if (!out || !WriteFile(out.get(), file.data(), static_cast<DWORD>(file.size()), &done, nullptr) ||
        done != file.size() || !FlushFileBuffers(out.get())) {
      return -1;
    }
  }
  if (!MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return -1;
  return Bench::Seconds() - start;
}

size_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(Qn::Utf8ToUtf16(path).c_str(), GetFileExInfoStandard, &data)) return 0;
  return static_cast<size_t>(data.nFileSizeLow);
}

// A change to a storage against its floor (SealAndWrite).
constexpr Bench::Target kAddOverSealAndWrite = Bench::AtMost(3.0);

// The list against its floor: the same entries, already in a JSON value, serialised alone.
constexpr Bench::Target kListOverSerialisation = Bench::AtMost(3.0);

// 1230 on the largest storage against serialising its entries alone (the list parsed once,
// untimed, then dumped as the vault writes it), alternating within each round. The list
// carries every entry by nature; what it must not add is a copy of them on the way.
void ListOverSerialisation(EntryStorage& storage, int count) {
  const nlohmann::json body = {{"1", storage.sessionId}};
  std::string list;
  if (!Request(storage, Ipc::RequestId::kGetEntryList, body, list)) {
    Bench::PrintFailedRow("get-entry-list 1230 / serialising its entries alone: a request failed",
                          kListOverSerialisation);
    return;
  }
  const nlohmann::json entries = nlohmann::json::parse(list);
  bool failed = false;
  std::vector<double> requests, dumps, ratios;
  for (int round = 0; round < kHeavyRounds; ++round) {
    const double request = TimeEach([&] {
      std::string answer;
      return TimeOnce(
          [&] { failed |= !Request(storage, Ipc::RequestId::kGetEntryList, body, answer); });
    });
    const double dump = TimeEach([&] {
      std::string text;
      const double seconds = TimeOnce(
          [&] { text = entries.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); });
      failed |= text.size() != list.size();
      return seconds;
    });
    requests.push_back(request);
    dumps.push_back(dump);
    ratios.push_back(request / dump);
  }
  if (failed) {
    Bench::PrintFailedRow("get-entry-list 1230 / serialising its entries alone: a request failed",
                          kListOverSerialisation);
    return;
  }
  Bench::PrintRow(Bench::Format("get-entry-list 1230 at %d entries / serialising its entries alone", count),
                  Micro(Bench::Median(requests)), Micro(Bench::Median(dumps)), Bench::Median(ratios),
                  kListOverSerialisation);
}

}  // namespace

// 1232 (an entry added, then deleted again untimed, so that every storage keeps its size)
// and 1230 (the whole list) at 10, 1,000 and 10,000 entries. Both grow with the storage by
// nature (the add writes the sealed storage, the list carries every entry); the rows
// show by how much. Each add is also timed against the seal and write of its storage
// file's size, in the same round.
void ChangeAndListScaling(const std::vector<int>& sizes, std::vector<EntryStorage>& storages) {
  const std::string entry = nlohmann::json{{"title", "Bench"},
                                           {"url", "https://bench.example/login"},
                                           {"username", "bench"},
                                           {"password", "bench-secret"}}
                                .dump();
  bool failed = false;
  std::vector<std::vector<double>> floors(sizes.size());
  std::vector<size_t> fileSizes(sizes.size());
  const auto adds = RunRounds(sizes.size(), [&](size_t index) {
    EntryStorage& storage = storages[index];
    fileSizes[index] = FileSize(storage.plugin->storagePath());
    const std::wstring floorPath = Qn::Utf8ToUtf16(storage.plugin->storagePath()) + L".floor";
    floors[index].push_back(TimeEach([&] {
      const double seconds = SealAndWrite(fileSizes[index], floorPath);
      failed |= seconds < 0;
      return seconds;
    }));
    DeleteFileW(floorPath.c_str());
    return TimeEach([&] {
      std::string added;
      const double seconds = TimeOnce([&] {
        failed |= !Request(storage, Ipc::RequestId::kAddEntry,
                           {{"1", storage.sessionId}, {"2", entry}}, added);
      });
      const nlohmann::json parsed = nlohmann::json::parse(added, nullptr, false);
      const std::string id = parsed.is_object() ? parsed.value("id", "") : "";
      std::string response;
      failed |= id.empty() || !Request(storage, Ipc::RequestId::kDeleteEntry,
                                       {{"1", storage.sessionId}, {"2", id}}, response);
      return seconds;
    });
  }, kHeavyRounds);
  const auto lists = RunRounds(sizes.size(), [&](size_t index) {
    EntryStorage& storage = storages[index];
    const nlohmann::json body = {{"1", storage.sessionId}};
    return TimeEach([&] {
      std::string list;
      return TimeOnce(
          [&] { failed |= !Request(storage, Ipc::RequestId::kGetEntryList, body, list); });
    });
  }, kHeavyRounds);
  if (failed) {
    Bench::PrintFailedRow("add-entry 1232 and get-entry-list 1230: a request failed", Bench::NoTarget());
    return;
  }
  PrintScalingRows("add-entry 1232", sizes, "entries", adds, Bench::NoTarget());
  for (size_t index = 0; index < sizes.size(); ++index) {
    std::vector<double> ratios;
    for (size_t round = 0; round < adds[index].size(); ++round) {
      ratios.push_back(adds[index][round] / floors[index][round]);
    }
    Bench::PrintRow(Bench::Format("add-entry 1232 at %d entries / seal and write of its storage file's size (%u KB)",
                                  sizes[index], static_cast<unsigned>(fileSizes[index] / 1024)),
                    Micro(Bench::Median(adds[index])), Micro(Bench::Median(floors[index])),
                    Bench::Median(ratios), kAddOverSealAndWrite);
  }
  PrintScalingRows("get-entry-list 1230", sizes, "entries", lists, Bench::NoTarget());
  ListOverSerialisation(storages.back(), sizes.back());
}

}  // namespace PluginBench
