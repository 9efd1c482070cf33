// varnfuzz: a request fuzzer of the plug-in, through the real IPC path (see fuzz_run.h).
//
//   varnfuzz (--namespace NS | --start-host) [--count N] [--seconds S] [--seed X]
//            [--progress N] [--reset-every N] [--replay INDEX] [--only ID]
//            [--handle-slack N] [--memory-slack-mb N]
//   varnfuzz --plan N [--seed X]
//
// --namespace: a host with the plug-in already runs in NS; its storage is replaced by
// the fuzzer's own. --start-host: dockel_host.exe beside varnfuzz.exe is started, in a
// folder of the run's own, in a namespace of the fuzzer's own (both removed afterwards,
// with the namespace's storage and log folders); the host must end by itself once the
// fuzzer's last session has gone. --plan prints the digest of the first N requests of
// the seed without sending anything.
//
// Exit codes: 0 no finding; 1 usage; 2 set-up failed (no plug-in, no session, no
// storage); 3 findings.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <string>
#include <vector>

#include "base/units.h"
#include "platform/encoding.h"
#include "platform/known_folder.h"
#include "tests/support/plugin_host.h"
#include "tests/support/test_paths.h"
#include "tests/support/unique_name.h"
#include "tools/varnfuzz/fuzz_run.h"
#include "tools/varnfuzz/fuzz_run_setup.h"
#include "varn_version.h"

namespace {

constexpr DWORD kHostStopMs = 30000;
constexpr size_t kPlanTargets = 3;
constexpr size_t kTokenBytes = 32;

void PrintUsage() {
  std::fputs(
      "usage: varnfuzz (--namespace NS | --start-host) [--count N] [--seconds S] [--seed X]\n"
      "                [--progress N] [--reset-every N] [--replay INDEX] [--only ID]\n"
      "                [--handle-slack N] [--memory-slack-mb N]\n"
      "       varnfuzz --plan N [--seed X]\n"
      "       varnfuzz --version\n"
      "Sends generated and mutated requests to the plug-in of namespace NS (whose storage\n"
      "it replaces) or of a host it starts itself, and checks every answer, the storage\n"
      "and the host's handle count and private bytes. Exit 0: no finding; 1: usage;\n"
      "2: set-up failed; 3: findings.\n",
      stdout);
}

bool ParseNumber(const std::wstring& text, uint64_t& value) {
  if (text.empty() || text.size() > 19) return false;
  value = 0;
  for (wchar_t c : text) {
    if (c < L'0' || c > L'9') return false;
    value = value * 10 + static_cast<uint64_t>(c - L'0');
  }
  return true;
}

int Plan(uint64_t seed, uint64_t count) {
  FuzzTargets targets;
  for (size_t i = 0; i < kPlanTargets; ++i) {
    targets.sessionIds.push_back(TargetSessionId(i));
    targets.tokens.emplace_back(std::vector<uint8_t>(kTokenBytes, 0));
  }
  targets.knownPassword = KnownPassword(seed);
  targets.scratchFolder = "C:\\varnfuzz";
  const RequestGenerator generator(seed, std::move(targets));
  uint64_t digest = 0;
  std::map<std::string_view, uint64_t> shapes;
  for (uint64_t index = 0; index < count; ++index) {
    const FuzzRequest request = generator.Generate(index);
    digest = RequestDigest(digest, request);
    ++shapes[ShapeName(request.shape)];
  }
  std::printf("varnfuzz: plan seed %llu requests %llu digest %016llx\n",
              static_cast<unsigned long long>(seed), static_cast<unsigned long long>(count),
              static_cast<unsigned long long>(digest));
  for (const auto& [shape, n] : shapes) {
    std::printf("varnfuzz: %s %llu\n", std::string(shape).c_str(),
                static_cast<unsigned long long>(n));
  }
  return 0;
}

// The fuzzer's own host: started, fuzzed, expected to end by itself, cleaned up.
int RunWithOwnHost(FuzzOptions options) {
  // The host runs in a folder of the run's own: whatever a request makes it write
  // relative to its current folder lands there and goes with it.
  const std::wstring hostFolder = MakeScratchFolder();
  if (hostFolder.empty() || !SetCurrentDirectoryW(hostFolder.c_str())) {
    std::puts("varnfuzz: cannot make the host's folder");
    return static_cast<int>(FuzzExit::kSetupFailed);
  }
  TestSupport::PluginHost host(UniqueName(L"Varnfuzz"));
  if (!host.Start()) {
    std::puts("varnfuzz: the host did not start");
    return static_cast<int>(FuzzExit::kSetupFailed);
  }
  options.namespaceName = host.Namespace();
  FuzzExit exit = FuzzRun(options).Run();
  const int hostExit = host.WaitExit(kHostStopMs);
  if (hostExit == -1) {
    std::puts("varnfuzz: finding: the host did not end by itself after the last session");
    host.Stop(kHostStopMs);
    if (exit == FuzzExit::kClean) exit = FuzzExit::kFindings;
  } else {
    std::printf("varnfuzz: the host ended by itself, exit code %d\n", hostExit);
    if (hostExit != 0 && exit == FuzzExit::kClean) exit = FuzzExit::kFindings;
  }
  // The namespace's storage folder and its log; after a finding the log stays, since it
  // is what tells why.
  RemoveTree(Qn::GetKnownFolder(Qn::KnownFolder::LocalAppData) + L"\\Quillon\\RB\\" +
             host.Namespace());
  const std::wstring logFolder =
      Qn::GetKnownFolder(Qn::KnownFolder::CommonAppData) + L"\\Quillon\\RB\\" + host.Namespace();
  if (exit == FuzzExit::kFindings) {
    std::printf("varnfuzz: the plug-in's log is kept in %ls\n", logFolder.c_str());
  } else {
    RemoveTree(logFolder);
  }
  SetCurrentDirectoryW(ExeDirectory().c_str());  // the folder can go only when no longer current
  RemoveTree(hostFolder);
  return static_cast<int>(exit);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  try {
    FuzzOptions options;
    bool startHost = false;
    bool haveNamespace = false;
    uint64_t plan = 0;
    for (int i = 1; i < argc; ++i) {
      const std::wstring arg = argv[i];
      const bool hasValue = i + 1 < argc;
      uint64_t value = 0;
      if (arg == L"--help") {
        PrintUsage();
        return 0;
      } else if (arg == L"--version") {
        std::fputs("varnfuzz " VARN_VERSION_TEXT "\n", stdout);
        return 0;
      } else if (arg == L"--start-host") {
        startHost = true;
      } else if (arg == L"--namespace" && hasValue && argv[i + 1][0] != L'\0') {
        options.namespaceName = argv[++i];
        haveNamespace = true;
      } else if (hasValue && ParseNumber(argv[i + 1], value)) {
        ++i;
        if (arg == L"--count") {
          options.count = value;
        } else if (arg == L"--seconds") {
          options.seconds = value;
        } else if (arg == L"--seed") {
          options.seed = value;
        } else if (arg == L"--progress") {
          options.progressEvery = value;
        } else if (arg == L"--reset-every") {
          options.resetEvery = value;
        } else if (arg == L"--replay") {
          options.replay = value;
        } else if (arg == L"--only" && value != 0 && value <= UINT32_MAX) {
          options.onlyId = static_cast<uint32_t>(value);
        } else if (arg == L"--handle-slack" && value <= UINT32_MAX) {
          options.handleSlack = static_cast<uint32_t>(value);
        } else if (arg == L"--memory-slack-mb") {
          options.memorySlackBytes = value * kBytesPerMiB;
        } else if (arg == L"--plan" && value != 0) {
          plan = value;
        } else {
          PrintUsage();
          return static_cast<int>(FuzzExit::kUsage);
        }
      } else {
        PrintUsage();
        return static_cast<int>(FuzzExit::kUsage);
      }
    }
    if (plan != 0) return Plan(options.seed, plan);
    if (startHost == haveNamespace) {
      PrintUsage();
      return static_cast<int>(FuzzExit::kUsage);
    }
    if (startHost) return RunWithOwnHost(options);
    return static_cast<int>(FuzzRun(options).Run());
  } catch (...) {
    std::puts("varnfuzz: internal error");
    return static_cast<int>(FuzzExit::kSetupFailed);
  }
}
