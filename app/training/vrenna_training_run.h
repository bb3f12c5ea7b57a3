#pragma once
// One training run through the engine: the options record, the per-run environment policies
// around the blocking call, the events handed on in order, and the outcome (the newest export
// or a VrennaTrainingRunnerError).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/training/vrenna_runtime_configuration.h"
#include "app/training/vrenna_training_control.h"
#include "app/training/vrenna_training_events.h"
#include "app/training/vrenna_training_options.h"
#include "engine/include/orvale_vrenna.h"

namespace ot {

// Called for every event of a run, in the engine's order, on one thread of the run; the run
// returns only after the last call has returned.
using VrennaTrainingEventHandler = std::function<void(const VrennaTrainingEvent&)>;

struct VrennaSplatContinuityFailure {
  std::int64_t peakSplatCount = 0;
  std::int64_t currentSplatCount = 0;
  bool operator==(const VrennaSplatContinuityFailure&) const = default;
};

// Trips once per run, on the third consecutive sample at or below a tenth of a peak of at least
// 100,000 splats.
class VrennaSplatContinuityMonitor {
 public:
  std::optional<VrennaSplatContinuityFailure> record(std::int64_t splatCount);
  std::optional<VrennaSplatContinuityFailure> storedFailure() const;

 private:
  mutable std::mutex lock_;
  std::int64_t peakSplatCount_ = 0;
  std::int64_t consecutiveCollapsedSamples_ = 0;
  std::optional<VrennaSplatContinuityFailure> storedFailure_;
};

// Bytes 0 to 67 as the run writes them; the rest of the record is zero.
orvale_vrenna_options makeEngineOptions(const VrennaTrainingOptions& options, std::int64_t startStep,
                                        orvale_vrenna_training_control* control, const char* exportPath);

// Blocks for the whole engine call. Throws VrennaTrainingRunnerError; the environment is given
// back on every outcome.
std::optional<std::filesystem::path> runTrainBlocking(
    const std::filesystem::path& datasetURL, const std::filesystem::path& exportsURL, std::int64_t startStep,
    const std::shared_ptr<VrennaTrainingControl>& control, const VrennaTrainingOptions& options,
    const VrennaTrainingEventHandler& onEvent,
    const VrennaRuntimeConfiguration::Host& host = VrennaRuntimeConfiguration::systemHost());

}  // namespace ot
