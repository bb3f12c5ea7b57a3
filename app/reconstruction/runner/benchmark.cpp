#include "app/reconstruction/runner/benchmark.h"

#include <algorithm>

namespace ot {

std::string reconstructionBenchmarkUsage() {
  return "Usage: orvale-tamrik --benchmark-reconstruction [options]\n"
         "Runs the reconstruction pipeline without a window and writes events.jsonl and\n"
         "benchmark-run.json into the run-output folder.\n"
         "  -h, --help    Show this text.\n";
}

void runReconstructionBenchmark(const std::vector<std::string>& arguments, std::ostream& out) {
  if (std::ranges::any_of(arguments, [](const std::string& a) { return a == "--help" || a == "-h"; })) {
    out << reconstructionBenchmarkUsage();
    out.flush();
    return;
  }
  // The reconstruction runner is not part of this build yet: say so rather than pretend to run.
  throw ReconstructionBenchmarkError("The reconstruction benchmark is not available in this build yet.");
}

}  // namespace ot
