// Closing the storage (1070) with 1, 100 and 1,000 live sessions (their channel served
// here, so every notification is a round trip): another client asks 1245 meanwhile, and
// its longest request is compared with its longest over a quiet window of the same length.
// A client that is slow, gone or many must not make another wait.
#include "bench/plugin/plugin_scaling_scenarios.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/bench_report.h"
#include "bench/plugin/plugin_bench_support.h"

using namespace Qn::Varn;

namespace PluginBench {

// Request 1070 on storages with 1, 100 and 1,000 live sessions besides the closing one:
// each is told of the close over its channel. The close grows with the sessions by
// nature (one notification each), so its row has no target; another client's longest
// wait meanwhile must not grow with them.
void CloseScaling() {
  const std::vector<int> sizes = {1, 100, 1000};
  constexpr int kEntries = 10;
  const wchar_t kLiveChannel[] = L"BenchLive";
  std::vector<EntryStorage> storages(sizes.size());
  std::vector<std::unique_ptr<ServedChannel>> channels;
  bool ready = true;
  for (size_t index = 0; index < sizes.size() && ready; ++index) {
    EntryStorage& storage = storages[index];
    ready = OpenEntryStorage(storage, kEntries, L"CloseBench_" + std::to_wstring(sizes[index]));
    if (!ready) break;
    channels.push_back(
        std::make_unique<ServedChannel>(storage.ns, kLiveChannel, ServedChannel::Behaviour::kAnswers));
    ready = channels.back()->serving();
    for (int i = 0; i < sizes[index]; ++i) storage.plugin->EnterSession(Bench::Format("live-%d", i), kLiveChannel);
  }
  if (!ready) {
    Bench::PrintFailedRow("close storage 1070 with live sessions: the storages could not be made", Bench::NoTarget());
    for (EntryStorage& storage : storages) CloseEntryStorage(storage);
    return;
  }
  std::vector<std::vector<Overlap>> overlaps(sizes.size());
  bool failed = false;
  const auto closes = RunRounds(sizes.size(), [&](size_t index) {
    EntryStorage& storage = storages[index];
    std::string response;
    const Overlap overlap = WithAnotherClient(storage, "live-0", [&] {
      failed |=
          !Request(storage, Ipc::RequestId::kCloseStorage, {{"1", storage.sessionId}}, response);
    });
    failed |= !Request(storage, Ipc::RequestId::kOpenStorage,
                       {{"1", storage.sessionId}, {"2", EncodedPassword()}}, response);
    overlaps[index].push_back(overlap);
    return overlap.work;
  }, kHeavyRounds);
  if (failed) {
    Bench::PrintFailedRow("close storage 1070 with live sessions: a close or reopen failed", Bench::NoTarget());
  } else {
    PrintScalingRows("close storage 1070", sizes, "live sessions", closes, Bench::NoTarget());
    // Flat: the wait with many sessions against the larger of the wait with one (the
    // storage's own release, which holds it) and a quiet window as long (what the machine
    // alone does to a maximum over that many requests), per round.
    for (size_t index = 1; index < sizes.size(); ++index) {
      std::vector<double> waits, baselines, ratios;
      for (size_t round = 0; round < overlaps[index].size(); ++round) {
        const double baseline = std::max(overlaps[0][round].longestWait, overlaps[index][round].quietWait);
        waits.push_back(overlaps[index][round].longestWait);
        baselines.push_back(baseline);
        ratios.push_back(waits.back() / std::max(baseline, 1e-9));
      }
      Bench::PrintRow(Bench::Format("longest wait of another client during a close, %d live sessions / the larger "
                                    "of 1 live session and a quiet window as long",
                                    sizes[index]),
                      Micro(Bench::Median(waits)), Micro(Bench::Median(baselines)), Bench::Median(ratios),
                      kOtherClientWait);
    }
    for (size_t index = 0; index < sizes.size(); ++index) {
      for (const Overlap& overlap : overlaps[index]) {
        std::fprintf(stderr, "plugin_scaling_bench: close with %d live sessions: %.2f ms, another client's "
                     "longest wait %.2f ms, quiet %.2f ms\n", sizes[index], overlap.work * 1e3,
                     overlap.longestWait * 1e3, overlap.quietWait * 1e3);
      }
    }
  }
  channels.clear();
  for (EntryStorage& storage : storages) CloseEntryStorage(storage);
}

}  // namespace PluginBench
