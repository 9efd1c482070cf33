/*
 * Searches another process's memory for copies of texts. Find cuts the texts into byte patterns,
 * narrow and widened, and indexes them by length; it then reads one readable region after another
 * into a buffer and checks the positions in it against that index. Last it sorts the raw hits and
 * folds those that lie close together into one per copy. Describe turns such a list into text and
 * needs no scanner object.
 */
#include "tests/end_to_end/process_memory_scanner.h"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <map>
#include <tuple>
#include <unordered_map>

namespace TestSupport {
namespace {

constexpr size_t kContextBytes = 48;

// PAGE_GUARD is a modifier set on top of a readable protection such as PAGE_READWRITE, so it is
// ruled out before the base protections are tested. Free and merely reserved regions have no bytes
// to read.
bool Readable(const MEMORY_BASIC_INFORMATION& region) {
  if (region.State != MEM_COMMIT) return false;
  if ((region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
  return (region.Protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

// Gives the UTF-16LE form of ASCII text by putting a zero byte after each byte: "ab" becomes 61 00
// 62 00.
std::string Widen(const std::string& text) {
  std::string wide;
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return wide;
}

// Printable ASCII as it is, other bytes as \xNN.
std::string Printable(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    // The backslash is escaped too, as \x5c, so that one found in memory is not taken for the
    // start of an escape.
    if (byte >= 0x20 && byte < 0x7f && byte != '\\') {
      out.push_back(c);
    } else {
      out += "\\x";
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0f]);
    }
  }
  return out;
}

}  // namespace

std::vector<ProcessMemoryScanner::Hit> ProcessMemoryScanner::Find(
    const std::vector<std::string>& texts, size_t fragment, uint64_t* bytesRead) const {
  std::vector<Hit> hits;
  uint64_t total = 0;
  struct Needle {
    std::string text;
    std::string bytes;
    bool wide;
  };
  std::vector<Needle> needles;
  for (const std::string& text : texts) {
    if (text.empty()) continue;
    // With `fragment` 16 a text of 20 characters gives 5 overlapping parts, so 10 needles; with 0,
    // or a text no longer than `fragment`, the whole text is the one part.
    const size_t size = fragment != 0 && fragment < text.size() ? fragment : text.size();
    for (size_t at = 0; at + size <= text.size(); ++at) {
      const std::string part = text.substr(at, size);
      needles.push_back({text, part, false});
      needles.push_back({text, Widen(part), true});
    }
  }
  // The keys are views into the needles' bytes and the values point at the needles, so `needles`
  // must not change from here on. Two texts can share a part, hence a list per key.
  std::map<size_t, std::unordered_map<std::string_view, std::vector<const Needle*>>> index;
  std::vector<bool> starts(1 << 16, false);
  for (const Needle& needle : needles) {
    if (needle.bytes.size() < 2) continue;  // texts of one character are not looked for
    index[needle.bytes.size()][needle.bytes].push_back(&needle);
    starts[static_cast<unsigned char>(needle.bytes[0]) << 8 |
           static_cast<unsigned char>(needle.bytes[1])] = true;
  }
  std::string buffer;
  uintptr_t address = 0;
  MEMORY_BASIC_INFORMATION region{};
  while (VirtualQueryEx(process_, reinterpret_cast<void*>(address), &region, sizeof(region)) ==
         sizeof(region)) {
    const uintptr_t base = reinterpret_cast<uintptr_t>(region.BaseAddress);
    const uintptr_t next = base + region.RegionSize;
    if (Readable(region)) {
      buffer.resize(region.RegionSize);
      SIZE_T read = 0;
      // A read that stops partway returns failure but still delivers its first bytes, and those
      // are searched.
      if (ReadProcessMemory(process_, region.BaseAddress, buffer.data(), buffer.size(), &read) ||
          read != 0) {
        buffer.resize(read);
        total += read;
        // One pass over the region per needle length: a table of the needles' first two
        // bytes rules out almost every position before a look-up.
        for (const auto& [length, byLength] : index) {
          for (size_t at = 0; at + length <= buffer.size(); ++at) {
            const auto first = static_cast<unsigned char>(buffer[at]);
            // In range because needles of fewer than two bytes are kept out of the index.
            const auto second = static_cast<unsigned char>(buffer[at + 1]);
            if (!starts[first << 8 | second]) continue;
            const auto found = byLength.find(std::string_view(buffer).substr(at, length));
            if (found == byLength.end()) continue;
            for (const Needle* entry : found->second) {
              Hit hit;
              hit.text = entry->text;
              hit.wide = entry->wide;
              hit.address = base + at;
              hit.allocationBase = reinterpret_cast<uintptr_t>(region.AllocationBase);
              hit.type = region.Type;
              hit.protect = region.Protect;
              const size_t from = at > kContextBytes ? at - kContextBytes : 0;
              hit.context = Printable(std::string_view(buffer).substr(
                  from, std::min(buffer.size() - from, length + 2 * kContextBytes)));
              hits.push_back(std::move(hit));
            }
          }
        }
      }
    }
    if (next <= address) break;  // the end of the address space
    address = next;
  }
  if (bytesRead != nullptr) *bytesRead = total;
  // The fragments of one copy overlap: report each copy once, at its lowest address.
  std::sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) {
    return std::tie(a.text, a.wide, a.address) < std::tie(b.text, b.wide, b.address);
  });
  std::vector<Hit> copies;
  for (Hit& hit : hits) {
    // The distance is taken from the copy kept, not from the hit dropped last, and twice the
    // text's size covers the widened form: for a 20-character text and fragments of 16, wide hits
    // at offsets 0, 2, 4, 6 and 8 all lie within 40 bytes of the first.
    if (!copies.empty() && copies.back().text == hit.text && copies.back().wide == hit.wide &&
        hit.address <= copies.back().address + 2 * hit.text.size()) {
      continue;
    }
    copies.push_back(std::move(hit));
  }
  return copies;
}

std::string ProcessMemoryScanner::Describe(const std::vector<Hit>& hits) {
  std::string out;
  for (const Hit& hit : hits) {
    char line[256];
    std::snprintf(line, sizeof(line), "  %s%s at 0x%08lx (allocation 0x%08lx, %s, protect 0x%lx): ",
                  hit.text.c_str(), hit.wide ? " (UTF-16)" : "",
                  static_cast<unsigned long>(hit.address),
                  static_cast<unsigned long>(hit.allocationBase),
                  hit.type == MEM_IMAGE ? "image" : hit.type == MEM_MAPPED ? "mapped" : "private",
                  static_cast<unsigned long>(hit.protect));
    out += line;
    out += hit.context;
    out += '\n';
  }
  return out;
}

}  // namespace TestSupport
