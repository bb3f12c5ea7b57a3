// The stored records of a real run, kept as they were written: reading each file and writing it
// again gives the same bytes, and the record read back from those bytes is the one first read.
// A change to a record's coding that would change what a file holds, or stop an old file from
// reading, fails here.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <string>

#include "app/common/atomic_file.h"
#include "app/common/stored_json.h"
#include "app/media/extraction/keyframe_selection.h"
#include "app/reconstruction/adaptive/camera_groups.h"
#include "app/reconstruction/adaptive/run_attempt.h"
#include "app/reconstruction/evaluation/decision_report.h"
#include "app/reconstruction/evaluation/evaluation_records.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/health/health_records.h"
#include "app/reconstruction/health/observability_records.h"
#include "app/reconstruction/sfm-database/observation_snapshot.h"
#include "app/reconstruction/sfm-database/work_cache_keys.h"
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"
#include "app/training/dense-init/dense_initialization.h"

namespace ot {
namespace {

const std::filesystem::path kGoldenFolder =
    std::filesystem::path(OT_SOURCE_DIR) / "app/processing/tests/data/stored-records";

// Reads the text as the record, writes it back the way the application writes that file, and
// checks that the record read from the written text equals the first.
template <typename Record>
std::string rewrite(const std::string& text, const std::function<Record(const std::string&)>& read,
                    const std::function<std::string(const Record&)>& write) {
  const Record record = read(text);
  const std::string written = write(record);
  EXPECT_TRUE(read(written) == record);
  return written;
}

// Records written with `toJson` and `encodeJson`'s default style, read with `fromJson`.
template <typename Record>
std::string rewriteMemberCoded(const std::string& text) {
  return rewrite<Record>(
      text, [](const std::string& t) { return Record::fromJson(parseJson(t)); },
      [](const Record& r) { return encodeJson(r.toJson()); });
}

struct GoldenFile {
  std::string name;
  std::function<std::string(const std::string&)> rewrite;
};

class StoredRecordGolden : public testing::TestWithParam<GoldenFile> {};

TEST_P(StoredRecordGolden, ReadsAndWritesTheSameBytes) {
  const auto& golden = GetParam();
  const auto text = readFile(kGoldenFolder / golden.name);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(golden.rewrite(text), text);
}

INSTANTIATE_TEST_SUITE_P(
    RealRun, StoredRecordGolden,
    testing::Values(
        GoldenFile{"reconstruction-health.json",
                   [](const std::string& text) {
                     return rewrite<ReconstructionHealthReport>(text, decodeHealthReportFile, encodeHealthReportFile);
                   }},
        GoldenFile{"reconstruction-observability.json",
                   [](const std::string& text) {
                     return rewrite<ReconstructionObservabilityReport>(text, decodeObservabilityReportFile,
                                                                      encodeObservabilityReportFile);
                   }},
        GoldenFile{"reconstruction-decision.json", rewriteMemberCoded<ReconstructionDecisionReport>},
        GoldenFile{"reconstruction-decision-with-authorization.json", rewriteMemberCoded<ReconstructionDecisionReport>},
        GoldenFile{"candidate-evaluation.json", rewriteMemberCoded<ReconstructionCandidateEvaluation>},
        GoldenFile{"input-manifest.json", rewriteMemberCoded<ReconstructionInputManifest>},
        GoldenFile{"reconstruction-plan.json", rewriteMemberCoded<ReconstructionRunManifest>},
        GoldenFile{"camera-groups.json", rewriteMemberCoded<ReconstructionCameraGroupPlan>},
        GoldenFile{"snapshot.json", rewriteMemberCoded<ReconstructionObservationSnapshotManifest>},
        GoldenFile{"cache-entry.json", rewriteMemberCoded<ReconstructionWorkCacheEntryMetadata>},
        GoldenFile{"model-component-selection.json", rewriteMemberCoded<ReconstructionSparseModelSelection>},
        GoldenFile{"dense-init-report.json", rewriteMemberCoded<DenseInitializationReport>},
        GoldenFile{"keyframe-selection.json",
                   [](const std::string& text) {
                     return rewrite<VideoKeyframeSelectionManifest>(
                         text, [](const std::string& t) { return decodeKeyframeSelectionManifest(parseJson(t)); },
                         [](const VideoKeyframeSelectionManifest& m) {
                           return encodeJson(encodeKeyframeSelectionManifest(m), JsonStyle::pretty);
                         });
                   }}),
    [](const testing::TestParamInfo<GoldenFile>& info) {
      std::string name;
      for (const char c : info.param.name)
        if (std::isalnum(static_cast<unsigned char>(c))) name += c;
      return name;
    });

}  // namespace
}  // namespace ot
