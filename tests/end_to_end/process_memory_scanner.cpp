#include "tests/end_to_end/process_memory_scanner.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace TestSupport {
namespace {

constexpr size_t kContextBytes = 24;

bool Readable(const MEMORY_BASIC_INFORMATION& region) {
  if (region.State != MEM_COMMIT) return false;
  if ((region.Protect & (PAGE_GUARD | PAGE_NOACCESS)) != 0) return false;
  return (region.Protect & (PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY)) != 0;
}

std::string Widen(const std::string& text) {
  std::string wide;
  for (char c : text) {
    wide.push_back(c);
    wide.push_back('\0');
  }
  return wide;
}

std::string Printable(std::string_view bytes) {
  std::string out;
  for (char c : bytes) out.push_back(c >= 0x20 && c < 0x7f ? c : '.');
  return out;
}

}  // namespace

std::vector<ProcessMemoryScanner::Hit> ProcessMemoryScanner::Find(
    const std::vector<std::string>& texts, uint64_t* bytesRead) const {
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
    needles.push_back({text, text, false});
    needles.push_back({text, Widen(text), true});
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
      if (ReadProcessMemory(process_, region.BaseAddress, buffer.data(), buffer.size(), &read) ||
          read != 0) {
        buffer.resize(read);
        total += read;
        for (const Needle& entry : needles) {
          const std::string& needle = entry.bytes;
          for (size_t at = buffer.find(needle); at != std::string::npos;
               at = buffer.find(needle, at + 1)) {
            Hit hit;
            hit.text = entry.text;
            hit.wide = entry.wide;
            hit.address = base + at;
            hit.allocationBase = reinterpret_cast<uintptr_t>(region.AllocationBase);
            hit.type = region.Type;
            hit.protect = region.Protect;
            const size_t from = at > kContextBytes ? at - kContextBytes : 0;
            hit.context = Printable(std::string_view(buffer).substr(
                from, std::min(buffer.size() - from, needle.size() + 2 * kContextBytes)));
            hits.push_back(std::move(hit));
          }
        }
      }
    }
    if (next <= address) break;  // the end of the address space
    address = next;
  }
  if (bytesRead != nullptr) *bytesRead = total;
  return hits;
}

std::string ProcessMemoryScanner::Describe(const std::vector<Hit>& hits) {
  std::string out;
  for (const Hit& hit : hits) {
    char line[160];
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
