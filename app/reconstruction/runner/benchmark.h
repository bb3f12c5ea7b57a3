#pragma once
// The headless reconstruction benchmark ("orvale-tamrik --benchmark-reconstruction ..."). Runs on
// a worker thread; the caller turns its outcome into the process's exit status.

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace ot {

// Every failure of the benchmark; what() is the text printed after the failure prefix.
class ReconstructionBenchmarkError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The usage text printed for "--help" or "-h".
std::string reconstructionBenchmarkUsage();

// `arguments` is the whole process argument list. With "--help" or "-h" prints the usage to
// `out` and returns; otherwise runs the benchmark, throwing ReconstructionBenchmarkError.
void runReconstructionBenchmark(const std::vector<std::string>& arguments, std::ostream& out);

}  // namespace ot
