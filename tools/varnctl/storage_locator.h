// StorageLocator: where the plug-in of a namespace keeps its storage file, computed as
// the plug-in computes it: the user's local application-data folder, "Quillon\RB", the
// namespace, "TARN", and for the namespace "default" also the user profile id, then
// "storage.json". varnctl reads the profile id where the settings stand-in keeps it
// (HKCU "Software\Quillon\OrbVeldaStandin\<namespace>", value
// "windows.user.profile.uuid"), not through the settings library, so it needs no
// product library and changes nothing. Stateless; any thread.
#pragma once

#include <string>

struct StorageLocation {
  std::wstring path;    // the storage file; empty when it cannot be computed
  std::wstring reason;  // why it cannot, with what to do (empty when `path` is set)
  bool exists = false;  // a file is at `path`
};

class StorageLocator {
 public:
  static StorageLocation Find(const std::wstring& namespaceName);
};
