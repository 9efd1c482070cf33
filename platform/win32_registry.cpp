/*
 * Carries out typed registry reads, writes, key operations and enumerations against one configured
 * root and view. Overloads with narrow texts convert and forward, so the work sits in the wide
 * ones: they open a key with the access they need, call Win32 and pass the mapped status to
 * Finish, which records it for LastError. String, integer and binary writes share WriteRaw;
 * multi-string, binary and any-type reads share ReadRaw; plain string reads grow their own buffer.
 * The root and the access flags are instance state used at each open, so they must be set before
 * the operations they are meant for.
 */
#include "platform/win32_registry.h"

#include "platform/encoding.h"
#include "base/unique_resource.h"

namespace Qn {

namespace {

// The rights RegDeleteTreeW needs on the parent handle: listing sub-keys and querying values let
// it walk the tree, DELETE lets it remove what it finds.
constexpr REGSAM kDeleteTreeAccess = DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE;  // 0x10009
constexpr DWORD kSubKeyNameCapacity = 255;
// In characters, terminating NUL included. Windows limits a value name to 16,383 characters, so no
// name fails for want of room.
constexpr DWORD kValueNameCapacity = 0x7FFF;
constexpr size_t kFirstReadChars = MAX_PATH;  // characters of a string read's first query

std::wstring Wide(const std::string& text) { return Utf8ToUtf16(text); }
std::string Narrow(const std::wstring& text) { return Utf16ToUtf8(text); }

// Keeps order and count: each wide item gives one narrow item, even when its text converts to an
// empty string.
std::vector<std::string> NarrowList(const std::vector<std::wstring>& list) {
  std::vector<std::string> out;
  out.reserve(list.size());
  for (const auto& item : list) out.push_back(Narrow(item));
  return out;
}

// Splits at the last backslash; false when there is none.
bool SplitAtLastBackslash(const std::wstring& path, std::wstring& parent, std::wstring& leaf) {
  // "A\B\C" gives parent "A\B" and leaf "C". A trailing backslash gives an empty leaf, which
  // CreateKey and DeleteKey then refuse as an invalid argument.
  const size_t pos = path.rfind(L'\\');
  if (pos == std::wstring::npos) return false;
  parent = path.substr(0, pos);
  leaf = path.substr(pos + 1);
  return true;
}

}  // namespace

Win32Registry::~Win32Registry() = default;

// Static and public so that the free function ReadFixed can use the same mapping. ERROR_MORE_DATA
// has no case of its own, so a value that outgrew its buffer becomes kFailed wherever the caller
// does not retry.
RegistryError Win32Registry::MapStatus(LONG status) {
  switch (status) {
    case ERROR_SUCCESS:
      return RegistryError::kSuccess;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return RegistryError::kNotFound;
    case ERROR_ACCESS_DENIED:
      return RegistryError::kAccessDenied;
    case ERROR_INVALID_PARAMETER:
      return RegistryError::kInvalidArgument;
    default:
      return RegistryError::kFailed;
  }
}

// The common exit of the operations: returning its result keeps the bool, LastError() and *err in
// agreement. Where one operation calls another, the inner outcome is recorded first and a later
// Finish replaces it.
bool Win32Registry::Finish(RegistryError error, RegistryError* err) {
  lastError_ = error;
  if (err != nullptr) *err = error;
  return error == RegistryError::kSuccess;
}

// The handle is nulled before the call, so after a failed open the caller's owner has nothing to
// close. The instance's flags are added here, which keeps the callers' masks free of any registry
// view.
LONG Win32Registry::Open(const std::wstring& keyPath, REGSAM access, HKEY* key) const {
  *key = nullptr;
  return RegOpenKeyExW(rootKey_, keyPath.c_str(), 0, access | accessFlags_, key);
}

// --- GetValueType -------------------------------------------------------------------

DWORD Win32Registry::GetValueType(const std::string& keyPath, const std::string& valueName,
                                  RegistryError* err) {
  return GetValueType(Wide(keyPath), Wide(valueName), err);
}

DWORD Win32Registry::GetValueType(const std::wstring& keyPath, const std::wstring& valueName,
                                  RegistryError* err) {
  UniqueRegKey key;
  LONG status = Open(keyPath, KEY_READ, key.put());
  // The comma operator drops the bool from Finish and returns 0 as the type; the enumerations
  // below use the same form for their count.
  if (status != ERROR_SUCCESS) return Finish(MapStatus(status), err), 0;
  DWORD type = REG_NONE;
  DWORD size = 0;
  // Without a data pointer the query copies no data and reports just type and size, so the length
  // of the value does not matter.
  status = RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) return Finish(MapStatus(status), err), 0;
  Finish(RegistryError::kSuccess, err);
  return type;
}

// --- ReadString ---------------------------------------------------------------------

bool Win32Registry::ReadString(const std::string& keyPath, const std::string& valueName,
                               std::string& value, RegistryError* err) {
  return ReadString(Wide(keyPath), Wide(valueName), value, err);
}

// The narrow output is assigned on every path. When the key cannot be opened, the local wide text
// is still empty, so the caller's string is emptied too, unlike with the wide output.
bool Win32Registry::ReadString(const std::wstring& keyPath, const std::wstring& valueName,
                               std::string& value, RegistryError* err) {
  std::wstring wide;
  const bool ok = ReadString(keyPath, valueName, wide, err);
  value = Narrow(wide);
  return ok;
}

bool Win32Registry::ReadString(const std::string& keyPath, const std::string& valueName,
                               std::wstring& value, RegistryError* err) {
  return ReadString(Wide(keyPath), Wide(valueName), value, err);
}

bool Win32Registry::ReadString(const std::wstring& keyPath, const std::wstring& valueName,
                               std::wstring& value, RegistryError* err) {
  UniqueRegKey key;
  LONG status = Open(keyPath, KEY_READ, key.put());
  if (status != ERROR_SUCCESS) return Finish(MapStatus(status), err);

  // A first buffer that holds any path: most values are read in one query, not a size
  // query and a read (each a call into the system, the cost of every admitted request).
  value.assign(kFirstReadChars, L'\0');
  DWORD type = REG_NONE;
  // The registry counts in bytes, the buffer in characters: 260 characters are offered as 520
  // bytes.
  DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  status = RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type,
                            reinterpret_cast<BYTE*>(value.data()), &bytes);
  // The value may grow between two queries: keep asking with the size last reported.
  while (status == ERROR_MORE_DATA) {
    // Rounds up so that an odd byte count still fits: 601 reported bytes give 301 characters, or
    // 602 bytes. The next query offers the 601 bytes, and if the value has grown again it reports
    // the new size for another round.
    value.resize((bytes + 1) / 2);
    status = RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type,
                              reinterpret_cast<BYTE*>(value.data()), &bytes);
  }
  if (status != ERROR_SUCCESS) {
    value.clear();
    return Finish(MapStatus(status), err);
  }
  // Checked after the read, so a value of another type is fetched in full, whatever its size,
  // before it is refused and the buffer emptied.
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    value.clear();
    return Finish(RegistryError::kWrongType, err);
  }
  // Cuts the buffer to what was stored, ignoring an odd last byte. "ab" with its NUL is 6 bytes,
  // so 3 characters, and 2 once the NUL is dropped. A zero-byte value reads as empty text with
  // success, and of two trailing NULs one stays in the text.
  value.resize(bytes / 2);
  if (!value.empty() && value.back() == L'\0') value.pop_back();
  return Finish(RegistryError::kSuccess, err);
}

// --- WriteString --------------------------------------------------------------------

bool Win32Registry::WriteString(const std::string& keyPath, const std::string& valueName,
                                const std::string& value, RegistryError* err) {
  return WriteString(Wide(keyPath), Wide(valueName), value, err);
}

bool Win32Registry::WriteString(const std::wstring& keyPath, const std::wstring& valueName,
                                const std::string& value, RegistryError* err) {
  return WriteString(keyPath, valueName, Wide(value), err);
}

bool Win32Registry::WriteString(const std::string& keyPath, const std::string& valueName,
                                const std::wstring& value, RegistryError* err) {
  return WriteString(Wide(keyPath), Wide(valueName), value, err);
}

bool Win32Registry::WriteString(const std::wstring& keyPath, const std::wstring& valueName,
                                const std::wstring& value, RegistryError* err) {
  // The size covers the terminating NUL that c_str() guarantees: "abc" is written as 8 bytes. It
  // comes from size(), so characters after an embedded NUL are stored as well.
  return WriteRaw(keyPath, valueName, REG_SZ, value.c_str(),
                  static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)), err);
}

// Shared last step of the string, DWORD, QWORD and binary writers. `size` is in bytes and `data`
// must stay valid only during the call. The key is opened, not created, so a missing key gives
// kNotFound and the caller has to create it first.
bool Win32Registry::WriteRaw(const std::wstring& keyPath, const std::wstring& valueName,
                             DWORD type, const void* data, DWORD size, RegistryError* err) {
  UniqueRegKey key;
  LONG status = Open(keyPath, KEY_SET_VALUE, key.put());
  if (status != ERROR_SUCCESS) return Finish(MapStatus(status), err);
  status = RegSetValueExW(key.get(), valueName.c_str(), 0, type,
                          static_cast<const BYTE*>(data), size);
  return Finish(MapStatus(status), err);
}

// --- DWORD and QWORD ----------------------------------------------------------------

namespace {

// Queries straight into `value` with the expected type preset. The type check comes
// before the status check, so another type reports WrongType whether or not it fitted.
template <typename T>
RegistryError ReadFixed(HKEY key, const std::wstring& valueName, DWORD expectedType, T& value) {
  // If the query fails without reporting a type, the preset lets the failure pass the type check
  // and be mapped from its status, so a missing value is not mistaken for one of the wrong type.
  DWORD type = expectedType;
  DWORD size = sizeof(T);
  const LONG status = RegQueryValueExW(key, valueName.c_str(), nullptr, &type,
                                       reinterpret_cast<BYTE*>(&value), &size);
  // REG_NONE is let through and judged by the status alone. `value` has meaning only on success:
  // the string "a" with its NUL is 4 bytes, fits a uint32_t and is copied into it before its type
  // is refused here.
  if (type != expectedType && type != REG_NONE) return RegistryError::kWrongType;
  return Win32Registry::MapStatus(status);
}

}  // namespace

bool Win32Registry::ReadDword(const std::string& keyPath, const std::string& valueName,
                              uint32_t& value, RegistryError* err) {
  return ReadDword(Wide(keyPath), Wide(valueName), value, err);
}

// If the key cannot be opened, `value` keeps what the caller put there, so a default set
// beforehand survives a missing key. ReadQword behaves the same way.
bool Win32Registry::ReadDword(const std::wstring& keyPath, const std::wstring& valueName,
                              uint32_t& value, RegistryError* err) {
  UniqueRegKey key;
  const LONG status = Open(keyPath, KEY_READ, key.put());
  if (status != ERROR_SUCCESS) return Finish(MapStatus(status), err);
  return Finish(ReadFixed(key.get(), valueName, REG_DWORD, value), err);
}

bool Win32Registry::WriteDword(const std::string& keyPath, const std::string& valueName,
                               uint32_t value, RegistryError* err) {
  return WriteDword(Wide(keyPath), Wide(valueName), value, err);
}

bool Win32Registry::WriteDword(const std::wstring& keyPath, const std::wstring& valueName,
                               uint32_t value, RegistryError* err) {
  // The address of the by-value parameter is enough, since the registry has taken its copy of the
  // bytes when the call returns.
  return WriteRaw(keyPath, valueName, REG_DWORD, &value, sizeof(value), err);
}

bool Win32Registry::ReadQword(const std::string& keyPath, const std::string& valueName,
                              uint64_t& value, RegistryError* err) {
  return ReadQword(Wide(keyPath), Wide(valueName), value, err);
}

bool Win32Registry::ReadQword(const std::wstring& keyPath, const std::wstring& valueName,
                              uint64_t& value, RegistryError* err) {
  UniqueRegKey key;
  const LONG status = Open(keyPath, KEY_READ, key.put());
  if (status != ERROR_SUCCESS) return Finish(MapStatus(status), err);
  return Finish(ReadFixed(key.get(), valueName, REG_QWORD, value), err);
}

bool Win32Registry::WriteQword(const std::string& keyPath, const std::string& valueName,
                               uint64_t value, RegistryError* err) {
  return WriteQword(Wide(keyPath), Wide(valueName), value, err);
}

bool Win32Registry::WriteQword(const std::wstring& keyPath, const std::wstring& valueName,
                               uint64_t value, RegistryError* err) {
  return WriteRaw(keyPath, valueName, REG_QWORD, &value, sizeof(value), err);
}

// --- Two-step readers ---------------------------------------------------------------

bool Win32Registry::ReadRaw(const std::wstring& keyPath, const std::wstring& valueName,
                            REGSAM access, DWORD requiredType, std::vector<uint8_t>& data,
                            DWORD& type, bool clearOnFailure, RegistryError* err) {
  // Asks for type and size first, then for the data. Until the type has been accepted `data` is
  // untouched, so a missing key, a missing value or a wrong type leaves the caller's buffer alone.
  // `type`, in contrast, is reset as soon as the key is open. There is no retry as in ReadString:
  // a value that grows between the two queries ends as kFailed.
  UniqueRegKey key;
  LONG status = Open(keyPath, access, key.put());
  if (status != ERROR_SUCCESS) return Finish(MapStatus(status), err);
  DWORD size = 0;
  type = REG_NONE;
  status = RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) return Finish(MapStatus(status), err);
  if (requiredType != REG_NONE && type != requiredType) {
    return Finish(RegistryError::kWrongType, err);
  }
  // A zero-byte value empties `data` and succeeds without a second query.
  data.resize(size);
  if (size != 0) {
    status = RegQueryValueExW(key.get(), valueName.c_str(), nullptr, &type, data.data(), &size);
    if (status != ERROR_SUCCESS) {
      // ReadMultiString asks for clearing; ReadBinary and ReadValue do not, so their callers must
      // look at the result before they use the buffer.
      if (clearOnFailure) data.clear();
      return Finish(MapStatus(status), err);
    }
  }
  return Finish(RegistryError::kSuccess, err);
}

bool Win32Registry::ReadMultiString(const std::string& keyPath, const std::string& valueName,
                                    std::vector<std::string>& values, RegistryError* err) {
  std::vector<std::wstring> wide;
  const bool ok = ReadMultiString(Wide(keyPath), Wide(valueName), wide, err);
  // Replaces the caller's list whatever happened: `wide` is still empty after a failure or a
  // zero-byte value.
  values = NarrowList(wide);
  return ok;
}

bool Win32Registry::ReadMultiString(const std::wstring& keyPath, const std::wstring& valueName,
                                    std::vector<std::wstring>& values, RegistryError* err) {
  std::vector<uint8_t> raw;
  DWORD type = REG_NONE;
  // ReadRaw has already recorded the outcome through Finish, so the returns below need no call of
  // their own.
  if (!ReadRaw(keyPath, valueName, KEY_READ, REG_MULTI_SZ, raw, type, true, err)) return false;
  if (raw.empty()) return true;  // a zero-byte value leaves the caller's list as it was

  std::vector<std::wstring> parsed;
  // Whole UTF-16 units only; an odd last byte is left out.
  const size_t units = raw.size() / sizeof(wchar_t);
  const auto* text = reinterpret_cast<const wchar_t*>(raw.data());
  std::wstring current;
  // Each NUL closes one string. The units a b NUL c NUL NUL give "ab" and "c", and the second NUL
  // in a row ends the list. For a b NUL c d the result is just "ab". The two NULs written for an
  // empty list end the loop at once and give an empty list.
  for (size_t i = 0; i < units; ++i) {
    if (text[i] != L'\0') {
      current += text[i];
      continue;
    }
    if (current.empty()) break;  // an empty string ends the list
    parsed.push_back(std::move(current));
    // A moved-from string has an unspecified content, so it is cleared before the next item is
    // collected.
    current.clear();
  }
  // Units after the last NUL are not a complete string and are ignored.
  values = std::move(parsed);
  return true;
}

bool Win32Registry::WriteMultiString(const std::string& keyPath, const std::string& valueName,
                                     const std::vector<std::string>& values,
                                     RegistryError* err) {
  std::vector<std::wstring> wide;
  wide.reserve(values.size());
  for (const auto& value : values) wide.push_back(Wide(value));
  return WriteMultiString(Wide(keyPath), Wide(valueName), wide, err);
}

bool Win32Registry::WriteMultiString(const std::wstring& keyPath, const std::wstring& valueName,
                                     const std::vector<std::wstring>& values,
                                     RegistryError* err) {
  // The key is opened before the list is checked, so a missing key is reported as kNotFound even
  // when the list holds an empty string.
  UniqueRegKey key;
  LONG status = Open(keyPath, KEY_SET_VALUE, key.put());
  if (status != ERROR_SUCCESS) return Finish(MapStatus(status), err);
  std::wstring data;
  for (const auto& value : values) {
    // An empty string would read back as the end of the list and hide the items after it. The
    // refusal comes before anything is written, so the stored value stays as it was.
    if (value.empty()) return Finish(RegistryError::kInvalidArgument, err);
    data += value;
    data += L'\0';
  }
  // Each item brings its own NUL and one more closes the list: "a" and "bc" make 6 units, 12
  // bytes. An empty list has no item to bring a NUL, so this line adds one and the value is two
  // NULs, 4 bytes.
  if (values.empty()) data += L'\0';
  data += L'\0';
  status = RegSetValueExW(key.get(), valueName.c_str(), 0, REG_MULTI_SZ,
                          reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size() * sizeof(wchar_t)));
  return Finish(MapStatus(status), err);
}

bool Win32Registry::ReadBinary(const std::string& keyPath, const std::string& valueName,
                               std::vector<uint8_t>& data, RegistryError* err) {
  return ReadBinary(Wide(keyPath), Wide(valueName), data, err);
}

bool Win32Registry::ReadBinary(const std::wstring& keyPath, const std::wstring& valueName,
                               std::vector<uint8_t>& data, RegistryError* err) {
  DWORD type = REG_NONE;
  // Opens with KEY_QUERY_VALUE alone, less than the KEY_READ of the other readers, so a key that
  // grants just that right can still be read.
  return ReadRaw(keyPath, valueName, KEY_QUERY_VALUE, REG_BINARY, data, type, false, err);
}

bool Win32Registry::WriteBinary(const std::string& keyPath, const std::string& valueName,
                                const std::vector<uint8_t>& data, RegistryError* err) {
  return WriteBinary(Wide(keyPath), Wide(valueName), data, err);
}

bool Win32Registry::WriteBinary(const std::wstring& keyPath, const std::wstring& valueName,
                                const std::vector<uint8_t>& data, RegistryError* err) {
  // An empty vector is stored as a zero-byte value, which ReadBinary gives back as an empty vector
  // with success.
  return WriteRaw(keyPath, valueName, REG_BINARY, data.data(), static_cast<DWORD>(data.size()),
                  err);
}

bool Win32Registry::ReadValue(const std::string& keyPath, const std::string& valueName,
                              std::vector<uint8_t>& data, DWORD& type, RegistryError* err) {
  return ReadValue(Wide(keyPath), Wide(valueName), data, type, err);
}

bool Win32Registry::ReadValue(const std::wstring& keyPath, const std::wstring& valueName,
                              std::vector<uint8_t>& data, DWORD& type, RegistryError* err) {
  // ReadRaw resets its type output before the value is known to exist; the local keeps the
  // caller's `type` unchanged unless the whole read succeeds.
  DWORD readType = REG_NONE;
  if (!ReadRaw(keyPath, valueName, KEY_READ, REG_NONE, data, readType, false, err)) return false;
  type = readType;
  return true;
}

// --- Values and keys ----------------------------------------------------------------

bool Win32Registry::DeleteValue(const std::string& keyPath, const std::string& valueName,
                                RegistryError* err) {
  return DeleteValue(Wide(keyPath), Wide(valueName), err);
}

bool Win32Registry::DeleteValue(const std::wstring& keyPath, const std::wstring& valueName,
                                RegistryError* err) {
  UniqueRegKey key;
  // Removing a value needs the right to set values, not DELETE, which concerns the key itself.
  LONG status = Open(keyPath, KEY_SET_VALUE, key.put());
  if (status != ERROR_SUCCESS) return Finish(MapStatus(status), err);
  status = RegDeleteValueW(key.get(), valueName.c_str());
  return Finish(MapStatus(status), err);
}

bool Win32Registry::KeyExists(const std::string& keyPath, RegistryError* err) {
  return KeyExists(Wide(keyPath), err);
}

bool Win32Registry::KeyExists(const std::wstring& keyPath, RegistryError* err) {
  UniqueRegKey key;
  // Asks for READ_CONTROL alone, so a key whose values may not be read can still be found. False
  // does not prove that the key is absent: kAccessDenied also gives false, and a caller who must
  // tell them apart looks at the error.
  return Finish(MapStatus(Open(keyPath, READ_CONTROL, key.put())), err);
}

bool Win32Registry::KeyExists(const std::string& parentPath, const std::string& name,
                              RegistryError* err) {
  return KeyExists(Wide(parentPath) + L"\\" + Wide(name), err);
}

bool Win32Registry::KeyExists(const std::wstring& parentPath, const std::wstring& name,
                              RegistryError* err) {
  // Joined with one backslash and checked as a single path, so a missing parent and a missing
  // child both come out as kNotFound.
  return KeyExists(parentPath + L"\\" + name, err);
}

bool Win32Registry::CreateKey(const std::string& parentPath, const std::string& name,
                              RegistryError* err) {
  return CreateKey(Wide(parentPath), Wide(name), err);
}

bool Win32Registry::CreateKey(const std::wstring& parentPath, const std::wstring& name,
                              RegistryError* err) {
  return CreateKey(parentPath, name, 0, err);
}

bool Win32Registry::CreateKey(const std::string& parentPath, const std::string& name,
                              uint32_t options, RegistryError* err) {
  return CreateKey(Wide(parentPath), Wide(name), options, err);
}

bool Win32Registry::CreateKey(const std::wstring& parentPath, const std::wstring& name,
                              uint32_t options, RegistryError* err) {
  // Without a name the path would end in a backslash and no longer name a child of the parent.
  if (name.empty()) return Finish(RegistryError::kInvalidArgument, err);
  const std::wstring path = parentPath + L"\\" + name;
  UniqueRegKey key;
  // RegCreateKeyExW opens the key if it already exists, so creating twice succeeds; `options` then
  // has no effect on the existing key. The handle is not kept: it is closed when the method
  // returns.
  const LONG status = RegCreateKeyExW(rootKey_, path.c_str(), 0, nullptr, options,
                                      KEY_CREATE_SUB_KEY | accessFlags_, nullptr, key.put(),
                                      nullptr);
  // Success is judged by the handle the platform hands back.
  if (key) return Finish(RegistryError::kSuccess, err);
  // A success status without a handle is turned into kFailed, so true is returned only when a key
  // was really opened or created.
  return Finish(status == ERROR_SUCCESS ? RegistryError::kFailed : MapStatus(status), err);
}

bool Win32Registry::DeleteKey(const std::string& parentPath, const std::string& name,
                              RegistryError* err) {
  return DeleteKey(Wide(parentPath), Wide(name), err);
}

bool Win32Registry::DeleteKey(const std::wstring& parentPath, const std::wstring& name,
                              RegistryError* err) {
  // Windows takes an empty sub-key name to mean the opened key itself, so letting it through would
  // aim the deletion at the parent.
  if (name.empty()) return Finish(RegistryError::kInvalidArgument, err);
  UniqueRegKey parent;
  LONG status = Open(parentPath, KEY_READ, parent.put());
  if (status != ERROR_SUCCESS) return Finish(MapStatus(status), err);
  status = RegDeleteKeyW(parent.get(), name.c_str());
  return Finish(MapStatus(status), err);
}

bool Win32Registry::DeleteKey(const std::string& keyPath, RegistryError* err) {
  return DeleteKey(Wide(keyPath), err);
}

bool Win32Registry::DeleteKey(const std::wstring& keyPath, RegistryError* err) {
  std::wstring parent;
  std::wstring leaf;
  if (!SplitAtLastBackslash(keyPath, parent, leaf)) {
    return Finish(RegistryError::kInvalidArgument, err);
  }
  // "A\B\C" deletes C below "A\B". A path ending in a backslash reaches this call with an empty
  // name and is refused there.
  return DeleteKey(parent, leaf, err);
}

bool Win32Registry::CreateKeyPath(const std::string& keyPath, RegistryError* err) {
  return CreateKeyPath(Wide(keyPath), err);
}

// Recurses to the first component and creates on the way back. "A\B\C" goes down to "A", which has
// no backslash and counts as success, then creates B below "A" and C below "A\B". Levels that
// exist are simply opened by CreateKey, so repeating the call is harmless.
bool Win32Registry::CreateKeyPath(const std::wstring& keyPath, RegistryError* err) {
  std::wstring parent;
  std::wstring leaf;
  if (!SplitAtLastBackslash(keyPath, parent, leaf)) {
    return Finish(RegistryError::kSuccess, err);
  }
  // The first failing level ends the work with its error recorded; keys created above it are not
  // removed again. With "A\B\" the key "A\B" is created first, and the empty last name then gives
  // kInvalidArgument.
  if (!CreateKeyPath(parent, err)) return false;
  return CreateKey(parent, leaf, err);
}

bool Win32Registry::DeleteKeyTree(const std::string& parentPath, const std::string& name,
                                  RegistryError* err) {
  return DeleteKeyTree(Wide(parentPath), Wide(name), err);
}

bool Win32Registry::DeleteKeyTree(const std::wstring& parentPath, const std::wstring& name,
                                  RegistryError* err) {
  // The same guard as in DeleteKey, with more at stake: the call below removes a whole branch, so
  // its target must be a named child of the parent.
  if (name.empty()) return Finish(RegistryError::kInvalidArgument, err);
  UniqueRegKey parent;
  LONG status = Open(parentPath, kDeleteTreeAccess, parent.put());
  if (status != ERROR_SUCCESS) return Finish(MapStatus(status), err);
  status = RegDeleteTreeW(parent.get(), name.c_str());
  return Finish(MapStatus(status), err);
}

// --- Enumeration --------------------------------------------------------------------

uint32_t Win32Registry::EnumerateSubKeys(const std::string& keyPath,
                                         std::vector<std::string>& names, RegistryError* err) {
  std::vector<std::wstring> wide;
  // A count of 0 can mean an empty key or a failure, and `err` may be null, so the outcome is
  // taken in a local. It starts as kFailed in case an override of the wide method leaves it unset.
  // The caller's list is replaced only after success.
  RegistryError error = RegistryError::kFailed;
  const uint32_t count = EnumerateSubKeys(Wide(keyPath), wide, &error);
  if (err != nullptr) *err = error;
  if (error != RegistryError::kSuccess) return 0;
  names = NarrowList(wide);
  return count;
}

uint32_t Win32Registry::EnumerateSubKeys(const std::wstring& keyPath,
                                         std::vector<std::wstring>& names, RegistryError* err) {
  UniqueRegKey key;
  LONG status = Open(keyPath, KEY_READ, key.put());
  if (status != ERROR_SUCCESS) return Finish(MapStatus(status), err), 0;
  // Cleared only once the key is open: a failed open leaves the caller's list alone, while a
  // failure during the enumeration empties it.
  names.clear();
  wchar_t buffer[kSubKeyNameCapacity];
  for (DWORD index = 0;; ++index) {
    // In and out parameter: it goes in as the buffer's capacity and comes back as the name's
    // length without the NUL. Unless it is reset each round, the next name would be limited to the
    // length of the last one.
    DWORD length = kSubKeyNameCapacity;
    status = RegEnumKeyExW(key.get(), index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
    if (status != ERROR_SUCCESS) break;
    names.emplace_back(buffer, length);
  }
  // ERROR_NO_MORE_ITEMS is the normal end of the loop. With any other status the names collected
  // so far are dropped, so a caller never takes part of a list for the whole.
  if (status != ERROR_NO_MORE_ITEMS) {
    names.clear();
    return Finish(MapStatus(status), err), 0;
  }
  Finish(RegistryError::kSuccess, err);
  return static_cast<uint32_t>(names.size());
}

uint32_t Win32Registry::EnumerateValueNames(const std::string& keyPath,
                                            std::vector<std::string>& names,
                                            RegistryError* err) {
  std::vector<std::wstring> wide;
  RegistryError error = RegistryError::kFailed;
  const uint32_t count = EnumerateValueNames(Wide(keyPath), wide, &error);
  // Written from the local, so the caller sees the same outcome that decides below whether `names`
  // is replaced.
  if (err != nullptr) *err = error;
  if (error != RegistryError::kSuccess) return 0;
  names = NarrowList(wide);
  return count;
}

uint32_t Win32Registry::EnumerateValueNames(const std::wstring& keyPath,
                                            std::vector<std::wstring>& names,
                                            RegistryError* err) {
  UniqueRegKey key;
  LONG status = Open(keyPath, KEY_READ, key.put());
  if (status != ERROR_SUCCESS) return Finish(MapStatus(status), err), 0;
  names.clear();
  // 32,767 characters are about 64 KB, so this buffer lives on the heap, allocated once for all
  // rounds; the sub-key buffer of 255 characters stays on the stack.
  std::vector<wchar_t> buffer(kValueNameCapacity);
  for (DWORD index = 0;; ++index) {
    DWORD length = kValueNameCapacity;
    status = RegEnumValueW(key.get(), index, buffer.data(), &length, nullptr, nullptr, nullptr,
                           nullptr);
    if (status != ERROR_SUCCESS) break;
    names.emplace_back(buffer.data(), length);
  }
  if (status != ERROR_NO_MORE_ITEMS) {
    names.clear();
    return Finish(MapStatus(status), err), 0;
  }
  Finish(RegistryError::kSuccess, err);
  return static_cast<uint32_t>(names.size());
}

// Takes effect from the next operation. The handle is borrowed: this class does not close it, so
// it must stay open as long as the instance uses it.
void Win32Registry::SetRootKey(HKEY rootKey) { rootKey_ = rootKey; }

// Replaces the earlier flags rather than adding to them; 0 returns to the default view of the
// process.
void Win32Registry::SetAccessFlags(uint32_t accessFlags) { accessFlags_ = accessFlags; }

// Reading does not reset it: the value stays until the next operation records its own outcome,
// success included.
RegistryError Win32Registry::LastError() { return lastError_; }

}  // namespace Qn
