// The last step of every run: decide, select, archive every candidate, promote, level, report
// and publish in one move.

#include <algorithm>
#include <system_error>

#include "app/common/item_identity.h"
#include "app/common/logger.h"

#include "app/reconstruction/health/pair_graph_analysis.h"
#include "app/reconstruction/records/decision_artifacts.h"
#include "app/reconstruction/records/health_rules.h"
#include "app/reconstruction/records/run_files.h"
#include "app/reconstruction/records/runner_error.h"
#include "app/reconstruction/sfm-database/variant_database.h"
#include "app/reconstruction/strategy/reconstruction_strategy.h"
#include "app/reconstruction/strategy/strategy_events.h"

namespace ot {

namespace fs = std::filesystem;
using namespace strategy_detail;
using ReconstructionDecisionArtifactStore::candidateDiagnosticsRelativePath;

namespace {

// Turns a list of evaluated candidates into one published result, and holds the helpers that
// record failed candidates and explain them. The run paths fill the list and hand it to
// finalizeReconstructionDecision, which works inside one private folder until its publish call.
// The order of steps matters there: the selected database is cloned before archiving, the promoted
// model is taken from the archive, and reports are written before intermediate files go. A run
// without a usable candidate leaves through noUsableSolve, whose cause is picked from the entries
// and the termination reason.
std::optional<std::string> firstIssueMessage(const std::vector<ReconstructionEvaluationIssue>& issues) {
  if (issues.empty()) return std::nullopt;
  return issues.front().message;
}

// The order of the list sets the precedence: with both a safety and a quality issue present, the
// safety message is returned. The fixed text at the end serves an evaluation that has no issue in
// these four groups.
std::string failureReason(const ReconstructionCandidateEvaluation& evaluation) {
  for (const auto* issues : {&evaluation.resources.issues, &evaluation.safety.issues, &evaluation.coverage.issues,
                             &evaluation.quality.issues})
    if (auto message = firstIssueMessage(*issues)) return *message;
  return "No readable sparse model";
}

// Takes the first entry with that role. An empty result has a meaning of its own: the finalizer
// then sets the authority to explicitNonAutomatic, which rules out automatic training.
std::optional<std::string> protectedBaselineID(const std::vector<ReconstructionEvaluatedAutomaticCandidate>& evaluated) {
  for (const auto& entry : evaluated)
    if (entry.candidate.role == ReconstructionAutomaticCandidateRole::protectedBaseline) return entry.candidate.id;
  return std::nullopt;
}

std::string outcomeTitle(ReconstructionOutcome outcome) {
  switch (outcome) {
    case ReconstructionOutcome::normal:
      return "Reconstruction complete";
    case ReconstructionOutcome::usablePartial:
      return "Partial reconstruction ready for review";
    case ReconstructionOutcome::notRecommended:
      return "Reconstruction needs review";
    case ReconstructionOutcome::unsafe:
      return "Reconstruction is unsafe to train";
  }
  // Reached for a value outside the enumerators above, so that every path returns a text.
  return "Reconstruction complete";
}

fs::path standardized(const fs::path& path) { return path.lexically_normal(); }

// Compares the texts of the paths after lexical clean-up and does not look at the disk, so a
// symbolic link and its target count as different. For example `run/./work/` becomes `run/work/`,
// then loses its empty last part and equals `run/work`.
bool samePath(const fs::path& a, const fs::path& b) {
  auto left = standardized(a), right = standardized(b);
  // A trailing separator names the same folder.
  if (!left.has_filename()) left = left.parent_path();
  if (!right.has_filename()) right = right.parent_path();
  return left == right;
}

}  // namespace

std::vector<std::string> candidateFailureExplanations(
    const std::vector<ReconstructionEvaluatedAutomaticCandidate>& evaluatedCandidates) {
  std::vector<std::string> explanations;
  explanations.reserve(evaluatedCandidates.size());
  for (const auto& entry : evaluatedCandidates)
    explanations.push_back(entry.candidate.id + ": " + failureReason(entry.evaluation));
  return explanations;
}

// Both arguments are moved into the error, so the log line is built from the error and not from
// the emptied arguments. The error is returned, not thrown, because one caller throws it and
// another wraps it in an exception pointer.
ReconstructionRunnerError noUsableSolve(std::vector<std::string> reasons, ReconstructionFailureCause cause) {
  static const Logger log("reconstruction", "strategy");
  auto error = ReconstructionRunnerError::automaticReconstructionFailed(std::move(reasons), std::move(cause));
  log.error(error.technicalDescription());
  return error;
}

// Rethrows the stored exception to learn its type. `error` must hold an exception, since
// std::rethrow_exception requires a non-null pointer.
std::exception_ptr tellingAFullDisk(std::exception_ptr error, const fs::path& writtenFolder) {
  try {
    std::rethrow_exception(error);
  } catch (const CancellationError&) {
    // A cancellation leaves before the disk is considered, so a run the person stopped is not
    // reported as a full disk.
    return error;
  } catch (const std::exception& thrown) {
    auto cause = ReconstructionFailureCause::of(thrown, writtenFolder);
    if (cause.kind != ReconstructionFailureCause::Kind::diskFull) return error;
    // A runner error that tells this full disk already stays as it is; any other error of a full
    // disk (a file system's, SQLite's) is worded for a file the person never made, or not at all.
    const auto* runner = dynamic_cast<const ReconstructionRunnerError*>(&thrown);
    // The second lookup is made without the folder. If the runner error gives the same cause by
    // itself, it already says enough; if the full disk shows up with the folder's help alone, a
    // new error is built below.
    if (runner && ReconstructionFailureCause::of(thrown) == cause) return error;
    // The old text survives as the reason of the new error: the technical description of a runner
    // error, or what() of another exception. noUsableSolve writes it to the log.
    return std::make_exception_ptr(
        noUsableSolve({runner ? runner->technicalDescription() : std::string(thrown.what())}, std::move(cause)));
  } catch (...) {
  }
  // Also reached after the catch-all above: an exception outside std::exception offers no text to
  // examine, so it goes on unchanged.
  return error;
}

ReconstructionFailureCause noUsableSolveCause(
    const std::vector<ReconstructionEvaluatedAutomaticCandidate>& evaluatedCandidates,
    ReconstructionTerminationReason reason) {
  // Collects the causes in list order and puts the run's own limit last. Three entries of which
  // one carries a cause, in a run that ended at a limit, give two causes to weigh. The list may be
  // empty when neither source has one.
  std::vector<ReconstructionFailureCause> causes;
  for (const auto& entry : evaluatedCandidates)
    if (entry.failureCause) causes.push_back(*entry.failureCause);
  if (auto limit = ReconstructionFailureCause::ofTermination(reason)) causes.push_back(std::move(*limit));
  return ReconstructionFailureCause::mostTelling(causes);
}

void recordFailedCandidate(std::vector<ReconstructionEvaluatedAutomaticCandidate>& evaluatedCandidates,
                           const ReconstructionStrategyServices& services,
                           const ReconstructionAutomaticCandidate& candidate, const OrvaleProject& project,
                           const std::string& text, ReconstructionFailureCause cause) {
  evaluatedCandidates.push_back(services.makeFailedCandidateEvaluation(candidate, project, text));
  // The services' evaluation is built from the text alone, so the cause is attached to the new
  // entry afterwards. noUsableSolveCause reads this field; an entry without it adds nothing to the
  // explanation of a failed run.
  evaluatedCandidates.back().failureCause = std::move(cause);
}

void recordBudgetStoppedCandidate(std::vector<ReconstructionEvaluatedAutomaticCandidate>& evaluatedCandidates,
                                  const ReconstructionStrategyServices& services,
                                  const ReconstructionAutomaticCandidate& candidate, const OrvaleProject& project,
                                  const ReconstructionResourceBudgetViolation& violation) {
  // The cause is derived from the violation itself, so later steps do not have to read it back out
  // of the text.
  recordFailedCandidate(evaluatedCandidates, services, candidate, project,
                        "Resource budget reached: " + std::string(violation.rawValue()),
                        ReconstructionFailureCause::of(violation));
}

std::map<std::string, ReconstructionObservabilityReport> archiveCandidateDiagnostics(
    const std::string& runID, const std::vector<ReconstructionEvaluatedAutomaticCandidate>& evaluatedCandidates,
    const std::vector<ReconstructionCandidateDecision>& decisions, const fs::path& workingFolder,
    const fs::path& canonicalDatabase, const std::string& selectedCandidateID) {
  std::map<std::string, ReconstructionObservabilityReport> reports;
  for (const auto& entry : evaluatedCandidates) {
    const auto& execution = entry.execution;
    std::optional<ReconstructionObservabilityReport> observability;
    if (execution) {
      // A report the execution already carries is kept; otherwise one is built here from the
      // candidate's database and records. An entry without an execution gets no report but still
      // gets a folder holding its evaluation.
      observability = execution->observabilityReport;
      if (!observability) {
        // The selected candidate's own database may be gone by now; its copy is canonical.
        const auto database = entry.candidate.id == selectedCandidateID ? canonicalDatabase : execution->databaseURL;
        observability = makeCandidateObservabilityReport(database, execution->inputManifest, execution->healthReport,
                                                         execution->telemetrySnapshot, entry.candidate.id);
      }
      if (observability) {
        // Report and map key get the same id, because the finalizer looks the selected report up
        // by the selected id.
        observability->candidateID = entry.candidate.id;
        reports.insert_or_assign(entry.candidate.id, *observability);
      }
    }

    // The folder is named after the evaluation's id, while the decision lookup below uses the
    // candidate's own. The two must be the same text: the finalizer rebuilds this path from the
    // selected id to find the model it promotes.
    const auto relative = candidateDiagnosticsRelativePath(runID, entry.evaluation.candidateID);
    const auto folder = workingFolder / relative;
    // Old content has to go first, because fs::copy without an overwrite option fails on a file
    // that already exists.
    removeItemQuietly(folder);
    fs::create_directories(folder);
    if (execution && itemThere(execution->sparseOutputURL))
      fs::copy(execution->sparseOutputURL, folder / "sparse",
               fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    writeJSONArtifact(entry.evaluation.toJson(), folder / kCandidateEvaluationFileName);
    if (execution && execution->healthReport) {
      auto copy = *execution->healthReport;
      // The path is stored relative to the working folder, so it still holds after the folder has
      // been published under another name. A copy is changed, which leaves the execution's report
      // as it was.
      copy.sourceModelPath = relative + "/sparse/0";
      writeHealthReportJSON(copy, folder / "reconstruction-health.json");
    }
    if (observability) {
      auto copy = *observability;
      copy.candidateID = entry.evaluation.candidateID;
      writeObservabilityReport(copy, folder);
    }
    // The images are linked for a candidate that may be trained by hand, so that its archive
    // folder can serve as a dataset. The finalizer hands out this very folder when no model was
    // promoted.
    const auto decision = std::find_if(decisions.begin(), decisions.end(), [&](const auto& d) {
      return d.evaluation.candidateID == entry.candidate.id;
    });
    if (decision != decisions.end() && decision->allowsManualTraining && execution)
      ReconstructionDecisionArtifactStore::linkCandidateImages(folder);
  }
  return reports;
}

ReconstructionResult finalizeReconstructionDecision(
    const std::string& runID, std::vector<ReconstructionEvaluatedAutomaticCandidate> evaluatedCandidates,
    const fs::path& workingFolder, const fs::path& finalFolder, ReconstructionTerminationReason terminationReason,
    const std::string& runLabel, const ReconstructionEventHandler& onEvent,
    const ReconstructionStrategyServices& services) {
  // Set before the decisions are made, because each decision is derived from the evaluation and
  // the report is assembled from those decisions.
  for (auto& entry : evaluatedCandidates)
    entry.evaluation.artifactIdentifier = candidateDiagnosticsRelativePath(runID, entry.candidate.id);
  const auto baselineID = protectedBaselineID(evaluatedCandidates);

  ReconstructionDecisionReport report;
  report.generatedAt = std::chrono::system_clock::now();
  report.runID = runID;
  report.policyVersion = 1;
  report.terminationReason = terminationReason;
  for (const auto& entry : evaluatedCandidates) report.candidates.push_back(services.decide(entry.evaluation));
  // The selection may come back without a decision. `selectedID` is then empty, and the
  // publication checks below end the run with an error.
  const auto selection = services.select(report.candidates, baselineID);
  const auto selectedID = selection.decision ? std::optional(selection.decision->evaluation.candidateID) : std::nullopt;

  // The selected decision's fatal reason has priority. Failing that, the first one in list order
  // is reported, even if the selected candidate itself has none. The reason noEvaluableCandidate
  // is left for a run with neither a selection nor a fatal reason.
  if (selection.decision && selection.decision->fatalReason) {
    report.fatalReason = selection.decision->fatalReason;
  } else {
    for (const auto& decision : report.candidates)
      if (decision.fatalReason) {
        report.fatalReason = decision.fatalReason;
        break;
      }
    if (!report.fatalReason && !selection.decision)
      report.fatalReason = ReconstructionFatalDecisionReason::noEvaluableCandidate;
  }
  report.protectedBaselineCandidateID = baselineID;
  // The baseline is tested first, so a certificate does not change the authority of a run without
  // one. With a baseline, a certificate gives independentlyPromoted and its absence gives
  // protectedBaseline.
  report.selectionAuthority = !baselineID ? ReconstructionSelectionAuthority::explicitNonAutomatic
                              : selection.promotionCertificateReference
                                  ? ReconstructionSelectionAuthority::independentlyPromoted
                                  : ReconstructionSelectionAuthority::protectedBaseline;
  report.promotionCertificateReference = selection.promotionCertificateReference;
  report.selectedCandidateID = selectedID;
  report.outcome = selection.decision ? selection.decision->outcome : std::nullopt;

  // Publication checks.
  const auto selectedEntry =
      selectedID ? std::find_if(evaluatedCandidates.begin(), evaluatedCandidates.end(),
                                [&](const auto& entry) { return entry.candidate.id == *selectedID; })
                 : evaluatedCandidates.end();
  const auto selectedDecision = report.selectedDecision();
  // The test against end() comes first, so that a missing entry is not dereferenced. An error
  // thrown here or just below comes before any copying and publishing, so the final folder is not
  // touched.
  if (selectedEntry == evaluatedCandidates.end() || !selectedEntry->execution || !selectedDecision ||
      !selectedDecision->outcome)
    throw noUsableSolve(candidateFailureExplanations(evaluatedCandidates),
                        noUsableSolveCause(evaluatedCandidates, terminationReason));
  // The id can be dereferenced here: an empty one has set selectedEntry to end() and ended the run
  // above.
  if (!report.hasCanonicalPublicationAuthority(*selectedID))
    throw noUsableSolve({*selectedID + ": selected reconstruction lacks canonical publication authority"},
                        noUsableSolveCause(evaluatedCandidates, terminationReason));
  const auto& execution = *selectedEntry->execution;
  const auto outcome = *selectedDecision->outcome;
  // In the shared-sequence path this is also the name of the common matched database. From here on
  // the name stands for the selected candidate's database, and the archiving step below reads it
  // there.
  const auto canonicalDatabase = workingFolder / "database.db";
  cloneCandidateDatabase(execution.databaseURL, canonicalDatabase);

  const auto archived = archiveCandidateDiagnostics(runID, evaluatedCandidates, report.candidates, workingFolder,
                                                    canonicalDatabase, *selectedID);
  const auto selectedRelative = candidateDiagnosticsRelativePath(runID, *selectedID);
  // Promotion reads the archived copy of the model, so the archive must be complete by now. An
  // empty result means nothing was promoted: levelling is skipped and the result points into the
  // archive folder instead.
  const auto promoted = ReconstructionDecisionArtifactStore::promoteSparseOutput(
      *selectedDecision, report, workingFolder / selectedRelative / "sparse", workingFolder);

  if (promoted) {
    send(onEvent, 0.95, "Leveling scene");
    // Levelling is optional. An ordinary error turns into an event text and the run is still
    // published, while a cancellation is passed on and ends the run before publishing.
    try {
      const auto levelled = services.autoLevel(*promoted / "0", workingFolder / "images");
      send(onEvent, 0.97, levelled.applied ? "Scene leveled" : "Checking scene level", levelled.summary);
    } catch (const CancellationError&) {
      throw;
    } catch (const std::exception& error) {
      send(onEvent, 0.97, "Checking scene level", std::string("Scene auto-level skipped: ") + error.what());
    }
  }

  std::optional<ReconstructionObservabilityReport> observability;
  if (const auto found = archived.find(*selectedID); found != archived.end())
    observability = found->second;
  else
    observability = execution.observabilityReport;
  ReconstructionDecisionArtifactStore::writeDecisionArtifacts(selectedEntry->inputManifest, execution.healthReport,
                                                              observability, report, workingFolder);
  // Must stay after the archiving step, which may still read the candidates' own databases to
  // build missing reports.
  removeIntermediateDatabases(workingFolder);
  for (const auto& entry : evaluatedCandidates) {
    if (!entry.execution) continue;
    const auto& sparse = entry.execution->sparseOutputURL;
    // Removes a model folder that lies directly in the working folder, such as `sparse-a`, now
    // that the archive has a copy. Models elsewhere are left alone, and so is the promoted folder,
    // even if a candidate wrote straight into it.
    if (samePath(standardized(sparse).parent_path(), workingFolder) && !(promoted && samePath(sparse, *promoted)))
      removeItemQuietly(sparse);
  }

  // Up to this call the function writes under the working folder. An exception before it therefore
  // leaves the final folder as it was.
  services.publish(workingFolder, finalFolder);

  send(onEvent, 1.0, outcomeTitle(outcome),
       runLabel + " selected " + *selectedID + " with outcome " + std::string(rawValue(outcome)));

  ReconstructionResult result;
  result.outcome = outcome;
  result.selectedCandidateID = *selectedID;
  // These paths start from the final folder because the working folder's content has just been
  // published there.
  if (promoted) result.promotedOutputURL = finalFolder / "sparse";
  result.selectedSparseOutputURL = finalFolder / selectedRelative / "sparse";
  result.decisionReportURL = finalFolder / "decision" / kDecisionReportFileName;
  if (observability) result.observabilityReportURL = observabilityReportURL(finalFolder);
  result.healthReport = execution.healthReport;
  if (selectedDecision->allowsManualTraining)
    result.manualTrainingDatasetURL = promoted ? finalFolder : finalFolder / selectedRelative;
  // Automatic training needs the decision's consent and the baseline authority together. A
  // candidate selected through a certificate can thus be trained by hand, if its decision allows
  // that, but not automatically.
  result.allowsAutomaticTraining = selectedDecision->allowsAutomaticTraining &&
                                   report.selectionAuthority == ReconstructionSelectionAuthority::protectedBaseline;
  result.allowsManualTraining = selectedDecision->allowsManualTraining;
  result.requiresPartialConfirmation = selectedDecision->requiresPartialConfirmation;
  result.terminationReason = terminationReason;
  return result;
}

}  // namespace ot
