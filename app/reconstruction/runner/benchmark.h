#pragma once
// The headless reconstruction benchmark ("orvale-tamrik --benchmark-reconstruction ..."): parses
// the command line, creates a fresh project in the run-output folder, runs the reconstruction
// with every event appended to "events.jsonl", and writes "benchmark-run.json" after success and
// after failure. Runs on a worker thread; the caller turns its outcome into the exit status.

#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "app/projects/project.h"
#include "app/reconstruction/records/benchmark_records.h"
#include "app/reconstruction/records/candidates.h"
#include "app/reconstruction/records/events.h"

namespace ot {

// The run itself: the reconstruction pipeline's one entry, handed in by whoever owns it.
using BenchmarkReconstructionRun = std::function<ReconstructionResult(
    const OrvaleProject&, const ReconstructionRunOptions&, ReconstructionMatchingMode, const ReconstructionEventHandler&)>;

// The 23 lines printed for "--help" or "-h", with a final line feed.
std::string reconstructionBenchmarkUsage();

// `arguments` is the whole process argument list. With "--help" or "-h" anywhere prints the
// usage to `out` and returns; otherwise runs the benchmark and prints its completion line.
// Throws ReconstructionBenchmarkError, ReconstructionRunnerError or the run's own errors.
void runReconstructionBenchmark(const std::vector<std::string>& arguments, std::ostream& out,
                                const BenchmarkReconstructionRun& run);

// Throws ReconstructionBenchmarkError.
ReconstructionBenchmarkConfiguration parseBenchmarkArguments(const std::vector<std::string>& arguments);
// A leading "~" is the home folder; a relative path is taken from the current folder.
std::filesystem::path benchmarkPathURL(const std::string& path);
OrvaleProject createBenchmarkProject(const ReconstructionBenchmarkConfiguration& configuration, Timestamp startedAt);

// "events.jsonl": one compact JSON line per event, appended and closed each time, one write at a
// time; an event that cannot be written is dropped.
class ReconstructionBenchmarkEventWriter {
 public:
  // Creates the folder (throws its error) and an empty file.
  explicit ReconstructionBenchmarkEventWriter(std::filesystem::path file);
  void write(const ReconstructionEvent& event) noexcept;

 private:
  std::filesystem::path file_;
  std::mutex lock_;
};

}  // namespace ot
