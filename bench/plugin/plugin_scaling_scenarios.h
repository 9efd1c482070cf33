// The plug-in scaling benchmark's scenarios, one source file each; each prints its rows
// (or a failed row naming what could not be made) and leaves nothing behind.
#pragma once

#include <vector>

#include "bench/plugin/plugin_bench_support.h"

namespace PluginBench {

// session_table_bench.cpp: request 1245 on session tables of 1, 100 and 10,000 sessions.
void SessionScaling();
// entry_lookup_bench.cpp: entry and URL look-ups at 10, 1,000 and 10,000 entries, then
// ChangeAndListScaling on the same storages.
void EntryScaling();
// entry_change_list_bench.cpp: add-entry and get-entry-list on `storages`, one per size.
void ChangeAndListScaling(const std::vector<int>& sizes, std::vector<EntryStorage>& storages);
// open_storage_bench.cpp: open-storage at the vault's default key derivation.
void OpenStorageCost();
// close_storage_bench.cpp: close-storage with 1, 100 and 1,000 live sessions.
void CloseScaling();
// hung_neighbours_bench.cpp: a close and a pop-up beside a client that hangs.
void HungNeighbours();
// gone_channel_bench.cpp: a 980 from a client whose channel is gone.
void GoneChannelSession();

}  // namespace PluginBench
