// Sessions (1, 100, 10,000): entered with AddSession, as a validated 980 would enter
// them. Driving 980 over IPC would need a 989 round trip to a channel of the benchmark
// for every one of 10,000 sessions (about 1 ms each, with the validation's retry pauses
// on any hiccup) and would measure the transport, not the table. The request is 1245
// (IsLocked): session look-up and the storage lock, no vault call, no log line.
#include "bench/plugin/plugin_scaling_scenarios.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bench/common/bench_report.h"
#include "bench/plugin/plugin_bench_support.h"

using namespace Qn::Varn;

namespace PluginBench {
namespace {

std::string RandomHex(uint32_t& state, int digits) {
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < digits; ++i) {
    state = state * 1664525u + 1013904223u;
    text += kHex[(state >> 28) & 0xF];
  }
  return text;
}

}  // namespace

void SessionScaling() {
  const std::vector<int> sizes = {1, 100, 10000};
  std::vector<std::unique_ptr<BenchPlugin>> plugins;
  std::vector<std::vector<std::string>> ids(sizes.size());
  uint32_t state = 1;
  for (size_t index = 0; index < sizes.size(); ++index) {
    plugins.push_back(std::make_unique<BenchPlugin>());
    // Session ids as clients make them: 32 random hexadecimal digits.
    for (int i = 0; i < sizes[index]; ++i) {
      ids[index].push_back(RandomHex(state, 32));
      plugins[index]->EnterSession(ids[index].back());
    }
  }
  // The bodies are made before timing: one per session asked, cycling over at most 100.
  std::vector<std::vector<nlohmann::json>> bodies(sizes.size());
  for (size_t index = 0; index < sizes.size(); ++index) {
    const size_t step = std::max<size_t>(1, ids[index].size() / 100);
    for (size_t i = 0; i < ids[index].size(); i += step) bodies[index].push_back({{"1", ids[index][i]}});
  }
  const auto times = RunRounds(sizes.size(), [&](size_t index) {
    std::string response;
    return TimePerCall([&](int call) {
      const auto& body = bodies[index][static_cast<size_t>(call) % bodies[index].size()];
      (void)plugins[index]->Dispatch(QnVarnApiError_Success, Ipc::RequestId::kIsLocked,
                                     L"BenchClient", body, response);
    });
  });
  PrintScalingRows("request 1245 on a session table", sizes, "sessions", times, Bench::AtMost(1.2));
}

}  // namespace PluginBench
