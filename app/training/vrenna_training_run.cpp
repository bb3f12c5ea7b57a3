/*
 * Runs one blocking training call in the engine's library and turns its outcome into the newest
 * export's path or an exception. runTrainBlocking looks up the engine's entry point, applies the
 * environment policies, and passes a zero-filled options record together with a callback and a box
 * of shared state. During the call the callback decodes each record, notes a failed memory
 * preflight, lets the continuity monitor cancel a collapsing run, and queues the event for a
 * separate consumer thread. After the call the environment is restored and the queue drained
 * before the stored failures and the result code are judged.
 */
#include "app/training/vrenna_training_run.h"

#include <dlfcn.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "app/training/vrenna_training_exports.h"

namespace ot {

namespace {

constexpr std::int64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();

// Fits a signed 64-bit setting into an unsigned 32-bit field by clamping instead of wrapping: -5
// with the default low becomes 0, and 5,000,000,000 becomes 4,294,967,295.
std::uint32_t clampedField(std::int64_t value, std::int64_t low = 0) {
  return static_cast<std::uint32_t>(std::clamp(value, low, kUInt32Max));
}

// The events of one run, handed to the handler in the engine's order by one thread. The engine's
// callback only queues; the queue is drained before the run returns, so nothing the handler does
// for an event (a checkpoint's status write) can land after the run's final status.
class EventQueue {
 public:
  explicit EventQueue(VrennaTrainingEventHandler handler)
      : handler_(std::move(handler)), consumer_([this] { consume(); }) {}
  ~EventQueue() { drain(); }

  void push(VrennaTrainingEvent event) {
    {
      std::lock_guard lock(mutex_);
      events_.push_back(std::move(event));
    }
    ready_.notify_one();
  }

  // Closing does not discard what is queued: consume() leaves only when the queue is empty. The
  // joinable check lets the destructor call this again after an explicit drain.
  void drain() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_one();
    if (consumer_.joinable()) consumer_.join();
  }

 private:
  void consume() {
    while (true) {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [&] { return closed_ || !events_.empty(); });
      if (events_.empty()) return;
      auto event = std::move(events_.front());
      events_.pop_front();
      // The handler runs without the lock, so a slow one does not hold up push() on the engine's
      // side.
      lock.unlock();
      if (!handler_) continue;
      // A std::exception from the handler is logged and the next event is still delivered; if it
      // left the thread function, it would end the process.
      try {
        handler_(event);
      } catch (const std::exception& error) {
        vrennaTrainingLogger().error(fmt::format("Training event handler failed: {}", error.what()));
      }
    }
  }

  VrennaTrainingEventHandler handler_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<VrennaTrainingEvent> events_;
  bool closed_ = false;
  // Declared last because members are built in declaration order: the thread uses the mutex, the
  // queue and closed_ as soon as it starts.
  std::thread consumer_;
};

struct VrennaTrainingCallbackBox {
  EventQueue* events = nullptr;
  VrennaSplatContinuityMonitor continuityMonitor;
  std::function<void()> cancelTraining;
  std::mutex memoryPreflightLock;
  std::optional<std::string> storedMemoryPreflightFailureMessage;
};

void handleEngineEvent(const orvale_vrenna_event* record, void* userData) {
  if (record == nullptr || userData == nullptr) return;
  auto& box = *static_cast<VrennaTrainingCallbackBox*>(userData);
  orvale_vrenna_event copy;
  std::memcpy(&copy, record, sizeof copy);
  VrennaTrainingEvent event = decodeEngineEvent(copy);

  // Only stored here; runTrainBlocking throws it after the engine call has returned. A later
  // failing preflight replaces the message.
  if (const auto& preflight = event.memoryPreflight; preflight && (preflight->status == "failed" || preflight->failureReason)) {
    std::lock_guard lock(box.memoryPreflightLock);
    box.storedMemoryPreflightFailureMessage = preflight->failureMessage();
  }
  using Kind = VrennaTrainingEventKind;
  if (event.splatCount >= 1 &&
      (event.kind == Kind::trainingStep || event.kind == Kind::refined || event.kind == Kind::splatsUpdated)) {
    // record() gives a value only once per run, so this path requests the cancel a single time.
    if (box.continuityMonitor.record(event.splatCount)) box.cancelTraining();
  }
  box.events->push(std::move(event));
}

}  // namespace

std::optional<VrennaSplatContinuityFailure> VrennaSplatContinuityMonitor::record(std::int64_t splatCount) {
  if (splatCount <= 0) return std::nullopt;
  std::lock_guard lock(lock_);
  if (storedFailure_) return std::nullopt;
  if (splatCount >= peakSplatCount_) {
    peakSplatCount_ = splatCount;
    consecutiveCollapsedSamples_ = 0;
    return std::nullopt;
  }
  // Integer division sets the limit: a peak of 250,000 gives 25,000, so samples of 25,000, 24,000
  // and 20,000 in a row trip the monitor, while 25,001 between them starts the count again. Below
  // a peak of 100,000 nothing counts as collapsed.
  const bool collapsed = peakSplatCount_ >= 100000 && splatCount <= peakSplatCount_ / 10;
  if (!collapsed) {
    consecutiveCollapsedSamples_ = 0;
    return std::nullopt;
  }
  if (++consecutiveCollapsedSamples_ < 3) return std::nullopt;
  storedFailure_ = VrennaSplatContinuityFailure{peakSplatCount_, splatCount};
  return storedFailure_;
}

std::optional<VrennaSplatContinuityFailure> VrennaSplatContinuityMonitor::storedFailure() const {
  std::lock_guard lock(lock_);
  return storedFailure_;
}

orvale_vrenna_options makeEngineOptions(const VrennaTrainingOptions& options, std::int64_t startStep,
                                        orvale_vrenna_training_control* control, const char* exportPath) {
  orvale_vrenna_options record;
  std::memset(&record, 0, sizeof record);
  record.total_train_iters = clampedField(options.totalTrainSteps.value_or(0));
  // A start step beyond what the record holds is clamped like the other fields.
  record.start_iter = clampedField(startStep);
  record.refine_every = 0;
  record.max_resolution = clampedField(options.maxResolution.value_or(0));
  // Unset means 250, and an explicit 0 is raised to 1; preview_every below has the same default
  // but a floor of 10.
  record.export_every = clampedField(options.exportEvery.value_or(250), 1);
  const std::int64_t previewPoints = options.powerMode == VrennaTrainingPowerMode::power ? 4000 : 1000;
  record.preview_max_points = clampedField(options.previewMaxPoints.value_or(previewPoints));
  record.preview_every = clampedField(options.previewEverySteps.value_or(250), 10);
  record.photometric_isp = options.photometricISPEnabled ? 1 : 0;
  record.control = control;
  // The record keeps the bare pointer, so the caller's string has to outlive the engine call.
  record.export_path = exportPath;
  record.eval_split_every = 0;
  record.photometric_isp_every = options.photometricISPEnabled ? clampedField(options.photometricISPEvery, 1) : 0;
  record.profile_every = 0;
  record.photometric_isp_local_grid = options.photometricISPLocalGridEnabled ? 1 : 0;
  record.structure_aware_refine = options.structureAwareRefineEnabled ? 1 : 0;
  return record;
}

std::optional<std::filesystem::path> runTrainBlocking(const std::filesystem::path& datasetURL,
                                                      const std::filesystem::path& exportsURL, std::int64_t startStep,
                                                      const std::shared_ptr<VrennaTrainingControl>& control,
                                                      const VrennaTrainingOptions& options,
                                                      const VrennaTrainingEventHandler& onEvent,
                                                      const VrennaRuntimeConfiguration::Host& host) {
  namespace rc = VrennaRuntimeConfiguration;
  using TrainFunction = std::int32_t (*)(const char*, const orvale_vrenna_options*, orvale_vrenna_event_callback, void*);
  if (!control) throw VrennaTrainingRunnerError::missingSymbol();
  const auto train = reinterpret_cast<TrainFunction>(::dlsym(control->libraryHandle(), "orvale_vrenna_train_blocking"));
  if (train == nullptr) throw VrennaTrainingRunnerError::missingSymbol();

  EventQueue events(onEvent);
  VrennaTrainingCallbackBox box;
  box.events = &events;
  box.cancelTraining = [control] { control->cancel(); };

  std::vector<rc::EnvironmentChanges> changes;
  changes.push_back(rc::applyMemoryPreset(options.memoryPreset));
  changes.push_back(rc::applyExplicitMaxSplats(options.maxSplats));
  changes.push_back(rc::applyPowerPolicy(options.powerMode));
  changes.push_back(rc::applyDensityPolicy(datasetURL, host));
  changes.push_back(rc::applyProgressiveTrainScale(datasetURL, host));
  changes.push_back(rc::applyRefinementPolicy(options.refinementStrategy, options.totalTrainSteps));

  const std::string datasetPath = datasetURL.string();
  const std::string exportPath = exportsURL.string();
  const orvale_vrenna_options record = makeEngineOptions(options, startStep, control->rawHandle(), exportPath.c_str());
  const std::int32_t result = train(datasetPath.c_str(), &record, handleEngineEvent, &box);

  // Newest change first, so where two policies touch one variable the earliest change is undone
  // last.
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) rc::restoreEnvironment(*it);
  events.drain();

  {
    std::lock_guard lock(box.memoryPreflightLock);
    if (box.storedMemoryPreflightFailureMessage)
      throw VrennaTrainingRunnerError::memoryPreflightFailed(*box.storedMemoryPreflightFailureMessage);
  }
  // Checked before the result code: the monitor stops the run through the control's ordinary
  // cancel, and the collapse could otherwise be reported as a plain cancellation.
  if (const auto collapse = box.continuityMonitor.storedFailure())
    throw VrennaTrainingRunnerError::splatPopulationCollapsed(collapse->peakSplatCount, collapse->currentSplatCount);
  if (result == 2) throw VrennaTrainingRunnerError::cancelled();
  if (result != 0) throw VrennaTrainingRunnerError::trainingFailed();
  const auto exports = latestTrainingExport(exportsURL);
  // A run can succeed without having left an export; the caller then gets no path.
  if (exports.empty()) return std::nullopt;
  return exports.front().url;
}

}  // namespace ot
