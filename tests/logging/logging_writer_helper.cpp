// Helper process of the multi-process logging test.
//
// logging_writer_helper <namespace> <product> <component> <writer id> <lines> <start event>
// Opens the log, waits (at most 10 s) for the named start event so that all writers
// begin together, writes <lines> numbered level-4 lines and exits without closing the
// log, so that the logger's own destruction writes the auto-closed line.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "logging/qn_orb_log.h"

using QnOrbLogging::Level;
using QnOrbLogging::LevelNumber;

namespace {

struct Writer {
  static void Run(int id, int lines) {
    const std::string padding(60, 'x');
    for (int i = 0; i < lines; ++i) QN_ORB_LOG(Level::kInfo, L"writer %d line %d %hs", id, i, padding.c_str());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) return 2;
  QnOrbLogging::OpenLog(argv[1], argv[2], argv[3], LevelNumber(Level::kInfo), 0);
  HANDLE start = OpenEventA(SYNCHRONIZE, FALSE, argv[6]);
  if (start != nullptr) {
    WaitForSingleObject(start, 10000);
    CloseHandle(start);
  }
  Writer::Run(std::atoi(argv[4]), std::atoi(argv[5]));
  return 0;
}
