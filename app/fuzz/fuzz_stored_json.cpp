// Every JSON record the application stores and reads back: the bytes through each record's
// decoder (and the project file's), which must refuse what they cannot read with a JsonError and
// nothing worse.
#include "app/fuzz/fuzz_input.h"
#include "app/projects/capture_source.h"
#include "app/projects/project.h"
#include "app/reconstruction/adaptive/camera_groups.h"
#include "app/reconstruction/adaptive/pair_plan.h"
#include "app/reconstruction/adaptive/run_attempt.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/evaluation/evaluation_records.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/health/observability_records.h"
#include "app/reconstruction/records/resource_budget.h"
#include "app/reconstruction/records/run_options.h"
#include "app/reconstruction/sfm-database/observation_snapshot.h"
#include "app/reconstruction/sfm-database/work_cache_keys.h"
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"

using namespace ot;

namespace {

// Works for record types with a static fromJson taking a Json. The decoded value is dropped, since
// only the way decoding ends matters, and each call has its own wrapper so one record's refusal
// does not keep the next from being tried.
template <typename Record>
void decode(const Json& json) {
  fuzz::refusalsAllowed([&] { (void)Record::fromJson(json); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = fuzz::bytesOf(data, size);
  // These three take the raw text and run before the shared parse, so they also see input that is
  // not JSON at all.
  fuzz::refusalsAllowed([&] { decodeProjectManifest(text); });
  fuzz::refusalsAllowed([&] { decodeHealthReportFile(text); });
  fuzz::refusalsAllowed([&] { decodeObservabilityReportFile(text); });
  Json json;
  // Catches JsonError alone, where refusalsAllowed accepts any std::exception; another exception
  // type from the parser ends the process. Input "{" stops here after the three text readers,
  // while "{}" parses and goes on to every decoder below.
  try {
    json = parseJson(text);
  } catch (const JsonError&) {
    return 0;
  }
  // Anything the parser accepted is also sent through the encoder.
  fuzz::refusalsAllowed([&] { encodeJson(json); });
  fuzz::refusalsAllowed([&] { decodeCaptureSource(json); });
  decode<ReconstructionSparseModelSelection>(json);
  decode<ReconstructionInputManifest>(json);
  decode<ReconstructionDecisionReport>(json);
  decode<ReconstructionCandidateEvaluation>(json);
  decode<ReconstructionPairPlan>(json);
  decode<ReconstructionCameraGroupPlan>(json);
  decode<ReconstructionRunManifest>(json);
  decode<ReconstructionRunOptions>(json);
  decode<ReconstructionResourceBudget>(json);
  decode<ReconstructionObservationSnapshotManifest>(json);
  decode<ReconstructionWorkCacheKey>(json);
  decode<ReconstructionWorkCacheEntryMetadata>(json);
  return 0;
}
