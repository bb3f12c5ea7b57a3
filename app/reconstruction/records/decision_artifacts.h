#pragma once
// File operations on a project's reconstruction output folder ("Reconstruction/GLOMAP"): where
// the decision report lives, identifiers as folder names, promotion of the selected sparse
// model, the report set, candidate diagnostics folders and appended training authorizations.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/health/observability_records.h"

#include "app/reconstruction/records/described_error.h"
#include "app/reconstruction/records/reconstruction_output.h"

namespace ot {

namespace ReconstructionDecisionArtifactStore {

enum class ArtifactErrorCase { missingSparseOutput, missingDecisionReport };

class ArtifactError : public DescribedError<ArtifactErrorCase> {
 public:
  static ArtifactError missingSparseOutput(const std::filesystem::path& path);
  static ArtifactError missingDecisionReport();

 private:
  using DescribedError::DescribedError;
};

// The project's "Reconstruction/GLOMAP" output folder.
std::filesystem::path outputFolder(const std::filesystem::path& projectFolder);
// <project>/Reconstruction/GLOMAP/decision/reconstruction-decision.json
std::filesystem::path decisionReportURL(const std::filesystem::path& projectFolder);

// Letters, numbers, "-" and "_" stay; every other character becomes "-"; "" becomes "unknown".
std::string sanitizedArtifactIdentifier(std::string_view identifier);
// "diagnostics/<run>/candidates/<candidate>", both sanitized.
std::string candidateDiagnosticsRelativePath(std::string_view runID, std::string_view candidateID);

// Publishes the candidate's sparse folder as <output>/sparse when its decision and the report
// allow it; returns the promoted folder, or nothing (and changes nothing) when not allowed.
// A copy that lacks "0/images.bin" or "0/cameras.bin" fails with missingSparseOutput; the old
// "sparse" folder then stays as it was.
std::optional<std::filesystem::path> promoteSparseOutput(const ReconstructionCandidateDecision& decision,
                                                         const ReconstructionDecisionReport& report,
                                                         const std::filesystem::path& sourceSparseFolder,
                                                         const std::filesystem::path& outputFolder);

// Writes the run's report set into the output folder (which must exist): "input-manifest.json",
// "decision/reconstruction-decision.json", the observability report (naming the selected
// candidate) and the selected candidate's health report (its model path relative to the output
// folder). The first failure stops and is thrown.
void writeDecisionArtifacts(const ReconstructionInputManifest& manifest,
                            const std::optional<ReconstructionHealthReport>& health,
                            const std::optional<ReconstructionObservabilityReport>& observability,
                            const ReconstructionDecisionReport& decision, const std::filesystem::path& outputFolder);

// Links <candidate folder>/images to the output folder's "images" ("../../../../images") unless
// something is already there.
void linkCandidateImages(const std::filesystem::path& candidateFolder);

// Copies the run folder's top-level entries into a candidate's diagnostics folder, leaving out
// hidden entries, sparse models and the output's own report folders.
void publishCandidateArtifacts(const std::filesystem::path& sourceFolder, const std::filesystem::path& destinationFolder);

// Appends the authorization to the project's stored decision report (once per id) and rewrites
// it with schema version 4.
void appendTrainingAuthorization(const ReconstructionTrainingAuthorization& authorization,
                                 const std::filesystem::path& projectFolder);

}  // namespace ReconstructionDecisionArtifactStore

}  // namespace ot
