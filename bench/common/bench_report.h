// BenchReport: what every benchmark of bench/ shares, so that scripts/bench.sh can put
// all their figures into one table.
//
// A figure is one row: its value, its baseline measured in the same run, the ratio of
// the two, the target for that ratio and whether it holds. PrintRow writes the row as
// one Markdown table line ("| ... |") on standard output and nothing else starts with
// "|"; everything else a benchmark has to say goes to standard error. The helpers for
// samples never change their input's meaning: they sort a copy.
#pragma once

#include <string>
#include <vector>

namespace Bench {

enum class Goal { kAtLeast, kAtMost, kNone };

struct Target {
  Goal goal = Goal::kNone;
  double ratio = 0;
};

constexpr Target AtLeast(double ratio) { return {Goal::kAtLeast, ratio}; }
constexpr Target AtMost(double ratio) { return {Goal::kAtMost, ratio}; }
constexpr Target NoTarget() { return {}; }

// True when `ratio` meets `target` (always for NoTarget).
bool Holds(double ratio, Target target);

// One table row; `value` and `baseline` are already formatted with their units.
void PrintRow(const std::string& figure, const std::string& value, const std::string& baseline,
              double ratio, Target target);
// A row for a figure that could not be measured; it never holds.
void PrintFailedRow(const std::string& figure, Target target);

// printf into a std::string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The high-resolution clock in seconds; comparable across processes of this machine.
double Seconds();

// The value below which `fraction` (0..1) of the samples lie (nearest rank); 0 when
// there are none. Median(s) is Percentile(s, 0.5).
double Percentile(std::vector<double> samples, double fraction);
double Median(std::vector<double> samples);

}  // namespace Bench
