// The fixed parts of a fuzzing run: the session ids it uses (the same in every run, so
// that a seed gives the same requests), the storage password that follows from the seed
// (a throwaway storage, never a user's), and the scratch folder that the requests'
// export and import paths point into.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr char kAnchorSessionId[] = "varnfuzz-anchor";
inline constexpr char kKeeperSessionId[] = "varnfuzz-keeper";

// "varnfuzz-target-<position>".
std::string TargetSessionId(size_t position);
// The password of the run's storage: a text that follows from the seed.
std::string KnownPassword(uint64_t seed);
// A new, empty folder under the temporary folder (empty text on failure).
std::wstring MakeScratchFolder();
// Deletes `folder` with everything in it; nothing for empty text.
void RemoveTree(const std::wstring& folder);
