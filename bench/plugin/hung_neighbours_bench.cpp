// A close with 8 sessions of a client that hangs and a pop-up with such a neighbour:
// another client's longest request meanwhile against the 99th percentile of its requests
// alone.
#include "bench/plugin/plugin_scaling_scenarios.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/common/bench_report.h"
#include "bench/plugin/plugin_bench_support.h"

using namespace Qn::Varn;

namespace PluginBench {
namespace {

// The 99th percentile of `count` requests 1245 of `session` made one after another over
// the IPC library.
double RequestP99Alone(EntryStorage& storage, const std::string& session, int count) {
  const nlohmann::json body = {{"1", session}};
  std::vector<double> waits;
  waits.reserve(count);
  for (int i = 0; i < count; ++i) {
    const double start = Bench::Seconds();
    AskOverIpc(storage, body);
    waits.push_back(Bench::Seconds() - start);
  }
  std::sort(waits.begin(), waits.end());
  return waits[waits.size() * 99 / 100];
}

}  // namespace

// A close with 8 sessions of one hung client, and a pop-up with a hung neighbour: the
// close and the pop-up only queue their events, so another client's longest request
// meanwhile stays within twice the 99th percentile of its requests alone, measured
// right before in the same round; both over the IPC library, as a client would see them.
void HungNeighbours() {
  const char* kCloseFigure =
      "longest wait of another client during a close with 8 hung sessions / the p99 of a request alone";
  const char* kPopupFigure =
      "longest wait of another client during a pop-up with a hung neighbour / the p99 of a request alone";
  constexpr Bench::Target kHungNeighbourWait = Bench::AtMost(2.0);
  constexpr int kAloneRequests = 2000;
  EntryStorage storage;
  const wchar_t kHungClient[] = L"BenchHung";
  if (!OpenEntryStorage(storage, 10, L"HungBench")) {
    Bench::PrintFailedRow(Bench::Format("%s: the storage could not be made", kCloseFigure), kHungNeighbourWait);
    Bench::PrintFailedRow(Bench::Format("%s: the storage could not be made", kPopupFigure), kHungNeighbourWait);
    CloseEntryStorage(storage);
    return;
  }
  bool failed = false;
  {
    ServedChannel hung(storage.ns, kHungClient, ServedChannel::Behaviour::kHangs);
    failed = !hung.serving();
    for (int i = 0; i < 8; ++i) storage.plugin->EnterSession(Bench::Format("hung-%d", i), kHungClient);
    storage.plugin->EnterSession("other");
    struct Scenario {
      const char* figure;
      std::function<void()> work;
      std::function<void()> after;  // untimed, before the next round
      std::vector<double> waits{}, alone{}, ratios{};
    } scenarios[] = {
        {kCloseFigure,
         [&] {
           std::string response;
           failed |= !Request(storage, Ipc::RequestId::kCloseStorage, {{"1", storage.sessionId}},
                              response);
         },
         [&] {
           std::string response;
           failed |= !Request(storage, Ipc::RequestId::kOpenStorage,
                              {{"1", storage.sessionId}, {"2", EncodedPassword()}}, response);
         }, {}, {}, {}},
        {kPopupFigure,
         [&] {
           std::string response;
           failed |= !Request(storage, Ipc::RequestId::kPopupApplication,
                              {{"1", storage.sessionId}}, response);
         },
         [] {}, {}, {}, {}},
    };
    for (int round = 0; round < kHeavyRounds && !failed; ++round) {
      for (Scenario& scenario : scenarios) {
        const double alone = RequestP99Alone(storage, "other", kAloneRequests);
        const Overlap overlap = WithAnotherClient(storage, "other", scenario.work, /*overIpc=*/true);
        scenario.after();
        scenario.waits.push_back(overlap.longestWait);
        scenario.alone.push_back(alone);
        scenario.ratios.push_back(overlap.longestWait / std::max(alone, 1e-9));
      }
    }
    for (const Scenario& scenario : scenarios) {
      if (failed) {
        Bench::PrintFailedRow(Bench::Format("%s: a request failed", scenario.figure), kHungNeighbourWait);
        continue;
      }
      Bench::PrintRow(scenario.figure, Micro(Bench::Median(scenario.waits)), Micro(Bench::Median(scenario.alone)),
                      Bench::Median(scenario.ratios), kHungNeighbourWait);
    }
  }
  CloseEntryStorage(storage);
}

}  // namespace PluginBench
