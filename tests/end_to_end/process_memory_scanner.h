// ProcessMemoryScanner: looks for texts in the whole memory of another process, as
// someone who can read that process's memory would: every committed, readable region
// that VirtualQueryEx reports, read with ReadProcessMemory, searched for each text in
// its single-byte (ASCII / UTF-8) form and in UTF-16LE. The process is not stopped; a
// region that goes away between the query and the read is skipped.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TestSupport {

class ProcessMemoryScanner {
 public:
  struct Hit {
    std::string text;     // the text looked for
    bool wide = false;    // found in its UTF-16LE form
    uintptr_t address = 0;
    uintptr_t allocationBase = 0;
    DWORD type = 0;       // MEM_IMAGE, MEM_MAPPED or MEM_PRIVATE
    DWORD protect = 0;
    std::string context;  // the bytes around the hit, printable ASCII or '.'
  };

  // `process` needs PROCESS_QUERY_INFORMATION and PROCESS_VM_READ.
  explicit ProcessMemoryScanner(HANDLE process) : process_(process) {}

  // Every place where one of `texts` (each of two characters or more) occurs, or, with `fragment` not 0,
  // any run of `fragment` consecutive characters of one (a text shorter than that counts
  // whole): a copy of part of a secret, such as the 16 bytes of a register save, is a
  // copy too. `bytesRead` counts what was searched.
  std::vector<Hit> Find(const std::vector<std::string>& texts, size_t fragment = 0,
                        uint64_t* bytesRead = nullptr) const;

  // One line per hit, for a failure message.
  static std::string Describe(const std::vector<Hit>& hits);

 private:
  HANDLE process_;
};

}  // namespace TestSupport
