/*
 * Turns benchmark figures into Markdown table rows and works out the sample statistics behind
 * them. Both row printers take the target column from TargetText, and PrintRow takes its verdict
 * from Holds. No state is kept between calls.
 */
#include "bench/common/bench_report.h"

#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>

namespace Bench {

namespace {

std::string TargetText(Target target) {
  switch (target.goal) {
    case Goal::kAtLeast:
      return Format("≥ %.2f", target.ratio);
    case Goal::kAtMost:
      return Format("≤ %.2f", target.ratio);
    case Goal::kNone:
      break;
  }
  return "none";
}

}  // namespace

bool Holds(double ratio, Target target) {
  switch (target.goal) {
    case Goal::kAtLeast:
      return ratio >= target.ratio;
    case Goal::kAtMost:
      return ratio <= target.ratio;
    case Goal::kNone:
      break;
  }
  return true;
}

void PrintRow(const std::string& figure, const std::string& value, const std::string& baseline,
              double ratio, Target target) {
  // Without a target the verdict is a dash, although Holds would return true. With one, a NaN
  // ratio fails either comparison and prints as a miss.
  const char* verdict = target.goal == Goal::kNone ? "—" : Holds(ratio, target) ? "yes" : "**no**";
  std::printf("| %s | %s | %s | %.2f | %s | %s |\n", figure.c_str(), value.c_str(),
              baseline.c_str(), ratio, TargetText(target).c_str(), verdict);
  std::fflush(stdout);
}

void PrintFailedRow(const std::string& figure, Target target) {
  std::printf("| %s | failed | — | — | %s | **no** |\n", figure.c_str(), TargetText(target).c_str());
  std::fflush(stdout);
}

std::string Format(const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (length < 0) return {};
  // vsnprintf returns the length the whole text needs, so 600 characters are cut to the 511 that
  // fit.
  return std::string(buffer, static_cast<size_t>(std::min<int>(length, sizeof buffer - 1)));
}

double Seconds() {
  LARGE_INTEGER frequency, now;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&now);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

double Percentile(std::vector<double> samples, double fraction) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // Ten samples at 0.99 give 9.9, rounded up to rank 10, index 9.
  const double rank = std::ceil(fraction * static_cast<double>(samples.size()));
  // Fraction 0 gives rank 0, where subtracting 1 would wrap the unsigned index.
  const size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return samples[std::min(index, samples.size() - 1)];
}

// An even count yields the lower middle sample, not an average: 1, 2, 3, 4 gives 2.
double Median(std::vector<double> samples) { return Percentile(std::move(samples), 0.5); }

}  // namespace Bench
