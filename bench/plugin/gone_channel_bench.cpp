// A 980 from a client whose channel is gone (the plug-in's main runs on a thread for the
// proof's retries): another client asks 1245 meanwhile, and its longest request is
// compared with its longest over a quiet window of the same length.
#include <windows.h>

#include "bench/plugin/plugin_scaling_scenarios.h"

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_resource.h"
#include "bench/common/bench_report.h"
#include "bench/plugin/plugin_bench_support.h"
#include "scheduler/func_task.h"

using namespace Qn::Varn;

namespace PluginBench {
namespace {

// The row of a longest wait against its quiet window, medians of per-round ratios.
void PrintWaitRow(const std::string& figure, const std::vector<Overlap>& overlaps, Bench::Target target) {
  std::vector<double> waits, quiet, ratios;
  for (const Overlap& overlap : overlaps) {
    waits.push_back(overlap.longestWait);
    quiet.push_back(overlap.quietWait);
    ratios.push_back(overlap.longestWait / std::max(overlap.quietWait, 1e-9));
  }
  Bench::PrintRow(figure, Micro(Bench::Median(waits)), Micro(Bench::Median(quiet)), Bench::Median(ratios),
                  target);
}

}  // namespace

// Request 980 from a client whose channel is gone: the plug-in tries to prove the
// channel (989) until it gives up. The proof runs on the scheduler's thread, so the
// plug-in's main runs here; a task queued right after the request's runs once the
// proof has ended. Another client's longest wait meanwhile must not grow.
void GoneChannelSession() {
  EntryStorage storage;
  if (!OpenEntryStorage(storage, 10, L"GoneBench")) {
    Bench::PrintFailedRow("980 from a gone channel: the storage could not be made", kOtherClientWait);
    CloseEntryStorage(storage);
    return;
  }
  storage.plugin->EnterSession("other");
  std::thread pluginMain([&] { storage.plugin->PluginMain(); });
  std::vector<Overlap> overlaps;
  double validation = 0;
  constexpr int kGoneRounds = 2;  // each proof lasts its whole retry time
  bool failed = false;
  for (int round = 0; round < kGoneRounds && !failed; ++round) {
    Qn::UniqueHandle proofEnded(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    overlaps.push_back(WithAnotherClient(storage, "other", [&] {
      std::string response;
      failed |= storage.plugin->Dispatch(
                    QnVarnApiError_Success, Ipc::RequestId::kCreateSession, L"BenchGoneClient",
                    {{"1", Bench::Format("gone-%d", round)}}, response) != QnVarnApiError_Success;
      HANDLE event = proofEnded.get();
      storage.plugin->scheduler()->Schedule(std::make_unique<Qn::FuncTask>([event] { SetEvent(event); }), 0, 0);
      failed |= WaitForSingleObject(proofEnded.get(), 120000) != WAIT_OBJECT_0;
    }));
    validation = std::max(validation, overlaps.back().work);
  }
  storage.plugin->PluginStop();
  pluginMain.join();
  if (failed) {
    Bench::PrintFailedRow("980 from a gone channel: the request or its proof did not end", kOtherClientWait);
  } else {
    std::fprintf(stderr, "plugin_scaling_bench: a 980 from a gone channel took up to %.2f s to give up\n",
                 validation);
    PrintWaitRow("longest wait of another client during a 980 from a gone channel / a quiet window as long",
                 overlaps, kOtherClientWait);
  }
  CloseEntryStorage(storage);
}

}  // namespace PluginBench
