// Entries (10, 1,000, 10,000): each plug-in is initialised in a namespace of its own and
// creates its storage through request 1062; the entries are imported into that open
// storage in one vault call. The look-ups are 1231 (GetEntry) and 1702 (GetEntriesByUrl)
// through the dispatcher, each beside the vault library's own call (QnVarn_GetEntry /
// QnVarn_GetEntriesByUrl) timed in the same round. The vault finds an entry by an index of ids and a URL's entries by an index of
// domains, so both whole requests must stay within 1.5 times their cost at 10 entries; the
// plug-in's part must stay flat, shown by the request over the same vault call alone,
// timed in the same round, staying near 1 at every size. The same storages then serve the
// add and list rows (entry_change_list_bench.cpp).
#include "bench/plugin/plugin_scaling_scenarios.h"

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/common/bench_report.h"
#include "bench/plugin/plugin_bench_support.h"
#include "service/vault_text.h"

using namespace Qn::Varn;

namespace PluginBench {
namespace {

struct LookUp {
  const char* name;
  Ipc::Id id;
  // The vault call the request makes, on the open storage.
  std::function<QnVarnResult(QnVarnStorageHandle, const EntryStorage&, VaultText&)> library;
  std::string argument(const EntryStorage& storage) const {
    return id == Ipc::RequestId::kGetEntry ? storage.entryId : storage.url;
  }
};

// A look-up at 10,000 entries against the same at 10: an index, not a scan.
constexpr Bench::Target kLookUpGrowth = Bench::AtMost(1.5);

}  // namespace

void EntryScaling() {
  const std::vector<int> sizes = {10, 1000, 10000};
  std::vector<EntryStorage> storages(sizes.size());
  bool ready = true;
  for (size_t index = 0; index < sizes.size() && ready; ++index) ready = OpenEntryStorage(storages[index], sizes[index]);
  const LookUp lookUps[] = {
      {"entry look-up 1231", Ipc::RequestId::kGetEntry,
       [](QnVarnStorageHandle handle, const EntryStorage& storage, VaultText& text) {
         return QnVarn_GetEntry(handle, storage.entryId.c_str(), text.put());
       }},
      {"URL look-up 1702", Ipc::RequestId::kGetEntriesByUrl,
       [](QnVarnStorageHandle handle, const EntryStorage& storage, VaultText& text) {
         return QnVarn_GetEntriesByUrl(handle, storage.url.c_str(), text.put());
       }},
  };
  for (const LookUp& lookUp : lookUps) {
    if (!ready) {
      Bench::PrintFailedRow(Bench::Format("%s: the storages could not be made", lookUp.name), Bench::NoTarget());
      continue;
    }
    std::vector<std::vector<double>> library(sizes.size());
    const auto requests = RunRounds(sizes.size(), [&](size_t index) {
      const EntryStorage& storage = storages[index];
      const QnVarnStorageHandle handle = storage.plugin->storageHandle();
      library[index].push_back(TimePerCall([&](int) {
        VaultText text;
        lookUp.library(handle, storage, text);
      }));
      const nlohmann::json body = {{"1", storage.sessionId}, {"2", lookUp.argument(storage)}};
      return TimePerCall([&](int) {
        std::string answer;
        (void)storage.plugin->Dispatch(QnVarnApiError_Success, lookUp.id, L"BenchClient", body, answer);
      });
    });
    PrintScalingRows(Bench::Format("%s, whole request", lookUp.name), sizes, "entries", requests,
                     kLookUpGrowth);
    // The plug-in's part is far below the vault call's round-to-round spread, so a
    // difference of the two measures noise; the request over the vault call alone at
    // each size bounds it instead: near 1 at every size, it cannot grow with the storage.
    for (size_t index = 0; index < sizes.size(); ++index) {
      std::vector<double> ratios;
      for (size_t round = 0; round < requests[index].size(); ++round) {
        ratios.push_back(requests[index][round] / library[index][round]);
      }
      Bench::PrintRow(Bench::Format("%s at %d entries (request / vault call alone)", lookUp.name, sizes[index]),
                      Micro(Bench::Median(requests[index])), Micro(Bench::Median(library[index])),
                      Bench::Median(ratios), Bench::AtMost(1.2));
    }
  }
  if (ready) {
    ChangeAndListScaling(sizes, storages);
  } else {
    Bench::PrintFailedRow("add-entry 1232 and get-entry-list 1230: the storages could not be made",
                          Bench::NoTarget());
  }
  for (EntryStorage& storage : storages) CloseEntryStorage(storage);
}

}  // namespace PluginBench
