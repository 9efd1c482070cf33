/*
 * Checks Win32Registry against the live registry, with values prepared or inspected by direct
 * registry calls so that a mistake in the class cannot hide itself. Most behaviour sits in one
 * table: a case prepares a key, runs its operations and returns an Outcome, which the loop
 * compares with the expected one and with LastError. Separate tests cover stored byte formats, key
 * creation and deletion, the UTF-8 overloads and their dispatch to the wide virtual methods, the
 * 32 and 64 bit views and the status mapping.
 */
#include "platform/win32_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/encoding.h"
#include "tests/support/scoped_test_key.h"

namespace {

using Qn::RegistryError;
using Qn::Win32Registry;

// What one operation reported: its result, its error (both through `err` and
// LastError) and its output rendered as text.
struct Outcome {
  // For operations that return a count or a type instead of a bool, the case computes this from
  // that result, for example n == 0.
  bool ok;
  RegistryError error;
  // Read cases preset their variable to "stale", so this text tells an output that was emptied
  // from one that was left alone.
  std::wstring output;
};

// GoogleTest prints both sides of a failed EXPECT_EQ through this operator. The output is
// converted because a narrow stream cannot print a std::wstring.
std::ostream& operator<<(std::ostream& os, const Outcome& o) {
  return os << "ok=" << o.ok << " error=" << static_cast<int>(o.error) << " output='"
            << Qn::Utf16ToUtf8(o.output) << "'";
}
bool operator==(const Outcome& a, const Outcome& b) {
  return a.ok == b.ok && a.error == b.error && a.output == b.output;
}

// The brackets keep item borders visible: an empty list gives "", while a list holding one empty
// string gives "[]".
std::wstring Join(const std::vector<std::wstring>& list) {
  std::wstring out;
  for (const auto& item : list) out += L"[" + item + L"]";
  return out;
}

// Two lower-case digits per byte in storage order, so {0, 1, 0xFF} becomes "0001ff".
std::wstring Hex(const std::vector<uint8_t>& bytes) {
  std::wstring out;
  for (uint8_t b : bytes) {
    wchar_t digits[4];
    swprintf(digits, 4, L"%02x", b);
    out += digits;
  }
  return out;
}

// Gives each test a uniquely named key under HKEY_CURRENT_USER and a registry object rooted at the
// same hive, so key_.path() means the same key to both.
class RegistryTable : public ::testing::Test {
 protected:
  RegistryTable() : key_(HKEY_CURRENT_USER, L"Software\\VarnTests\\" + UniqueName(L"registry")) {
    // The root has to be set: the view test below reads HKEY_LOCAL_MACHINE keys through an object
    // on which SetRootKey was never called.
    registry_.SetRootKey(HKEY_CURRENT_USER);
  }

  // Raw state, read around the code under test.
  bool RawKeyExists(const std::wstring& sub) const {
    HKEY key = nullptr;
    // Any failure to open counts as absent, not only a missing key.
    if (RegOpenKeyExW(HKEY_CURRENT_USER, Path(sub).c_str(), 0, KEY_READ, &key) != 0) return false;
    RegCloseKey(key);
    return true;
  }
  // Reads at most 256 bytes. A longer value fails the query and also yields the marker, so tests
  // must keep raw values small. The type is written only on success.
  std::vector<uint8_t> RawValue(const std::wstring& name, DWORD* type = nullptr) const {
    HKEY key = nullptr;
    std::vector<uint8_t> data(256);
    DWORD size = static_cast<DWORD>(data.size());
    DWORD t = 0;
    RegOpenKeyExW(HKEY_CURRENT_USER, key_.path().c_str(), 0, KEY_READ, &key);
    const LONG status = RegQueryValueExW(key, name.c_str(), nullptr, &t, data.data(), &size);
    RegCloseKey(key);
    if (status != 0) return {0xEE};  // marker: no such value
    if (type) *type = t;
    // After the query, size holds the number of bytes stored, so the buffer shrinks to exactly the
    // value.
    data.resize(size);
    return data;
  }
  // An empty sub gives the test key itself, without a trailing backslash.
  std::wstring Path(const std::wstring& sub) const {
    return sub.empty() ? key_.path() : key_.path() + L"\\" + sub;
  }

  ScopedTestKey key_;
  Win32Registry registry_;
};

// One row of the table. setup writes raw values before the operation under test runs, and the
// outcome of run must equal expected in all three fields.
struct Case {
  const char* name;
  // Null when the case starts from an empty key; the loop checks for that before calling.
  std::function<void(const ScopedTestKey&)> setup;
  // Runs the operation on `path` (the test key) and returns its outcome, with `err` the
  // error pointer handed to the operation.
  std::function<Outcome(Win32Registry&, const std::wstring& path, RegistryError* err)> run;
  Outcome expected;
};

// Stores exactly the given units and adds no NUL, so a case decides itself how the value ends.
// std::wstring(L"abc\0", 4) becomes 8 bytes, and an empty string becomes a value of zero bytes.
void SetBytes(const ScopedTestKey& key, const wchar_t* name, DWORD type,
              const std::wstring& units) {
  key.SetRaw(L"", name, type, units.data(), static_cast<DWORD>(units.size() * sizeof(wchar_t)));
}

TEST_F(RegistryTable, OperationsReportResultErrorAndOutput) {
  const RegistryError S = RegistryError::kSuccess, NF = RegistryError::kNotFound,
                      WT = RegistryError::kWrongType, IA = RegistryError::kInvalidArgument;
  // Builds a run function for one value name. The inner lambda keeps only the pointer, so the name
  // must outlive the table, as a string literal does.
  auto readString = [](const wchar_t* value) {
    return [value](Win32Registry& r, const std::wstring& p, RegistryError* e) {
      std::wstring out = L"stale";
      // The call is finished before the outcome is built, so both the error and the output are
      // read after it.
      const bool ok = r.ReadString(p, value, out, e);
      return Outcome{ok, *e, out};
    };
  };
  // The wide-list counterpart of readString, fixed to the value name "m".
  auto readMulti = [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
    std::vector<std::wstring> out{L"stale"};
    const bool ok = r.ReadMultiString(p, L"m", out, e);
    return Outcome{ok, *e, Join(out)};
  };
  // Strings with embedded NULs are built with an explicit length, because construction from a
  // plain literal would stop at the first NUL. For example, std::wstring(L"ab\0\0", 4) stores four
  // units; the read drops one NUL and returns the three units "ab\0".
  const std::vector<Case> cases = {
      {"string with its NUL", [](auto& k) { SetBytes(k, L"s", REG_SZ, std::wstring(L"abc\0", 4)); },
       readString(L"s"), {true, S, L"abc"}},
      // Wine stores the NUL that follows the given bytes as well; a non-NUL after them
      // keeps the value without one.
      {"string without NUL keeps every character",
       [](auto& k) { k.SetRaw(L"", L"s", REG_SZ, L"abcd", 3 * sizeof(wchar_t)); },
       readString(L"s"), {true, S, L"abc"}},
      {"only one of two NULs is dropped",
       [](auto& k) { SetBytes(k, L"s", REG_SZ, std::wstring(L"ab\0\0", 4)); }, readString(L"s"),
       {true, S, std::wstring(L"ab\0", 3)}},
      {"zero-byte string", [](auto& k) { SetBytes(k, L"s", REG_SZ, L""); }, readString(L"s"),
       {true, S, L""}},
      {"expand string stays unexpanded",
       [](auto& k) { SetBytes(k, L"s", REG_EXPAND_SZ, std::wstring(L"%TEMP%\\x\0", 9)); },
       readString(L"s"), {true, S, L"%TEMP%\\x"}},
      {"long string grows the buffer",
       [](auto& k) { k.SetString(L"", L"s", std::wstring(5000, L'x')); }, readString(L"s"),
       {true, S, std::wstring(5000, L'x')}},
      // The first query's buffer holds MAX_PATH characters: one character and its
      // terminator past it take the second query.
      {"string of MAX_PATH characters",
       [](auto& k) { k.SetString(L"", L"s", std::wstring(MAX_PATH, L'y')); }, readString(L"s"),
       {true, S, std::wstring(MAX_PATH, L'y')}},
      {"string one character short of the first buffer",
       [](auto& k) { k.SetString(L"", L"s", std::wstring(MAX_PATH - 1, L'z')); }, readString(L"s"),
       {true, S, std::wstring(MAX_PATH - 1, L'z')}},
      {"DWORD read as string empties the output",
       [](auto& k) { DWORD v = 7; k.SetRaw(L"", L"d", REG_DWORD, &v, 4); }, readString(L"d"),
       {false, WT, L""}},
      {"missing value empties the output", nullptr, readString(L"nothing"), {false, NF, L""}},
      {"missing key leaves the output alone", nullptr,
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         // Together with the missing-value case this shows that a failed read does not imply an
         // empty output: a missing value in an existing key clears it, a missing key does not.
         std::wstring out = L"stale";
         const bool ok = r.ReadString(p + L"\\missing", L"s", out, e);
         return Outcome{ok, *e, out};
       },
       {false, NF, L"stale"}},
      {"string read as DWORD", [](auto& k) { k.SetString(L"", L"s", L"longer text"); },
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         // The stored text is far longer than the four bytes of a DWORD, so a query with a
         // four-byte buffer fails on size. The caller must still see kWrongType, not a general
         // failure.
         uint32_t v = 0;
         // Braced initialisers are evaluated from left to right, so *e is read after the call has
         // set it.
         return Outcome{r.ReadDword(p, L"s", v, e), *e, L""};
       },
       {false, WT, L""}},
      {"short string read as DWORD is still the wrong type",
       [](auto& k) { SetBytes(k, L"s", REG_SZ, L"a"); },
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         // The value takes only two bytes and fits a DWORD buffer, so the size raises no error and
         // only the type gives it away.
         uint32_t v = 0;
         return Outcome{r.ReadDword(p, L"s", v, e), *e, L""};
       },
       {false, WT, L""}},
      {"DWORD and QWORD round trip", nullptr,
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         uint32_t d = 0;
         uint64_t q = 0;
         // The chain stops at the first failure, so *e belongs to the last operation that ran. The
         // DWORD has its top bit set and the QWORD needs more than 32 bits, so a sign extension or
         // a truncation would change the printed numbers.
         const bool ok = r.WriteDword(p, L"d", 0xCAFEF00Du, e) && r.ReadDword(p, L"d", d, e) &&
                         r.WriteQword(p, L"q", 0x0123456789ABCDEFull, e) &&
                         r.ReadQword(p, L"q", q, e);
         return Outcome{ok, *e, std::to_wstring(d) + L"," + std::to_wstring(q)};
       },
       {true, S, L"3405705229,81985529216486895"}},
      {"DWORD read as QWORD", [](auto& k) { DWORD v = 7; k.SetRaw(L"", L"d", REG_DWORD, &v, 4); },
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         // Four stored bytes would fit into the eight of a QWORD, yet the read is refused: a DWORD
         // is not widened.
         uint64_t v = 0;
         return Outcome{r.ReadQword(p, L"d", v, e), *e, L""};
       },
       {false, WT, L""}},
      {"multi-string a,b",
       [](auto& k) { SetBytes(k, L"m", REG_MULTI_SZ, std::wstring(L"a\0b\0\0", 5)); }, readMulti,
       {true, S, L"[a][b]"}},
      {"multi-string stops at an empty string",
       [](auto& k) { SetBytes(k, L"m", REG_MULTI_SZ, std::wstring(L"a\0\0b\0\0", 6)); },
       readMulti, {true, S, L"[a]"}},
      {"zero-byte multi-string leaves the wide list alone",
       [](auto& k) { SetBytes(k, L"m", REG_MULTI_SZ, L""); }, readMulti, {true, S, L"[stale]"}},
      {"zero-byte multi-string empties the narrow list",
       [](auto& k) { SetBytes(k, L"m", REG_MULTI_SZ, L""); },
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         // The narrow overload differs from the wide one here: it clears the list where the wide
         // one keeps "stale". The outcome shows the item count, which would be 1 had the old entry
         // survived.
         std::vector<std::string> out{"stale"};
         const bool ok = r.ReadMultiString(Qn::Utf16ToUtf8(p), "m", out, e);
         return Outcome{ok, *e, std::to_wstring(out.size())};
       },
       {true, S, L"0"}},
      {"multi-string of another type", [](auto& k) { k.SetString(L"", L"m", L"x"); }, readMulti,
       {false, WT, L"[stale]"}},
      {"binary round trip and zero bytes", nullptr,
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         std::vector<uint8_t> data;
         // Starts with one byte, so a size of 0 afterwards shows that reading a zero-byte value
         // clears the vector.
         std::vector<uint8_t> empty{1};
         const bool ok = r.WriteBinary(p, L"b", {0, 1, 0xFF}, e) && r.ReadBinary(p, L"b", data, e) &&
                         r.WriteBinary(p, L"z", {}, e) && r.ReadBinary(p, L"z", empty, e);
         return Outcome{ok, *e, Hex(data) + L"/" + std::to_wstring(empty.size())};
       },
       {true, S, L"0001ff/0"}},
      {"binary of another type", [](auto& k) { k.SetString(L"", L"s", L"x"); },
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         std::vector<uint8_t> data;
         return Outcome{r.ReadBinary(p, L"s", data, e), *e, L""};
       },
       {false, WT, L""}},
      {"ReadValue and GetValueType report the type",
       [](auto& k) { DWORD v = 0x01020304; k.SetRaw(L"", L"d", REG_DWORD, &v, 4); },
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         std::vector<uint8_t> data;
         DWORD type = 0;
         // The bytes come back as stored, least significant first: 0x01020304 reads as 04 03 02
         // 01.
         const bool ok = r.ReadValue(p, L"d", data, type, e);
         // This call writes the same error variable, so the outcome carries its error and not that
         // of ReadValue, whose result is kept in ok.
         const DWORD viaGet = r.GetValueType(p, L"d", e);
         return Outcome{ok, *e, Hex(data) + L"/" + std::to_wstring(type) + L"/" +
                                    std::to_wstring(viaGet)};
       },
       {true, S, L"04030201/4/4"}},
      {"GetValueType of a missing value", nullptr,
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         const DWORD type = r.GetValueType(p, L"none", e);
         // A type of 0 is also REG_NONE, so the number alone does not prove that a value is
         // missing; the error does.
         return Outcome{type != 0, *e, std::to_wstring(type)};
       },
       {false, NF, L"0"}},
      {"delete value", [](auto& k) { k.SetString(L"", L"s", L"x"); },
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         const bool ok = r.DeleteValue(p, L"s", e);
         // The check uses a second object because the loop later compares the LastError of r with
         // err. Reading the deleted value through r would replace the result of DeleteValue.
         Win32Registry other;
         other.SetRootKey(HKEY_CURRENT_USER);
         std::wstring out;
         return Outcome{ok, *e, other.ReadString(p, L"s", out) ? L"still there" : L"gone"};
       },
       {true, S, L"gone"}},
      {"CreateKey with an empty name", nullptr,
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         return Outcome{r.CreateKey(p, L"", e), *e, L""};
       },
       {false, IA, L""}},
      {"DeleteKey with an empty name", nullptr,
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         return Outcome{r.DeleteKey(p, L"", e), *e, L""};
       },
       {false, IA, L""}},
      {"DeleteKey of a path without backslash", nullptr,
       [](Win32Registry& r, const std::wstring&, RegistryError* e) {
         // A path of one component has no parent key to open, so the call is refused, which also
         // keeps a top-level key such as Software out of its reach.
         return Outcome{r.DeleteKey(std::wstring(L"Software"), e), *e, L""};
       },
       {false, IA, L""}},
      {"DeleteKeyTree with an empty name", nullptr,
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         // An empty name joined to the parent would denote the parent itself, so the refusal keeps
         // a blank name from removing the parent's whole tree.
         return Outcome{r.DeleteKeyTree(p, L"", e), *e, L""};
       },
       {false, IA, L""}},
      {"sub-keys of a key without any", nullptr,
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         std::vector<std::wstring> names{L"stale"};
         // A key without sub-keys counts as success, and the old list entry is cleared.
         const uint32_t n = r.EnumerateSubKeys(p, names, e);
         return Outcome{n == 0, *e, Join(names)};
       },
       {true, S, L""}},
      {"sub-keys of a missing key leave the list alone", nullptr,
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         std::vector<std::string> names{"stale"};
         // The count is 0 for a missing key just as for a key without sub-keys, so ok is true in
         // both cases and only the error tells them apart.
         const uint32_t n = r.EnumerateSubKeys(Qn::Utf16ToUtf8(p + L"\\missing"), names, e);
         // at(0) throws if the list was emptied, which GoogleTest reports as a failure of the
         // test.
         return Outcome{n == 0, *e, Qn::Utf8ToUtf16(names.at(0))};
       },
       {true, NF, L"stale"}},
      {"sub-keys and value names are listed",
       [](auto& k) {
         // The values named "v" sit in the sub-keys and must not show up among the value names of
         // the key itself.
         k.SetString(L"one", L"v", L"x");
         k.SetString(L"two", L"v", L"x");
         k.SetString(L"", L"first", L"x");
         k.SetString(L"", L"second", L"x");
       },
       [](Win32Registry& r, const std::wstring& p, RegistryError* e) {
         std::vector<std::wstring> keys;
         std::vector<std::wstring> values;
         const uint32_t nk = r.EnumerateSubKeys(p, keys, e);
         const uint32_t nv = r.EnumerateValueNames(p, values, e);
         // The registry promises no order of enumeration, so both lists are sorted before they are
         // compared.
         std::sort(keys.begin(), keys.end());
         std::sort(values.begin(), values.end());
         return Outcome{nk == 2 && nv == 2, *e, Join(keys) + Join(values)};
       },
       {true, S, L"[one][two][first][second]"}},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same path and depends on finding the key empty: the listing case, for
    // instance, expects exactly two values although earlier cases wrote others.
    ScopedTestKey caseKey(HKEY_CURRENT_USER, key_.path() + L"\\case");
    if (c.setup) c.setup(caseKey);
    // No case expects this start value, so an operation that never writes err fails the
    // comparison.
    RegistryError err = static_cast<RegistryError>(99);
    const Outcome outcome = c.run(registry_, caseKey.path(), &err);
    EXPECT_EQ(outcome, c.expected);
    // Both ways of reporting must agree, so a case must make its last call on the registry it was
    // given with the err pointer.
    EXPECT_EQ(registry_.LastError(), err);
  }
}

TEST_F(RegistryTable, WritesNeverCreateKeys) {
  RegistryError err{};
  // Only the last path component is missing, so a write that created keys on demand would succeed
  // here.
  EXPECT_FALSE(registry_.WriteString(key_.path() + L"\\missing", L"v", std::wstring(L"x"), &err));
  EXPECT_EQ(err, RegistryError::kNotFound);
  EXPECT_FALSE(RawKeyExists(L"missing"));
}

TEST_F(RegistryTable, WriteStringStoresTheTerminatingNul) {
  ASSERT_TRUE(registry_.WriteString(key_.path(), L"s", std::wstring(L"ab")));
  DWORD type = 0;
  // UTF-16 with the low byte first: two characters and the terminator make six bytes.
  EXPECT_EQ(RawValue(L"s", &type), (std::vector<uint8_t>{'a', 0, 'b', 0, 0, 0}));
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
}

TEST_F(RegistryTable, MultiStringWriterFormats) {
  ASSERT_TRUE(registry_.WriteMultiString(key_.path(), L"empty", std::vector<std::wstring>{}));
  // An empty list is stored as two NUL units, four bytes. Terminators alone would give a single
  // unit, since there is no item to add the other.
  EXPECT_EQ(RawValue(L"empty"), (std::vector<uint8_t>{0, 0, 0, 0}));
  ASSERT_TRUE(registry_.WriteMultiString(key_.path(), L"ab", std::vector<std::wstring>{L"a", L"b"}));
  // Each item brings its own NUL and one more ends the list: 2 + 2 + 1 units, ten bytes.
  EXPECT_EQ(RawValue(L"ab"), (std::vector<uint8_t>{'a', 0, 0, 0, 'b', 0, 0, 0, 0, 0}));

  RegistryError err{};
  // An empty item would end the list for a reader: the table shows that a, "", b reads back as
  // just [a]. The writer refuses it instead of losing what follows.
  EXPECT_FALSE(registry_.WriteMultiString(key_.path(), L"bad",
                                          std::vector<std::wstring>{L"a", L"", L"b"}, &err));
  EXPECT_EQ(err, RegistryError::kInvalidArgument);
  EXPECT_EQ(RawValue(L"bad"), std::vector<uint8_t>{0xEE}) << "nothing may be written";
  // The key is opened before the list is looked at.
  EXPECT_FALSE(registry_.WriteMultiString(key_.path() + L"\\missing", L"bad",
                                          std::vector<std::wstring>{L""}, &err));
  EXPECT_EQ(err, RegistryError::kNotFound);
}

TEST_F(RegistryTable, CreateKeyPathCreatesMissingKeysAndDeleteKeyRefusesParents) {
  ASSERT_TRUE(registry_.CreateKeyPath(key_.path() + L"\\a\\b"));
  EXPECT_TRUE(RawKeyExists(L"a"));
  EXPECT_TRUE(RawKeyExists(L"a\\b"));

  const std::wstring top = UniqueName(L"VarnNoSuchTopKey");
  // Success for a single component is therefore no proof that the key exists, as the KeyExists
  // call after it shows.
  EXPECT_TRUE(registry_.CreateKeyPath(top));  // a single component is taken to exist
  EXPECT_FALSE(registry_.KeyExists(top));
  EXPECT_EQ(registry_.LastError(), RegistryError::kNotFound);

  EXPECT_TRUE(registry_.KeyExists(key_.path(), L"a"));
  // Keys have to go from the bottom up with DeleteKey: the parent is refused and its child stays
  // until it is deleted by itself.
  EXPECT_FALSE(registry_.DeleteKey(key_.path() + L"\\a"));  // still has a sub-key
  EXPECT_NE(registry_.LastError(), RegistryError::kSuccess);
  EXPECT_TRUE(RawKeyExists(L"a\\b"));
  EXPECT_TRUE(registry_.DeleteKey(key_.path() + L"\\a\\b"));
  EXPECT_FALSE(RawKeyExists(L"a\\b"));

  ASSERT_TRUE(registry_.CreateKeyPath(key_.path() + L"\\t\\u\\v"));
  // Removes a key with two levels below it, which DeleteKey would refuse.
  EXPECT_TRUE(registry_.DeleteKeyTree(key_.path(), L"t"));
  EXPECT_FALSE(RawKeyExists(L"t"));
}

TEST_F(RegistryTable, NarrowOverloadsConvertUtf8BothWays) {
  const std::string path = Qn::Utf16ToUtf8(key_.path());
  ASSERT_TRUE(registry_.CreateKey(path, "\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87"));  // ключ
  const std::string sub = path + "\\\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87";
  ASSERT_TRUE(registry_.WriteString(sub, "n\xC3\xA4me", std::string("v\xE2\x82\xAC")));
  std::wstring wide;
  // Reading back through the wide overload pins the actual characters. A purely narrow round trip
  // would also pass if both conversions were wrong in the same way.
  ASSERT_TRUE(registry_.ReadString(key_.path() + L"\\\u043A\u043B\u044E\u0447", L"n\u00E4me", wide));
  EXPECT_EQ(wide, L"v\u20AC");
  std::string narrow;
  ASSERT_TRUE(registry_.ReadString(sub, "n\xC3\xA4me", narrow));
  EXPECT_EQ(narrow, "v\xE2\x82\xAC");
  std::vector<std::string> names;
  EXPECT_EQ(registry_.EnumerateSubKeys(path, names), 1u);
  EXPECT_EQ(names, std::vector<std::string>{"\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87"});
}

// An override of a wide operation serves its narrow twin.
class CountingRegistry : public Win32Registry {
 public:
  using Win32Registry::ReadString;
  bool ReadString(const std::wstring& keyPath, const std::wstring& valueName,
                  std::wstring& value, RegistryError* err) override {
    ++wideReads;
    lastKey = keyPath;
    // The qualified name calls the base version directly. An unqualified call would dispatch back
    // to this override and recurse without end.
    return Win32Registry::ReadString(keyPath, valueName, value, err);
  }
  using Win32Registry::KeyExists;
  bool KeyExists(const std::wstring& keyPath, RegistryError* err) override {
    ++wideExists;
    return Win32Registry::KeyExists(keyPath, err);
  }
  using Win32Registry::CreateKey;
  bool CreateKey(const std::wstring& parentPath, const std::wstring& name,
                 RegistryError* err) override {
    ++wideCreates;
    return Win32Registry::CreateKey(parentPath, name, err);
  }
  int wideReads = 0;
  int wideExists = 0;
  int wideCreates = 0;
  // The path as the wide override received it, which shows whether a narrow path was converted
  // properly on the way.
  std::wstring lastKey;
};

TEST_F(RegistryTable, NarrowOverloadsCallTheWideOnesThroughTheVirtualTable) {
  key_.SetString(L"", L"s", L"x");
  CountingRegistry counting;
  counting.SetRootKey(HKEY_CURRENT_USER);
  // Calling through a base reference means that only virtual dispatch can reach the counters.
  Win32Registry& registry = counting;
  std::string narrow;
  std::wstring wide;
  EXPECT_TRUE(registry.ReadString(Qn::Utf16ToUtf8(key_.path()), "s", narrow));
  EXPECT_TRUE(registry.ReadString(Qn::Utf16ToUtf8(key_.path()), "s", wide));
  EXPECT_TRUE(registry.ReadString(key_.path(), L"s", narrow));
  // Narrow path with narrow output, narrow path with wide output and wide path with narrow output
  // each pass through the wide method exactly once.
  EXPECT_EQ(counting.wideReads, 3);
  EXPECT_EQ(counting.lastKey, key_.path());
  EXPECT_TRUE(registry.KeyExists(Qn::Utf16ToUtf8(key_.path())));
  EXPECT_FALSE(registry.KeyExists(key_.path(), L"missing"));
  EXPECT_FALSE(registry.KeyExists(std::string("Software"), std::string("VarnMissing")));
  // The two forms that take a parent and a name count as well, so they too end in the wide
  // overload with a single path.
  EXPECT_EQ(counting.wideExists, 3);
  EXPECT_TRUE(registry.CreateKey(Qn::Utf16ToUtf8(key_.path()), std::string("created")));
  EXPECT_EQ(counting.wideCreates, 1);
  EXPECT_TRUE(RawKeyExists(L"created"));
}

TEST(RegistryViews, AccessFlagsSelectThe32And64BitViews) {
  const std::wstring path = L"SOFTWARE\\VarnTests\\" + UniqueName(L"view");
  // Both keys have the same path, but 64-bit Windows redirects SOFTWARE per view, so they are
  // separate keys. Creating them needs write access to HKEY_LOCAL_MACHINE.
  ScopedTestKey in32(HKEY_LOCAL_MACHINE, path, KEY_WOW64_32KEY);
  ScopedTestKey in64(HKEY_LOCAL_MACHINE, path, KEY_WOW64_64KEY);
  in32.SetString(L"", L"which", L"32");
  in64.SetString(L"", L"which", L"64");

  Win32Registry registry;
  std::wstring value;
  // The flags apply to the operations that follow, so one object can switch views between calls.
  registry.SetAccessFlags(KEY_WOW64_32KEY);
  ASSERT_TRUE(registry.ReadString(path, L"which", value));
  EXPECT_EQ(value, L"32");
  registry.SetAccessFlags(KEY_WOW64_64KEY);
  ASSERT_TRUE(registry.ReadString(path, L"which", value));
  EXPECT_EQ(value, L"64");
  registry.SetAccessFlags(0);  // this 32-bit module's own view
  ASSERT_TRUE(registry.ReadString(path, L"which", value));
  EXPECT_EQ(value, L"32");

  // A value written through one view is invisible in the other.
  registry.SetAccessFlags(KEY_WOW64_64KEY);
  ASSERT_TRUE(registry.WriteDword(path, L"only64", 1));
  uint32_t number = 0;
  registry.SetAccessFlags(KEY_WOW64_32KEY);
  RegistryError err{};
  EXPECT_FALSE(registry.ReadDword(path, L"only64", number, &err));
  EXPECT_EQ(err, RegistryError::kNotFound);
}

TEST(RegistryStatus, MapsPlatformStatuses) {
  EXPECT_EQ(Win32Registry::MapStatus(0), RegistryError::kSuccess);
  EXPECT_EQ(Win32Registry::MapStatus(2), RegistryError::kNotFound);
  // Two platform statuses fold into kNotFound, so a caller cannot tell from the error which of
  // them occurred.
  EXPECT_EQ(Win32Registry::MapStatus(3), RegistryError::kNotFound);
  EXPECT_EQ(Win32Registry::MapStatus(5), RegistryError::kAccessDenied);
  EXPECT_EQ(Win32Registry::MapStatus(87), RegistryError::kInvalidArgument);
  EXPECT_EQ(Win32Registry::MapStatus(234), RegistryError::kFailed);
}

}  // namespace
