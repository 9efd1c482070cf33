// Plug-in scaling benchmark: how the cost of a request grows with the session table and
// with the storage, each as a ratio to the smallest size, measured in the same run.
//
// Everything runs in this process against VarnApiPlugin objects, one per size, so that
// the sizes can alternate within every round (the median of the per-round ratios is
// printed). Requests are handed to the plug-in's dispatcher directly: what is measured
// is the plug-in's own part of a request (routing, argument reading, locks, the session
// look-up, the vault call), without the transport and the sender admission, which do not
// depend on either size and are measured by ipc_bench.
//
// One scenario per source file beside this one (plugin_scaling_scenarios.h lists them);
// what they share, the plug-in with an open storage, the timing and the rows, is in
// plugin_bench_support.h.
#include <cstring>

#include "bench/plugin/plugin_scaling_scenarios.h"
#include "logging/call_guarded.h"

using namespace PluginBench;

// `--entries` runs the entry rows alone (look-ups, add, list), for a quicker look at them.
int main(int argc, char** argv) {
  const bool entriesOnly = argc > 1 && std::strcmp(argv[1], "--entries") == 0;
  const bool sessionsOnly = argc > 1 && std::strcmp(argv[1], "--sessions") == 0;
  return Qn::CallGuarded(1, [entriesOnly, sessionsOnly] {
    if (entriesOnly) {
      EntryScaling();
      return 0;
    }
    if (sessionsOnly) {
      CloseScaling();
      HungNeighbours();
      GoneChannelSession();
      return 0;
    }
    SessionScaling();
    EntryScaling();
    OpenStorageCost();
    CloseScaling();
    HungNeighbours();
    GoneChannelSession();
    return 0;
  });
}
