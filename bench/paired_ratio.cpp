// The arithmetic of scripts/bench's side-by-side measurements. Reads pairs "OURS BASELINE", one per
// line, measured interleaved (ours, baseline, ours, baseline...), and prints
//   OURS_MEDIAN BASELINE_MEDIAN RATIO PAIRS
// where RATIO is the median of the per-pair ratios ours/baseline: a machine that slows down for a
// while slows both halves of the pairs taken meanwhile, so their ratios stay true where a ratio of
// the two medians would not. The medians are divided by --divide N (1 unless given), the ratio
// never is. Pairs with a baseline of 0 give no ratio. Exit code 1 when no pair gave one.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  double divide = 1;
  if (argc == 3 && std::strcmp(argv[1], "--divide") == 0) {
    divide = std::strtod(argv[2], nullptr);
  } else if (argc != 1) {
    std::cerr << "usage: paired_ratio [--divide N] < pairs\n";
    return 2;
  }
  if (!(divide > 0)) {
    std::cerr << "paired_ratio: --divide needs a positive number\n";
    return 2;
  }
  std::vector<double> ours, baseline, ratios;
  std::string line;
  while (std::getline(std::cin, line)) {
    std::istringstream fields(line);
    double a = 0, b = 0;
    if (!(fields >> a >> b)) continue;  // a run that failed leaves its line out
    ours.push_back(a);
    baseline.push_back(b);
    if (b > 0) ratios.push_back(a / b);
  }
  if (ratios.empty()) {
    std::cerr << "paired_ratio: no pair with a baseline above 0\n";
    return 1;
  }
  std::printf("%.2f %.2f %.2f %zu\n", Median(ours) / divide, Median(baseline) / divide,
              Median(ratios), ratios.size());
  return 0;
}
