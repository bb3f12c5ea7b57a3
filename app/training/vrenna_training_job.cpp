/*
 * Carries one training run from choosing a dataset to the recorded outcome, keeping the status
 * file in step. The source is checked and copied, the copy gets its starting seeds, and the engine
 * then runs on a thread of its own while the caller waits. Engine events pass through a handler
 * that records and prunes checkpoints before the caller sees them. The order matters: seeds are
 * settled before the final dataset check, and the running status is written before the engine
 * starts. A finished run returns a result; stops and failures leave as exceptions.
 */
#include "app/training/vrenna_training_job.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <exception>
#include <thread>

#include <fmt/format.h>

#include "app/training/vrenna_training_exports.h"

namespace ot {

namespace fs = std::filesystem;

namespace {

// Runs `work` on a thread of its own and waits for it: it shares neither the caller's
// cancellation nor its priority. Cool runs work at a lowered priority, as background work does.
template <typename Result>
Result runDetached(VrennaTrainingPowerMode mode, const std::function<Result()>& work) {
  // Result may itself be an optional, as in both uses below. The outer one says that work
  // returned, the inner one whether it had something to return.
  std::optional<Result> value;
  std::exception_ptr failure;
  std::jthread thread([&] {
    // On Linux the nice value belongs to a thread, so passing the thread id lowers this one and
    // not the whole process. Threads it starts inherit the value.
    if (mode == VrennaTrainingPowerMode::cool)
      ::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), 10);
    try {
      value.emplace(work());
    } catch (...) {
      // An exception that leaves a thread's function ends the process, so it is stored here and
      // thrown again on the caller's thread.
      failure = std::current_exception();
    }
  });
  // Joining comes before either variable is read; that makes the thread's writes visible here
  // without a lock.
  thread.join();
  if (failure) std::rethrow_exception(failure);
  return std::move(*value);
}

// The job's own stages use the started kind, so a caller can get several started events in one
// run: dense initialization alone can send two, at 0.03 and 0.05.
VrennaTrainingEvent jobEvent(double progress, std::string detail) {
  return VrennaTrainingEvent{.kind = VrennaTrainingEventKind::started, .progress = progress, .detail = std::move(detail)};
}

std::string describe(const std::exception& error) {
  if (const auto* described = dynamic_cast<const VrennaTrainingRunnerError*>(&error)) return described->description();
  if (const auto* dense = dynamic_cast<const DenseInitializationError*>(&error)) return dense->description();
  return error.what();
}

}  // namespace

fs::path trainingInputDatasetFolder(const fs::path& projectFolder) {
  return trainingRootURL(projectFolder) / "input-dataset";
}

// Blocks until the run has ended. The cancellation token is tested once, just before the engine
// starts; from then on the run is given `control`, and a stop comes back as a runner error of the
// cancelled kind.
VrennaTrainingResult runTrainingJob(const OrvaleProject& project, std::shared_ptr<VrennaTrainingControl> control,
                                    bool resume, const VrennaTrainingOptions& options,
                                    const VrennaTrainingEventHandler& onEvent, const CancellationToken& cancellation,
                                    const VrennaTrainingJobServices& services) {
  const Logger& log = vrennaTrainingLogger();
  const std::string projectPath = project.url.string();
  const auto send = [&](const VrennaTrainingEvent& event) {
    // Calling an empty std::function throws, so a job without a handler skips the call.
    if (onEvent) onEvent(event);
  };

  // Authorization: the options', else on resume the one the status file recorded.
  std::optional<ReconstructionTrainingAuthorization> authorization = options.authorization;
  // A fresh run does not look at the old status, so an earlier authorization cannot carry over
  // into it. The statuses written below hold the one in use, where the next resume finds it.
  if (!authorization && resume)
    if (const auto status = readTrainingStatus(trainingStatusURL(project)))
      authorization = status->reconstructionTrainingAuthorization;

  fs::path source;
  // An explicit override wins over the authorization's dataset, and the project's own
  // reconstruction comes last.
  if (options.datasetURLOverride) {
    source = *options.datasetURLOverride;
  } else if (authorization) {
    const auto folder = authorization->datasetURL(project.url);
    // An authorization without a folder ends the job. Falling back to the default would train on a
    // dataset the authorization does not name.
    if (!folder) throw VrennaTrainingRunnerError::missingReconstruction();
    source = *folder;
  } else {
    source = reconstructionOutputRootURL(project);
  }

  // A dataset must hold photos and a sparse model with registered images and points.
  const auto requireTrainable = [&](const fs::path& folder) {
    std::error_code error;
    const auto missing = [&](const fs::path& path) { return !fs::exists(fs::symlink_status(path, error)); };
    const fs::path model = folder / "sparse" / "0";
    if (missing(folder / "images") || missing(model / "images.bin") || missing(model / "points3D.bin"))
      throw VrennaTrainingRunnerError::missingReconstruction();
    std::optional<SparseModelCounts> counts;
    try {
      counts = services.readSparseModelCounts(model);
    } catch (const std::exception&) {
      // An unreadable model is treated like an empty one, so the caller gets the same error for
      // both.
      counts.reset();
    }
    if (!counts || counts->imageCount <= 0 || counts->pointCount <= 0) throw VrennaTrainingRunnerError::missingReconstruction();
  };
  // Checked before the copy is made, so an unusable source fails early.
  requireTrainable(source);
  // The engine trains on a copy that holds the source's published model alone, so the splats,
  // the viewer's cameras and its alignment share one frame.
  fs::path dataset = services.prepareTrainingInputDataset(project, source, trainingInputDatasetFolder(project.url));

  std::optional<TrainingRecovery> recovery;
  std::optional<DenseInitializationResult> dense;
  if (resume) {
    // With no export to resume from, recovery stays none: the run starts at step 0, and dense
    // initialization is still skipped.
    recovery = prepareTrainingRecovery(project, dataset);
  } else {
    // A fresh run must not start from an old seed, so both the source and its copy are cleared.
    removeStaleDenseSeeds(project, source);
    if (dataset.string() != source.string()) removeStaleDenseSeeds(project, dataset);
    if (options.denseInitializationEnabled) {
      send(jobEvent(0.03, "Preparing dense training seeds"));
      removeDenseInitializationFolders(project.url);
      // Dense seeds may use half of the splat limit, but at least 1: a limit of 1000000 gives
      // 500000, and a limit of 1 gives 0 by integer division, raised to 1. Without a limit there
      // is no budget.
      const std::optional<std::int64_t> budget =
          options.maxSplats ? std::optional<std::int64_t>(std::max<std::int64_t>(1, *options.maxSplats / 2)) : std::nullopt;
      try {
        dense = runDetached<std::optional<DenseInitializationResult>>(options.powerMode, [&] {
          return services.prepareDenseInitialization(project.url, dataset, budget, CancellationToken());
        });
      } catch (const CancellationError&) {
        // Caught ahead of the general handler because a cancellation ends the job, while another
        // standard exception is only logged and training goes on with the dataset it already has.
        throw CancellationError();
      } catch (const std::exception& error) {
        log.error(fmt::format("Dense initialization skipped project={} error={}", projectPath, describe(error)));
      }
      if (dense) {
        // From here on the dense dataset replaces the copy, for the check below and for the
        // engine.
        dataset = dense->datasetURL;
        send(jobEvent(0.05, "Dense seeds ready"));
      }
    }
  }

  // The first check covered the source; this one covers the folder the engine will read, which may
  // be the copy or the dense dataset.
  requireTrainable(dataset);

  const fs::path exports = trainingExportsURL(project.url);
  fs::create_directories(exports);
  // One builder for all states, so each status gets a fresh time and the same authorization.
  const auto status = [&](VrennaTrainingStatus::State state, std::optional<fs::path> checkpoint, std::int64_t step,
                          std::optional<std::int64_t> total) {
    return VrennaTrainingStatus{.state = state,
                                .updatedAt = std::chrono::system_clock::now(),
                                .checkpointPath = checkpoint ? std::optional<std::string>(checkpoint->string()) : std::nullopt,
                                .checkpointStep = step,
                                .totalSteps = total,
                                .reconstructionTrainingAuthorization = authorization};
  };
  writeTrainingStatus(status(VrennaTrainingStatus::State::running,
                             recovery ? std::optional<fs::path>(recovery->checkpointURL) : std::nullopt,
                             recovery ? recovery->step : 0, options.totalTrainSteps),
                      project);
  log.info(fmt::format("Vrenna training started project={} resume={} start_iter={} dense_init_points={}", projectPath,
                       resume ? "true" : "false", recovery ? recovery->step : 0, dense ? dense->densePointCount : 0));
  cancellation.throwIfCancelled();

  // Every engine event passes here, in order, on the run's event thread.
  const VrennaTrainingEventHandler forwardTrainingJobEvent = [&](const VrennaTrainingEvent& event) {
    if (event.kind == VrennaTrainingEventKind::checkpointSaved) {
      // Resolved before the pruning below, while the files present are still those the engine
      // left.
      const auto saved = savedCheckpointURL(event, exports);
      try {
        writeTrainingStatus(status(VrennaTrainingStatus::State::running, saved, event.step,
                                   event.totalSteps >= 1 ? std::optional<std::int64_t>(event.totalSteps)
                                                         : options.totalTrainSteps),
                            project);
      } catch (const std::exception&) {
        // The run goes on; the next checkpoint or the outcome writes the status again.
      }
      log.info(fmt::format("Vrenna checkpoint saved step={} path={}", event.step, saved ? saved->string() : "unknown"));
      // Pruning at every checkpoint keeps the folder from growing during a long run.
      listTrainingCheckpoints(exports, 3);
    }
    // Forwarded last, so the caller's handler runs after the attempt to update the status file.
    send(event);
  };

  const std::int64_t startStep = recovery ? recovery->step : 0;
  const auto newestExport = [&]() -> std::optional<fs::path> {
    const auto list = latestTrainingExport(exports);
    return list.empty() ? std::nullopt : std::optional<fs::path>(list.front().url);
  };
  // A failed run: the newest export, pruning, the log line and a "failed" status (whose own
  // failure is not reported over the run's).
  const auto recordFailure = [&](const std::string& why) {
    const auto newest = newestExport();
    listTrainingCheckpoints(exports, 3);
    log.error(fmt::format("Vrenna training failed project={} error={} checkpoint={}", projectPath, why,
                          newest ? newest->string() : "none"));
    try {
      writeTrainingStatus(status(VrennaTrainingStatus::State::failed, newest, trainingCheckpointStep(newest),
                                 options.totalTrainSteps),
                          project);
    } catch (const std::exception&) {
    }
  };

  std::optional<fs::path> output;
  try {
    // The function borrows the job's locals by reference. This holds because runDetached returns
    // only after its thread has ended.
    output = runDetached<std::optional<fs::path>>(options.powerMode, [&] {
      return runTrainBlocking(dataset, exports, startStep, control, options, forwardTrainingJobEvent, services.host);
    });
  } catch (const VrennaTrainingRunnerError& runError) {
    // Only the cancelled kind counts as a stop; the other runner errors are recorded as failures.
    // Both are thrown on, so the caller never gets a result from a stopped run.
    if (runError.kind() != VrennaTrainingRunnerErrorCase::cancelled) {
      recordFailure(runError.description());
      throw;
    }
    const auto newest = newestExport();
    listTrainingCheckpoints(exports, 3);
    log.info(fmt::format("Vrenna training stopped project={} checkpoint={}", projectPath, newest ? newest->string() : "none"));
    writeTrainingStatus(status(VrennaTrainingStatus::State::stopped, newest, trainingCheckpointStep(newest),
                               options.totalTrainSteps),
                        project);
    throw;
  } catch (const std::exception& runError) {
    recordFailure(describe(runError));
    throw;
  }

  log.info(fmt::format("Vrenna training complete project={}", projectPath));
  listTrainingCheckpoints(exports, 3);
  try {
    // The step comes from the output's file name and is 0 when there is no output.
    writeTrainingStatus(status(VrennaTrainingStatus::State::complete, output, trainingCheckpointStep(output),
                               options.totalTrainSteps),
                        project);
  } catch (const std::exception& writeError) {
    // If this status cannot be written, the job reports a failure even though the training itself
    // finished.
    recordFailure(describe(writeError));
    throw;
  }
  // The resume seed is dropped only after a complete run. After a stop or failure it stays in the
  // copy until the next start replaces or removes it.
  if (recovery) removeStaleDenseSeeds(project, dataset);
  return VrennaTrainingResult{.outputURL = output};
}

}  // namespace ot
