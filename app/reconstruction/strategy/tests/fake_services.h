/*
 * Fills a set of strategy services with lambdas that take their answers from the fields of one
 * FakeWorld and note what they were asked. A test builds a world, sets scripts, counts or errors,
 * hands the services and project to the code under test, and then reads the recorded commands,
 * events and fallbacks. The fields are looked up at call time, so they can be changed between runs
 * or from a hook in the middle of one. Solves and fallbacks are scripted by output folder name,
 * candidate executions by their order. The lambdas hold a pointer to the world, so it must stay in
 * place and outlive every copy of its services.
 */
#pragma once
// Stand-ins for everything a run asks of the tool runner, evaluation, sparse models and media:
// a scripted world in a temporary project folder. Tool commands write small real files (tool
// databases with the tables the work cache checks, sparse model files), so the file steps of
// the strategy (work cache, promotion, publication) run for real.

#include <sqlite3.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/reconstruction/records/candidates.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/records/tests/health_fixtures.h"
#include "app/reconstruction/sfm-database/variant_database.h"
#include "app/reconstruction/strategy/reconstruction_strategy.h"

namespace ot::testing_support {

namespace fs = std::filesystem;

// Runs one or more statements and turns the first failure into an exception. SQLite stops at the
// failing statement, and what ran before it stays unless a transaction is open.
inline void execSql(sqlite3* db, const std::string& sql) {
  char* message = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    // The text is copied before the buffer is freed, since SQLite owns that memory and the
    // exception needs the words afterwards.
    const std::string text = message ? message : "sqlite error";
    sqlite3_free(message);
    throw std::runtime_error(text);
  }
}

// A tool database with `images` images and descriptors, and `geometries` verified pairs.
inline void writeToolDatabase(const fs::path& file, std::int64_t images, std::int64_t geometries) {
  fs::create_directories(file.parent_path());
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot open " + file.string());
  try {
    // Creating only what is absent and then emptying the tables makes the call repeatable on one
    // file: the extractor writes images with 0 pairs, and the matcher later rewrites the same file
    // with its pairs. The transaction opened here stays open over all the inserts below.
    execSql(db,
            "CREATE TABLE IF NOT EXISTS images(image_id INTEGER PRIMARY KEY, name TEXT, camera_id INTEGER);"
            "CREATE TABLE IF NOT EXISTS descriptors(image_id INTEGER PRIMARY KEY, rows INTEGER, cols INTEGER, data BLOB);"
            "CREATE TABLE IF NOT EXISTS two_view_geometries(pair_id INTEGER PRIMARY KEY, rows INTEGER, cols INTEGER,"
            " data BLOB, config INTEGER);"
            "BEGIN; DELETE FROM images; DELETE FROM descriptors; DELETE FROM two_view_geometries;");
    // Ids start at 1 and the names run img1.jpg, img2.jpg and so on, the same names that
    // stageInputImages gives its files, so database and staged folder agree.
    for (std::int64_t i = 1; i <= images; ++i) {
      execSql(db, "INSERT INTO images VALUES(" + std::to_string(i) + ", 'img" + std::to_string(i) + ".jpg', 1);");
      execSql(db, "INSERT INTO descriptors VALUES(" + std::to_string(i) + ", 1, 128, x'00');");
    }
    // The pair ids are mere running numbers and name no two images. With 0 geometries the table
    // exists but stays empty, as after an extraction without matching.
    for (std::int64_t i = 1; i <= geometries; ++i)
      execSql(db, "INSERT INTO two_view_geometries VALUES(" + std::to_string(i) + ", 10, 2, x'00', 2);");
    execSql(db, "COMMIT;");
  } catch (...) {
    // Closing with the transaction still open rolls it back, so a failed write leaves the rows the
    // file had before.
    sqlite3_close(db);
    throw;
  }
  sqlite3_close(db);
}

// Writes the numbered subfolder that resolveSparseModel and readSparseModelCounts look for. Each
// file holds just its own name and is no readable model, which is why counts and health come from
// the scripts and not from these files.
inline void writeSparseModel(const fs::path& output) {
  fs::create_directories(output / "0");
  for (const char* name : {"cameras.bin", "images.bin", "points3D.bin"}) std::ofstream(output / "0" / name) << name;
}

// One tool command as the strategy issued it, kept in the order of the calls. Calibrations are
// listed here too, without units or estimate.
struct RecordedCommand {
  std::string title;
  std::vector<std::string> arguments;
  // Holds -1 when the command gave no start of its own, which tells that case apart from a start
  // at 0.
  double start = 0;
  double end = 0;
  std::optional<std::int64_t> units;
  std::optional<double> estimate;
};

// What one solve (identified by its output folder's name) does.
struct SolveScript {
  // An empty pointer means success. When set, it is thrown before any file is written, so the
  // failed solve leaves no new model behind.
  std::exception_ptr mapperError;       // thrown by the mapper command
  std::exception_ptr calibrationError;  // thrown by the view-graph calibration
  // When set, it is answered even if the output folder holds no model.
  std::optional<SparseModelCounts> counts;  // default: all images, 100 points
  // Wins over a health report set below.
  bool healthFails = false;
  std::optional<ReconstructionHealthReport> health;  // default: a sound report of all images
};

// What the mapper fallback of an attempt answers.
struct FallbackScript {
  // An attempt without a script gets returnGiven, a fallback that changes nothing. With returnNew
  // an unset report is answered as no report at all. With fail the error must be set, because
  // rethrowing an empty exception pointer is undefined.
  enum class Kind { returnGiven, returnNew, fail } kind = Kind::returnGiven;
  std::optional<ReconstructionHealthReport> report;  // for returnNew
  std::exception_ptr error;                          // for fail
};

// The hook runs first, then the error is thrown, and files are written only if there was none. An
// unset health becomes a sound report, so a script cannot ask for an execution that has no report.
struct CandidateScript {
  std::exception_ptr error;  // the execution throws this
  std::optional<ReconstructionHealthReport> health;  // default: a sound report of all images
  std::function<void()> during;  // runs inside the execution (cancel, look at bindings)
};

// Owns a scratch folder with project and tool, the scripts a test sets and the records it reads
// afterwards. The folder goes when the object does, so paths taken from it must not be used later.
class FakeWorld {
 public:
  // Needs a running test, whose suite and name go into the folder name together with the process
  // id, so parallel test processes keep apart. Two worlds in one test need different names, or the
  // second would delete the folder of the first.
  explicit FakeWorld(const std::string& name = "world") {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    root = fs::path(::testing::TempDir()) /
           ("strategy-" + name + "-" + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    project.url = root / "Scene.orvaletamrik";
    fs::create_directories(project.url);
    tool = root / "Tools" / "colmap";
    fs::create_directories(tool.parent_path());
    // A real executable file, so that checks on the tool's path find one. The fake runToolCommand
    // never starts it.
    std::ofstream(tool) << "#!/bin/sh\nexit 0\n";
    fs::permissions(tool, fs::perms::owner_all);
    wire();
  }
  ~FakeWorld() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor,
    // which would end the test program.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }

  fs::path glomap() const { return project.url / "Reconstruction" / "GLOMAP"; }
  // The event is stored before the hook runs, so a hook can already find it in events. The hook
  // runs inside the strategy's own call, which lets a test cancel at an exact point of the run.
  ReconstructionEventHandler handler() {
    return [this](const ReconstructionEvent& event) {
      events.push_back(event);
      if (onEventHook) onEventHook(event);
    };
  }
  std::vector<std::string> details() const {
    std::vector<std::string> out;
    for (const auto& event : events) out.push_back(event.detail);
    return out;
  }
  // Returns the first match. The pointer leads into the events vector and is no longer valid once
  // another event is recorded.
  const ReconstructionEvent* eventWithDetail(const std::string& detail) const {
    for (const auto& event : events)
      if (event.detail == detail) return &event;
    return nullptr;
  }
  // A command without arguments gives an empty name, so that positions here match those in
  // commands.
  std::vector<std::string> commandNames() const {
    std::vector<std::string> out;
    for (const auto& command : commands) out.push_back(command.arguments.empty() ? "" : command.arguments.front());
    return out;
  }
  // Each call makes a fresh telemetry recorder, while all scopes share the world's one
  // cancellation source. Host and image count are read here, so set them before the call. A past
  // budgetStart lets a test date the budget's beginning earlier than now.
  ReconstructionRunScope scope(bool withBudget = false, Timestamp budgetStart = std::chrono::system_clock::now()) {
    ReconstructionRunScope scope;
    scope.context.telemetry = std::make_shared<ReconstructionRunTelemetryRecorder>();
    scope.context.host = host;
    if (withBudget)
      scope.context.budget = std::make_shared<ReconstructionResourceBudgetController>(
          ReconstructionResourceBudget::make(imageCount, 16ull << 30), budgetStart);
    scope.cancellation = cancel.token();
    return scope;
  }

  ReconstructionHealthReport soundHealth(double density = 200) const { return soundReport(imageCount, density); }

  OrvaleProject project;
  fs::path root;
  fs::path tool;
  // The size most answers follow. With 30, staging writes 30 files, the extractor records 30
  // images, a matcher 29 verified pairs, and a solve without a script counts 30 registered images.
  std::int64_t imageCount = 30;
  const HostInfo* host = nullptr;
  CancellationSource cancel;
  ReconstructionStrategyServices services;

  std::vector<ReconstructionEvent> events;
  std::function<void(const ReconstructionEvent&)> onEventHook;
  std::vector<RecordedCommand> commands;
  std::vector<std::string> calibrations;
  std::vector<std::string> fallbacks;  // output folder names the fallback ran for
  std::vector<std::string> executedCandidates;
  // May be shorter than the number of executions: those past its end run with an empty script and
  // succeed.
  std::vector<CandidateScript> executionScripts;  // one per execution, in order
  // The services look scripts up with the indexing operator, which adds an empty entry for an
  // unknown name, so the size of the map says nothing about what a test scripted.
  std::map<std::string, SolveScript> solves;                // by output folder name
  std::map<std::string, FallbackScript> fallbackScripts;    // by output folder name
  ReconstructionPairGraphAblationApplication ablation;
  std::int64_t automaticGroupCount = 1;
  // Emptied, it makes auto-levelling throw instead of answering.
  std::optional<ReconstructionAutoLevelOutcome> levelOutcome = ReconstructionAutoLevelOutcome{true, "Auto-leveled scene"};
  // Replaces the real move completely: when set, nothing reaches the final folder unless the
  // override puts it there.
  std::function<void(const fs::path&, const fs::path&)> publishOverride;
  std::map<std::string, double> videoDurations;
  // A video that is not listed counts as 0 extracted frames, whereas one absent from
  // videoDurations makes the duration call throw.
  std::map<std::string, std::int64_t> extractedFrames;
  std::vector<std::pair<std::string, std::int64_t>> extractions;
  std::vector<std::shared_ptr<ReconstructionRunTelemetryRecorder>> recordersSeen;

 private:
  // Runs in the constructor's body, when all fields are initialised, also those declared further
  // down. A test may replace a single service afterwards and keep the others.
  void wire() {
    auto& s = services;
    s.bundledToolURL = [this](const std::string& name) {
      if (name != "colmap") throw ReconstructionRunnerError::missingBundledTool(name);
      return tool;
    };
    s.describeReconstructionInput = [](const ReconstructionRunInput& input) {
      return std::string(input.isSequenceLike() ? "sequence-like" : "unordered/mixed") + ", " +
             std::to_string(input.imageCount) + " images";
    };
    s.executeCandidate = [this](const ReconstructionRunScope& scope, const fs::path&, const ReconstructionWorkspace& ws,
                                const OrvaleProject&, ReconstructionMatchingMode mode,
                                const ReconstructionRunOptions& options, const ReconstructionEventHandler&) {
      // Recorded as mode and acceptance policy joined by a colon, so a test can check both in one
      // string.
      const std::string key(rawValue(mode));
      executedCandidates.push_back(key + ":" + std::string(rawValue(options.acceptancePolicy)));
      if (scope.context.telemetry)
        recordersSeen.push_back(scope.context.telemetry);
      // The entry just added gives the index, so the first execution takes script 0, and an
      // execution that fails still uses up its script.
      const auto index = executedCandidates.size() - 1;
      const auto script = index < executionScripts.size() ? executionScripts[index] : CandidateScript{};
      // Runs before the error is thrown, so one script can look at the state or cancel and still
      // fail. The script is a local copy, which a hook may outdate without harm.
      if (script.during) script.during();
      if (script.error) std::rethrow_exception(script.error);
      // From here on the execution succeeds and leaves the files that promotion and publication
      // need: database, model and images folder.
      writeToolDatabase(ws.workingURL / "database.db", imageCount, 3);
      writeSparseModel(ws.workingURL / "sparse");
      fs::create_directories(ws.workingURL / "images");
      std::ofstream(ws.workingURL / "images" / "img1.jpg") << "x";
      ReconstructionCandidateExecution execution;
      execution.workspaceURL = ws.workingURL;
      execution.databaseURL = ws.workingURL / "database.db";
      execution.sparseOutputURL = ws.workingURL / "sparse";
      execution.healthReport = script.health ? script.health : std::optional(soundHealth());
      return execution;
    };
    s.evaluateCandidateExecution = [this](const std::string& id, const ReconstructionCandidateExecution& execution) {
      ReconstructionCandidateEvaluation evaluation;
      evaluation.candidateID = id;
      evaluation.hasReadableSparseModel = true;
      evaluation.telemetryScore = 0.5;
      // Safety and quality issues are added independently, so a candidate can carry both. An issue
      // here does not sway the fake decide, which looks only at the model flag and the scripted
      // outcomes.
      if (unsafeIDs.contains(id))
        evaluation.safety.issues.push_back({.id = "UNSAFE",
                                              .severity = ReconstructionEvaluationSeverity::blocking,
                                              .message = "unsafe geometry"});
      if (!execution.healthReport)
        evaluation.quality.issues.push_back({.id = "NO_HEALTH", .message = "missing health report"});
      return evaluation;
    };
    // Files the error text as a blocking resource issue under the candidate's own id, where a test
    // can find the cause again.
    s.makeFailedCandidateEvaluation = [](const ReconstructionAutomaticCandidate& candidate, const OrvaleProject&,
                                         const std::string& text) {
      ReconstructionEvaluatedAutomaticCandidate failed;
      failed.candidate = candidate;
      failed.evaluation.candidateID = candidate.id;
      failed.evaluation.resources.issues.push_back({.id = "CANDIDATE_EXECUTION_FAILED",
                                                    .dimension = ReconstructionEvaluationDimension::resource,
                                                    .severity = ReconstructionEvaluationSeverity::blocking,
                                                    .message = text});
      return failed;
    };
    s.decide = [this](const ReconstructionCandidateEvaluation& evaluation) {
      ReconstructionCandidateDecision decision;
      decision.evaluation = evaluation;
      if (!evaluation.hasReadableSparseModel) {
        decision.fatalReason = ReconstructionFatalDecisionReason::unreadableSparseModel;
        return decision;
      }
      // There are three cases: an id without an entry is normal, an entry with an outcome gets
      // that outcome, and an entry holding nothing becomes a fatal decision.
      std::optional<ReconstructionOutcome> outcome = ReconstructionOutcome::normal;
      if (auto found = decisionOutcomes.find(evaluation.candidateID); found != decisionOutcomes.end())
        outcome = found->second;
      decision.outcome = outcome;
      if (!outcome) decision.fatalReason = ReconstructionFatalDecisionReason::unreadableSparseModel;
      // An empty outcome equals no enumerator, so a fatal decision allows no automatic training.
      decision.allowsAutomaticTraining = outcome == ReconstructionOutcome::normal;
      decision.allowsManualTraining = outcome.has_value() && !noManualTraining.contains(evaluation.candidateID);
      decision.requiresPartialConfirmation = outcome == ReconstructionOutcome::usablePartial;
      return decision;
    };
    s.select = [](const std::vector<ReconstructionCandidateDecision>& decisions,
                  const std::optional<std::string>& baseline) {
      ReconstructionCandidateSelector::Selection selection;
      // With a baseline only that candidate counts. If it is fatal or not in the list, the
      // selection stays empty and no other candidate steps in.
      if (baseline) {
        for (const auto& decision : decisions)
          if (decision.evaluation.candidateID == *baseline) {
            if (!decision.fatalReason) selection.decision = decision;
            break;
          }
        return selection;
      }
      // The lowest outcome in enumerator order wins, and the strict comparison keeps the earlier
      // candidate on a tie. Reading the outcome relies on decide, which gives each decision
      // without one a fatal reason.
      for (const auto& decision : decisions)
        if (!decision.fatalReason && (!selection.decision || *decision.outcome < *selection.decision->outcome))
          selection.decision = decision;
      return selection;
    };
    s.autoLevel = [this](const fs::path& model, const fs::path&) {
      // Levelling must come after a model is in place, so a wrong order of steps shows up as an
      // error.
      if (!fs::exists(model)) throw std::runtime_error("no model to level");
      if (!levelOutcome) throw std::runtime_error("no gravity samples");
      return *levelOutcome;
    };
    s.publish = [this](const fs::path& working, const fs::path& finalFolder) {
      // Without an override the folders really move, so tests see the true result of a publication
      // on disk.
      if (publishOverride) return publishOverride(working, finalFolder);
      replaceByMoving(working, finalFolder);
    };

    s.stageInputImages = [this](const ReconstructionRunScope&, const OrvaleProject&, const fs::path& working,
                                const ReconstructionEventHandler&) {
      StagedReconstructionImages staged;
      staged.directoryURL = working / "images";
      fs::create_directories(staged.directoryURL);
      for (std::int64_t i = 1; i <= imageCount; ++i) {
        const auto name = "img" + std::to_string(i) + ".jpg";
        // The number makes each file's bytes differ from its neighbours', and the salt changes all
        // of them under unchanged names. A test can thus offer a second run other photos with the
        // same file names.
        std::ofstream(staged.directoryURL / name) << "image " << i << imageContentSalt;
        staged.images.push_back({.url = staged.directoryURL / name,
                                 .inputItemID = name,
                                 .cameraGroupInput = {.imageName = name, .stagedURL = staged.directoryURL / name}});
      }
      return staged;
    };
    s.makeSharedCameraGroupPlan = [](const std::vector<ReconstructionCameraGroupInput>&, const std::string& strategy,
                                     Timestamp) {
      ReconstructionCameraGroupPlan plan;
      plan.featureExtractorSingleCamera = true;
      plan.featureExtractorStrategy = strategy;
      // The group list and groupCount are set together here and in the automatic plan, so readers
      // of either see the same number.
      plan.groups.resize(1);
      plan.groupCount = 1;
      return plan;
    };
    // The number of groups comes from automaticGroupCount, so a test can play a capture from
    // several cameras without changing the images.
    s.makeAutomaticCameraGroupPlan = [this](const std::vector<ReconstructionCameraGroupInput>&, Timestamp) {
      ReconstructionCameraGroupPlan plan;
      plan.featureExtractorStrategy = "per-image-cameras-for-mixed-groups";
      plan.groups.resize(static_cast<std::size_t>(automaticGroupCount));
      plan.groupCount = automaticGroupCount;
      return plan;
    };
    s.writeCameraGroupPlan = [](const ReconstructionCameraGroupPlan&, const fs::path& folder) {
      std::ofstream(folder / "camera-groups.json") << "{}";
    };
    // Tells the tool's commands apart by their first argument and writes the files each would
    // leave. A command with another name is recorded and does nothing more.
    s.runToolCommand = [this](const ReconstructionRunScope& scope, const ToolCommand& command,
                              const ReconstructionEventHandler&) {
      // Checked before recording, so a command refused by cancellation does not appear in
      // commands.
      scope.throwIfCancelled();
      // Recorded before any scripted error is thrown, so a command that fails is still listed.
      commands.push_back({command.title, command.arguments, command.progressStart.value_or(-1), command.progressEnd,
                          command.totalUnitCount, command.expectedDurationSeconds});
      const auto& name = command.arguments.at(0);
      // Gives the argument after the first occurrence of the option, or an empty path when it is
      // absent. The option must therefore be followed by its value.
      const auto value = [&](const std::string& option) {
        const auto at = std::find(command.arguments.begin(), command.arguments.end(), option);
        return at == command.arguments.end() ? fs::path() : fs::path(*(at + 1));
      };
      if (name == "feature_extractor") {
        if (featureError) std::rethrow_exception(featureError);
        // Extraction writes 0 pairs and so clears those of an earlier matching in the same file.
        writeToolDatabase(value("--database_path"), imageCount, 0);
      } else if (name == "sequential_matcher" || name == "exhaustive_matcher") {
        // Only the exhaustive matcher throws this, so a test can let the sequential pass succeed
        // and fail the rescue after it.
        if (name == "exhaustive_matcher" && rescueMatcherError) std::rethrow_exception(rescueMatcherError);
        writeToolDatabase(value("--database_path"), imageCount, imageCount - 1);
      } else if (name == "mapper" || name == "global_mapper") {
        const auto output = value("--output_path");
        // The output folder's name picks the script, so several solves in one run can each have a
        // fate of their own.
        const auto& script = solves[output.filename().string()];
        if (script.mapperError) std::rethrow_exception(script.mapperError);
        writeSparseModel(output);
      }
    };
    s.runViewGraphCalibrator = [this](const ReconstructionRunScope&, const fs::path&, const fs::path& database,
                                      std::int64_t, std::int64_t, bool, const std::string& title,
                                      const ReconstructionEventHandler&, double end, double start) {
      calibrations.push_back(title);
      // The signature passes the end of the progress range before its start, while the record
      // keeps start first.
      commands.push_back({title, {"view_graph_calibrator", "--database_path", database.string()}, start, end, {}, {}});
      // The database file's stem names the attempt: for a database called rescue.db the script
      // under sparse-rescue is consulted, the same entry that the mapper reads for that output
      // folder.
      const auto attempt = database.stem().string();
      for (const auto& [output, script] : solves)
        if (output == "sparse-" + attempt && script.calibrationError) std::rethrow_exception(script.calibrationError);
    };
    // The camera flag goes through featureExtractorUsesSingleCamera, so the recorded arguments
    // show what the plan really leads to and not a fixed answer.
    s.featureExtractorArguments = [](const fs::path& database, const fs::path& images,
                                     const ReconstructionCameraGroupPlan& cameraPlan,
                                     const ReconstructionRunOptions& options) {
      return std::vector<std::string>{"feature_extractor", "--database_path", database.string(), "--image_path",
                                      images.string(), "--ImageReader.single_camera",
                                      featureExtractorUsesSingleCamera(cameraPlan) ? "1" : "0",
                                      "--FeatureExtraction.max_image_size",
                                      std::to_string(options.featureSettings.maxImageSize)};
    };
    // Every mode but allPairs gives the sequential matcher. The name chosen here is the one
    // runToolCommand branches on.
    s.matcherArguments = [](const fs::path& database, bool, std::int64_t, ReconstructionMatchingMode mode) {
      return std::vector<std::string>{mode == ReconstructionMatchingMode::allPairs ? "exhaustive_matcher"
                                                                                   : "sequential_matcher",
                                      "--database_path", database.string()};
    };
    s.mapperArguments = [](const fs::path& database, const StagedReconstructionImages& staged, const fs::path& output,
                           const std::optional<fs::path>& list, const ReconstructionRunOptions& options, bool) {
      const bool global = options.mapperMode == ReconstructionMapperMode::global;
      std::vector<std::string> arguments{global ? "global_mapper" : "mapper", "--database_path", database.string(),
                                         "--image_path", staged.directoryURL.string(), "--output_path",
                                         output.string()};
      // The option's prefix must fit the mapper that was chosen, and without a list neither option
      // is passed.
      if (list) {
        arguments.push_back(global ? "--GlobalMapper.image_list_path" : "--Mapper.image_list_path");
        arguments.push_back(list->string());
      }
      return arguments;
    };
    // Only names a folder: nothing is created there.
    s.captureVerifiedObservationSnapshot = [](const fs::path&, const fs::path&, const fs::path& working,
                                              ReconstructionMatchingMode, const ReconstructionRunOptions&,
                                              const ReconstructionCameraGroupPlan&, std::int64_t) {
      return working / "observations";
    };
    s.runPairGraphAblation = [this](const ReconstructionRunScope&, ReconstructionPairGraphAblationMode, const fs::path&,
                                    const fs::path&, const fs::path&, const StagedReconstructionImages&,
                                    const std::vector<ReconstructionPlannedPairEvidence>&,
                                    const ReconstructionEventHandler&) { return ablation; };
    s.candidateDatabaseURL = [](const fs::path& base, const fs::path& working, const std::string& id) {
      std::string name = id;
      // Characters other than letters, digits, dash and underscore become dashes, so the id a.b/c
      // gives the file a-b-c.db and no subfolder. The cast is needed because isalnum is undefined
      // for negative char values.
      for (auto& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') c = '-';
      const auto target = working / ".candidate-databases" / (name + ".db");
      // A real copy of the database, so the base must have been written before a candidate asks
      // for its own.
      ReconstructionPairGraphVariantDatabase::copyBaseDatabase(base, target);
      return target;
    };
    s.resolveSparseModel = [](const fs::path& output) -> std::optional<fs::path> {
      if (fs::exists(output / "0")) return output / "0";
      return std::nullopt;
    };
    s.readSparseModelCounts = [this](const fs::path& output) -> std::optional<SparseModelCounts> {
      const auto& script = solves[output.filename().string()];
      // Scripted counts come before the look at the disk. Without them a missing model folder
      // means no counts, as after a failed mapper.
      if (script.counts) return script.counts;
      if (!fs::exists(output / "0")) return std::nullopt;
      return SparseModelCounts{imageCount, 100};
    };
    // Never looks at the disk: without a script the answer is a sound report, even for a folder
    // that holds no model.
    s.computeReconstructionHealth = [this](const fs::path& output) {
      const auto& script = solves[output.filename().string()];
      if (script.healthFails) throw std::runtime_error("unreadable model");
      return script.health ? *script.health : soundHealth();
    };
    // Hands its inputs through unchanged and reads nothing from the database, so an absent health
    // report stays absent and can lead to the missing-health issue in the evaluation.
    s.readDatabaseSnapshot = [](const ReconstructionRunScope&, const fs::path& workspace, const fs::path& output,
                                const std::optional<ReconstructionHealthReport>& health,
                                const ReconstructionInputManifest& manifest, const fs::path& database, Timestamp) {
      ReconstructionCandidateExecution execution;
      execution.workspaceURL = workspace;
      execution.databaseURL = database;
      execution.sparseOutputURL = output;
      execution.healthReport = health;
      execution.inputManifest = manifest;
      return execution;
    };
    s.runMapperFallback = [this](const ReconstructionRunScope&, const fs::path&, const fs::path&,
                                 const fs::path&, const StagedReconstructionImages&, const fs::path& output,
                                 const std::optional<ReconstructionHealthReport>& given, std::int64_t,
                                 const std::optional<fs::path>&,
                                 const ReconstructionEventHandler&) -> std::optional<ReconstructionHealthReport> {
      // Noted before the script is played, so a fallback that throws is recorded too.
      fallbacks.push_back(output.filename().string());
      const auto& script = fallbackScripts[output.filename().string()];
      switch (script.kind) {
        case FallbackScript::Kind::returnGiven:
          return given;
        case FallbackScript::Kind::returnNew:
          // Only this answer writes a model. The others leave the output folder as the mapper left
          // it.
          writeSparseModel(output);
          return script.report;
        case FallbackScript::Kind::fail:
          std::rethrow_exception(script.error);
      }
      // Reached by none of the enumerators above, but it gives the function a value on every path.
      return given;
    };
    s.writeImageList = [this](const std::vector<fs::path>& urls, const std::set<std::string>& excluded,
                              const fs::path& file) {
      std::ofstream out(file);
      for (const auto& url : urls)
        if (!excluded.contains(url.filename().string())) out << url.filename().string() << "\n";
      // Holds the set of the latest call only, and an empty set overwrites an earlier one.
      writtenExclusions = excluded;
    };
    s.videoDurationSeconds = [this](const fs::path& video) {
      const auto found = videoDurations.find(video.filename().string());
      if (found == videoDurations.end()) throw std::runtime_error("cannot read the duration");
      return found->second;
    };
    s.countExtractedFrames = [this](const fs::path& video, const fs::path&) {
      return extractedFrames[video.filename().string()];
    };
    s.extractVideoKeyframes = [this](const CapturePreviewItem& item, const fs::path&, VideoFrameExtractionPreset preset,
                                     std::int64_t maximum, const VideoFrameExtractionProgressHandler& progress,
                                     const CancellationToken&) {
      // An unexpected preset marks the test as failed but lets the run go on, so later checks
      // still report.
      EXPECT_EQ(preset, VideoFrameExtractionPreset::more);
      // Display name and frame limit are noted before a scripted error, so a refused extraction is
      // listed as well.
      extractions.emplace_back(item.displayName, maximum);
      if (extractionError) std::rethrow_exception(extractionError);
      // Reports once, halfway: a maximum of 100 gives 50 of 100, and an odd one rounds down.
      progress({.completedFrames = maximum / 2, .totalFrames = maximum, .detail = "selected frames"});
    };
    s.reportDenseFrameProgress = [](const VideoFrameExtractionProgress& progress,
                                    const ReconstructionEventHandler& onEvent) {
      // Puts the counts into the log line, so the halfway report above can be found again among
      // the recorded events as, for example, 50 of 100.
      onEvent({.progress = 0.05, .detail = "Preparing dense video frames",
               .logLine = std::to_string(progress.completedFrames) + " of " + std::to_string(progress.totalFrames)});
    };
  }

 public:
  std::map<std::string, std::optional<ReconstructionOutcome>> decisionOutcomes;  // by candidate id; none: fatal
  std::set<std::string> unsafeIDs;         // evaluations with a blocking safety issue
  std::set<std::string> noManualTraining;  // decisions that allow no manual training
  // This and the two errors below are thrown on each matching call for as long as they are set. A
  // test that wants a later run to succeed must clear them.
  std::exception_ptr featureError;
  std::exception_ptr rescueMatcherError;
  std::exception_ptr extractionError;
  std::set<std::string> writtenExclusions;
  std::string imageContentSalt;
};

// Wraps an error for the script fields above. The static type is what gets stored, so pass the
// concrete error: one passed through a reference to its base would lose its own type and miss the
// matching catch.
template <typename E>
std::exception_ptr errorOf(E error) {
  return std::make_exception_ptr(std::move(error));
}

}  // namespace ot::testing_support
