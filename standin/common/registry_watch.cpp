/*
 * Reads one value of the current user's registry with its type, and runs a callback on the calling
 * thread after changes to a key's values. The two functions share no state. Callers see a failure
 * only as an empty result or an early return, with no error code.
 */
#include "standin/common/registry_watch.h"

#include "base/unique_resource.h"

namespace StandinRegistry {

std::optional<RawValue> ReadValue(const std::wstring& keyPath, const wchar_t* name) {
  Qn::UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_QUERY_VALUE, key.put()) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  RawValue value;
  DWORD size = 0;
  if (RegQueryValueExW(key.get(), name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  value.data.resize(size);
  if (size != 0 && RegQueryValueExW(key.get(), name, nullptr, &value.type, value.data.data(),
                                    &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  // A value that shrank between the two queries leaves a smaller size here; one that grew has
  // failed the second query and gave nullopt.
  value.data.resize(size);
  return value;
}

void WatchValues(const std::wstring& keyPath, HANDLE stopEvent,
                 const std::function<void()>& onChange) {
  Qn::UniqueRegKey key;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_NOTIFY | KEY_QUERY_VALUE,
                    key.put()) != ERROR_SUCCESS) {
    return;
  }
  Qn::UniqueHandle changed(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!changed) return;
  for (;;) {
    // Armed before the values are compared, so a change made meanwhile wakes us again.
    if (RegNotifyChangeKeyValue(key.get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, changed.get(),
                                TRUE) != ERROR_SUCCESS) {
      return;
    }
    onChange();
    const HANDLE events[2] = {stopEvent, changed.get()};
    // The wait reports the lowest signalled index, so a stop wins over a change that came with it.
    if (WaitForMultipleObjects(2, events, FALSE, INFINITE) != WAIT_OBJECT_0 + 1) return;
  }
}

}  // namespace StandinRegistry
