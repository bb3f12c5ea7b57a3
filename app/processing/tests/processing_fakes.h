#pragma once
// Fakes of the workflow's neighbours for the state-machine tests. A blocking call becomes a
// FakeRun that the test drives: it hands events to the caller's handler, then returns a
// result, throws an error, or (when the caller's token is cancelled) throws CancellationError.

#include <QCoreApplication>
#include <QElapsedTimer>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <set>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "app/platform/host_info.h"
#include "app/media/media_error.h"
#include "app/processing/processing_services.h"
#include "app/processing/project_workspace_processing.h"

namespace ot::testing {

inline QCoreApplication& application() {
  static int argc = 1;
  static char name[] = "ot_processing_tests";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* app = QCoreApplication::instance() ? nullptr : new QCoreApplication(argc, argv);
  (void)app;
  return *QCoreApplication::instance();
}

// Runs the main thread's queued calls until `done` holds (or 30 s pass: as long as OT_WAIT_FOR
// waits, since a machine busy with many test programs can take seconds for what takes
// milliseconds on an idle one).
inline bool pump(const std::function<bool()>& done, int milliseconds = 30000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (timer.elapsed() > milliseconds) return false;
  }
  return true;
}
// Lets queued calls that are already posted run.
inline void settle() {
  for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
}

template <class Event, class Result>
class FakeRun {
 public:
  using Step = std::variant<Event, Result, std::exception_ptr>;
  void event(Event e) { push(std::move(e)); }
  void finish(Result r) { push(std::move(r)); }
  template <class E>
  void fail(E error) { push(std::make_exception_ptr(std::move(error))); }

  Result wait(const std::function<void(const Event&)>& onEvent, const CancellationToken& token) {
    CancellationCallback wake(token, [this] {
      std::lock_guard lock(mutex_);
      changed_.notify_all();
    });
    for (;;) {
      std::unique_lock lock(mutex_);
      idle_ = steps_.empty();
      changed_.wait(lock, [&] { return !steps_.empty() || token.isCancelled(); });
      idle_ = false;
      if (steps_.empty()) {
        cancelled_ = true;
        throw CancellationError();
      }
      Step step = std::move(steps_.front());
      steps_.pop_front();
      lock.unlock();
      if (auto* e = std::get_if<Event>(&step)) {
        onEvent(*e);
      } else if (auto* r = std::get_if<Result>(&step)) {
        return std::move(*r);
      } else {
        std::rethrow_exception(std::get<std::exception_ptr>(step));
      }
    }
  }
  bool sawCancellation() {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  // True once the run has handed over every step pushed so far and waits for more.
  bool isIdle() {
    std::lock_guard lock(mutex_);
    return idle_ && steps_.empty();
  }

 private:
  void push(Step step) {
    std::lock_guard lock(mutex_);
    steps_.push_back(std::move(step));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Step> steps_;
  bool cancelled_ = false;
  bool idle_ = false;
};

template <class Run>
class RunList {
 public:
  std::shared_ptr<Run> add() {
    std::lock_guard lock(mutex_);
    runs_.push_back(std::make_shared<Run>());
    return runs_.back();
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return runs_.size();
  }
  // Waits (running queued calls) until run `index` exists.
  std::shared_ptr<Run> at(std::size_t index) const {
    pump([&] { return size() > index; });
    std::lock_guard lock(mutex_);
    return index < runs_.size() ? runs_[index] : nullptr;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Run>> runs_;
};

using ReconstructionRun = FakeRun<ReconstructionEvent, ReconstructionResult>;
using ImportRun = FakeRun<std::pair<std::string, double>, port::COLMAPDatasetImportResult>;

class FakeReconstruction final : public port::ReconstructionServices {
 public:
  bool hasTool = true;
  RunList<ReconstructionRun> runs;
  RunList<ImportRun> imports;
  std::map<std::string, std::optional<std::pair<std::int64_t, std::int64_t>>> modelCounts;
  std::set<std::string> excluded;
  std::set<std::string> datasetFolders;
  bool healthMade = true;

  bool hasExecutableTool(const std::string& name) override { return hasTool && name == "colmap"; }
  ReconstructionResult runReconstruction(const OrvaleProject&, ReconstructionMatchingMode mode,
                                         const ReconstructionRunOptions& options,
                                         const ReconstructionEventHandler& onEvent,
                                         const CancellationToken& token) override {
    lastMode = mode;
    lastOptions = options;
    return runs.add()->wait(onEvent, token);
  }
  std::optional<std::pair<std::int64_t, std::int64_t>> readSparseModelCounts(const std::filesystem::path& root) override {
    const auto it = modelCounts.find(root.string());
    return it == modelCounts.end() ? std::nullopt : it->second;
  }
  std::set<std::string> excludedTrainingImageNames(const std::vector<CaptureSource>&) override { return excluded; }
  std::filesystem::path prepareTrainingInputDataset(const OrvaleProject&, const std::filesystem::path&,
                                                    const std::filesystem::path& input) override {
    return input;
  }
  void removeTrainingInputDataset(const std::filesystem::path&) override {}
  bool hasSparseModelCandidate(const std::filesystem::path& folder) override {
    return datasetFolders.contains(folder.string());
  }
  port::COLMAPDatasetImportResult importDataset(const port::COLMAPDatasetSource&, const OrvaleProject&,
                                                const port::ImportProgressHandler& progress,
                                                const CancellationToken& token) override {
    return imports.add()->wait([&](const std::pair<std::string, double>& p) { progress(p.first, p.second); }, token);
  }
  bool computeProjectReconstructionHealth(const OrvaleProject&) override { return healthMade; }

  std::optional<ReconstructionMatchingMode> lastMode;
  std::optional<ReconstructionRunOptions> lastOptions;
};

// Authorization rules in miniature: the gate follows the context's outcome and legacy flag, and
// an authorization is valid when its mode and run id match.
class FakeAuthorization final : public port::TrainingAuthorizationServices {
 public:
  std::optional<port::TrainingContext> context;
  std::optional<port::TrainingGate> gate;  // forced gate; else derived
  bool appendFails = false;
  std::exception_ptr appendError;  // thrown by the append when set
  std::vector<ReconstructionTrainingAuthorization> appended;
  std::vector<std::optional<ReconstructionDecisionReport>> resolvedReports;
  // Runs inside the resolve, on the caller's thread: a test sees the state of a restore that has
  // begun and not yet ended.
  std::function<void()> duringResolve;

  std::optional<port::TrainingContext> resolve(const std::optional<ReconstructionDecisionReport>& report,
                                               const std::filesystem::path&) override {
    resolvedReports.push_back(report);
    if (duringResolve) duringResolve();
    return context;
  }
  port::TrainingGate trainingGate(const port::TrainingContext& c, ReconstructionTrainingRequestMode mode,
                                  bool confirm) override {
    using K = ReconstructionTrainingAuthorizationKind;
    const bool automatic = mode == ReconstructionTrainingRequestMode::automatic;
    if (gate) return *gate;
    using G = port::TrainingGate;
    if (!c.isStructurallyTrainable) return G::unavailable();
    const auto outcome = c.outcome();
    if (!outcome) return G::unavailable();
    switch (*outcome) {
      case ReconstructionOutcome::normal: return G::authorized(automatic ? K::automaticNormal : K::manualNormal);
      case ReconstructionOutcome::usablePartial:
        return confirm ? G::confirmationRequired() : G::authorized(K::usablePartialConfirmationDisabled);
      default:
        return automatic ? G::automaticUnavailable(*outcome) : G::overrideRequired(*outcome);
    }
  }
  bool isValid(const ReconstructionTrainingAuthorization& a, const port::TrainingContext& c,
               ReconstructionTrainingRequestMode mode) override {
    const std::optional<std::string> runID =
        c.decisionReport ? std::optional<std::string>(c.decisionReport->runID) : std::nullopt;
    return a.requestMode == mode && a.reconstructionRunID == runID && a.datasetRelativePath == c.datasetRelativePath;
  }
  std::optional<std::filesystem::path> datasetURL(const ReconstructionTrainingAuthorization& a,
                                                  const std::filesystem::path& folder) override {
    return folder / a.datasetRelativePath;
  }
  void appendTrainingAuthorization(const ReconstructionTrainingAuthorization& a,
                                   const std::filesystem::path&) override {
    if (appendError) std::rethrow_exception(appendError);
    if (appendFails) throw std::runtime_error("The decision report could not be written.");
    appended.push_back(a);
  }
};

class FakeControl final : public port::TrainingControl {
 public:
  std::vector<bool> paused;
  int cancels = 0;
  std::vector<std::optional<std::string>> previews;
  void setPaused(bool value) override { paused.push_back(value); }
  void cancel() override { ++cancels; }
  void setPreviewImageName(const std::optional<std::string>& name) override { previews.push_back(name); }
  // Told which thread let the control go, when one is given.
  std::shared_ptr<std::promise<std::thread::id>> released;
  ~FakeControl() override {
    if (released) released->set_value(std::this_thread::get_id());
  }
};

using TrainingRun = FakeRun<port::VrennaTrainingEvent, port::VrennaTrainingResult>;

class FakeEngine final : public port::TrainingEngineServices {
 public:
  bool available = true;
  std::optional<VrennaTrainingRunnerError> bindError;
  std::exception_ptr bindFailure;  // thrown by the binding when set
  RunList<TrainingRun> runs;
  std::vector<std::shared_ptr<FakeControl>> controls;
  std::map<std::string, port::VrennaTrainingStatus> statuses;
  std::vector<port::VrennaTrainingOptions> options;
  std::vector<bool> resumes;
  bool removalFails = false;
  std::exception_ptr removalError;  // thrown by the removal when set
  std::vector<std::filesystem::path> removed;

  bool isTrainingEngineAvailable() override { return available; }
  // Set, the next control is not kept here and says which thread let it go.
  std::shared_ptr<std::promise<std::thread::id>> controlReleased;
  std::shared_ptr<port::TrainingControl> bindTrainingEngine() override {
    if (bindFailure) std::rethrow_exception(bindFailure);
    if (bindError) throw *bindError;
    if (controlReleased) {
      auto control = std::make_shared<FakeControl>();
      control->released = std::exchange(controlReleased, nullptr);
      return control;
    }
    controls.push_back(std::make_shared<FakeControl>());
    return controls.back();
  }
  port::VrennaTrainingResult runTrainingJob(const OrvaleProject&, std::shared_ptr<port::TrainingControl>,
                                            bool resume, const port::VrennaTrainingOptions& o,
                                            const port::TrainingEventHandler& onEvent,
                                            const CancellationToken& token) override {
    {
      std::lock_guard lock(mutex_);
      options.push_back(o);
      resumes.push_back(resume);
    }
    return runs.add()->wait(onEvent, token);
  }
  // Real listing and pruning of "*.ply" by file name order (newest = highest step).
  std::vector<port::VrennaTrainingCheckpoint> listTrainingExports(const std::filesystem::path& folder) override {
    std::vector<port::VrennaTrainingCheckpoint> list;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
      if (entry.path().extension() != ".ply") continue;
      list.push_back({entry.path(), 0, 0, {}});
    }
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return a.url.filename() > b.url.filename(); });
    return list;
  }
  std::vector<port::VrennaTrainingCheckpoint> pruneTrainingExports(const std::filesystem::path& folder,
                                                                   std::int64_t keep) override {
    ++prunes;
    auto list = listTrainingExports(folder);
    for (std::size_t i = static_cast<std::size_t>(keep); i < list.size(); ++i) std::filesystem::remove(list[i].url);
    if (list.size() > static_cast<std::size_t>(keep)) list.resize(static_cast<std::size_t>(keep));
    return list;
  }
  std::optional<port::VrennaTrainingStatus> readTrainingStatus(const std::filesystem::path& folder) override {
    const auto it = statuses.find(folder.string());
    if (it == statuses.end()) return std::nullopt;
    return it->second;
  }
  void removeTrainingOutputs(const OrvaleProject& project) override {
    if (removalError) std::rethrow_exception(removalError);
    if (removalFails) throw std::runtime_error("Permission denied");
    removed.push_back(project.url);
    std::filesystem::remove_all(trainingRootURL(project.url));
  }
  int prunes = 0;

 private:
  std::mutex mutex_;
};

using ExtractionRun = FakeRun<VideoFrameExtractionProgress, VideoFrameExtractionResult>;

class FakeMedia final : public port::MediaServices {
 public:
  std::map<std::string, double> durations;  // missing: throws
  std::set<std::string> refused;             // throws MediaError, as for a video the readers refuse
  std::map<std::string, std::int64_t> frameCounts;
  RunList<ExtractionRun> extractions;
  std::vector<std::optional<std::int64_t>> extractionLimits;
  std::function<CaptureMediaSnapshot(const std::vector<CaptureSource>&)> snapshot;

  double videoDurationSeconds(const std::filesystem::path& video) override {
    if (refused.contains(video.string())) throw MediaError("The video could not be opened: it is a still picture.");
    const auto it = durations.find(video.string());
    if (it == durations.end()) throw std::runtime_error("The file could not be opened.");
    return it->second;
  }
  std::optional<std::string> videoRefusal(const std::filesystem::path& video) override {
    if (refused.contains(video.string())) return "it is a still picture, not a video";
    return std::nullopt;
  }
  std::int64_t countExtractedFrames(const std::filesystem::path& video, const std::filesystem::path&) override {
    const auto it = frameCounts.find(video.string());
    return it == frameCounts.end() ? 0 : it->second;
  }
  VideoFrameExtractionResult extractVideoKeyframes(const CapturePreviewItem&, const std::filesystem::path&,
                                              VideoFrameExtractionPreset, std::optional<std::int64_t> limit,
                                              const VideoFrameExtractionProgressHandler& progress,
                                              const CancellationToken& token) override {
    {
      std::lock_guard lock(mutex_);
      extractionLimits.push_back(limit);
    }
    return extractions.add()->wait(progress, token);
  }
  CaptureMediaSnapshot makeSnapshot(const std::vector<CaptureSource>& sources, const std::filesystem::path&,
                                    const CancellationToken&) override {
    if (snapshot) return snapshot(sources);
    return {};
  }

 private:
  std::mutex mutex_;
};

struct TelemetryRecord {
  std::string event;
  port::TelemetryProperties properties;
};

class RecordingTelemetry final : public port::TelemetryServices {
 public:
  bool consent = true;
  std::vector<std::string> begun;
  std::vector<TelemetryRecord> ended;
  std::vector<std::pair<std::string, std::map<std::string, std::string>>> tracked;

  port::TelemetryBegin beginOperation(const std::string& event) override {
    begun.push_back(event);
    std::promise<std::optional<port::TelemetryOperation>> promise;
    promise.set_value(consent ? std::optional(port::TelemetryOperation{Uuid::random()}) : std::nullopt);
    return promise.get_future().share();
  }
  void endOperation(const std::string& event, port::TelemetryBegin begin, port::TelemetryProperties properties) override {
    if (!begin.get()) return;
    ended.push_back({event, std::move(properties)});
  }
  void track(const std::string& event, std::optional<Uuid>, std::map<std::string, std::string> properties) override {
    if (consent) tracked.emplace_back(event, std::move(properties));
  }
};

// Every fake neighbour of the processing object, and the services that point at them (settings,
// host, URL opener and panels are the caller's).
// A machine with `memory` bytes and eight processors.
class FixedHost final : public HostInfo {
 public:
  std::uint64_t memory = 16ull << 30;
  std::uint64_t physicalMemoryBytes() const override { return memory; }
  int processorCount() const override { return 8; }
  int activeProcessorCount() const override { return 8; }
  int performanceCoreCount() const override { return 8; }
  std::string machineModel() const override { return ""; }
  ThermalState thermalState() const override { return ThermalState::nominal; }
};

// The training context of a finished reconstruction the decision judged `outcome`, with a
// structurally trainable dataset.
inline port::TrainingContext trainableContext(std::optional<ReconstructionOutcome> outcome) {
  port::TrainingContext c;
  ReconstructionDecisionReport report;
  report.runID = "run-1";
  report.outcome = outcome;
  report.selectedCandidateID = "baseline";
  c.decisionReport = report;
  c.datasetRelativePath = "Reconstruction/GLOMAP";
  c.datasetURL = "/dataset";
  c.isStructurallyTrainable = true;
  return c;
}

// A clock the test moves on, and the timers that follow it: `advance` fires, in the order they
// fall due, the calls whose delay has passed, including those a call starts meanwhile.
class ManualTimerClock {
 public:
  ManualTimerClock() = default;
  ManualTimerClock(const ManualTimerClock&) = delete;
  ManualTimerClock& operator=(const ManualTimerClock&) = delete;

  TickTimerFactory factory() {
    return [this] { return std::make_unique<Timer>(*this); };
  }
  void advance(std::chrono::milliseconds elapsed) {
    const auto until = now_ + elapsed;
    while (Timer* next = nextDue(until)) {
      now_ = *next->due;
      next->due.reset();
      auto fire = std::exchange(next->fire, {});
      fire();
    }
    now_ = until;
  }
  // The time left until the next pending call; none when nothing is pending.
  std::optional<std::chrono::milliseconds> nextDelay() const {
    std::optional<std::chrono::milliseconds> next;
    for (const Timer* timer : timers_)
      if (timer->due && (!next || *timer->due - now_ < *next)) next = *timer->due - now_;
    return next;
  }

 private:
  struct Timer final : TickTimer {
    explicit Timer(ManualTimerClock& clock) : clock(clock) { clock.timers_.push_back(this); }
    ~Timer() override { std::erase(clock.timers_, this); }
    void start(std::chrono::milliseconds delay, std::function<void()> call) override {
      due = clock.now_ + delay;
      fire = std::move(call);
    }
    void stop() override {
      due.reset();
      fire = {};
    }
    ManualTimerClock& clock;
    std::optional<std::chrono::milliseconds> due;
    std::function<void()> fire;
  };
  Timer* nextDue(std::chrono::milliseconds until) const {
    Timer* next = nullptr;
    for (Timer* timer : timers_)
      if (timer->due && *timer->due <= until && (!next || *timer->due < *next->due)) next = timer;
    return next;
  }

  std::chrono::milliseconds now_{0};
  std::vector<Timer*> timers_;
};

struct FakeNeighbours {
  FakeReconstruction reconstruction;
  FakeAuthorization authorization;
  FakeEngine engine;
  std::shared_ptr<FakeMedia> mediaServices = std::make_shared<FakeMedia>();
  FakeMedia& media = *mediaServices;
  RecordingTelemetry telemetry;

  ProjectWorkspaceProcessing::Services services() {
    ProjectWorkspaceProcessing::Services s;
    s.reconstruction = &reconstruction;
    s.authorization = &authorization;
    s.engine = &engine;
    s.media = mediaServices;
    s.telemetry = &telemetry;
    return s;
  }
};

}  // namespace ot::testing
