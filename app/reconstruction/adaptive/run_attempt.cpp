/*
 * Maps the run manifest records to and from JSON and writes the manifest file. Each JsonFields
 * specialization pairs a stored key with a member, and the coding macro after it supplies that
 * record's JSON members. The records nest: a manifest holds attempts, and both may hold a health
 * summary, which makeRunHealthSummary condenses from a full health report. writeRunManifest
 * encodes the manifest as a whole and replaces the file in one step.
 */
#include "app/reconstruction/adaptive/run_attempt.h"

#include "app/common/atomic_file.h"
#include "app/common/json_record_codec.h"
#include "app/reconstruction/evaluation/enum_coding.h"

namespace ot {

// An explicit specialization has to be declared before the first use that would instantiate the
// template, so this list stays above its macro line.
template <>
struct JsonFields<ReconstructionRunHealthSummary> {
  using R = ReconstructionRunHealthSummary;
  static constexpr std::string_view what = "run health summary";
  static constexpr std::tuple list{
      JsonField{"overallHealthScore", &R::overallHealthScore},
      JsonField{"registeredImageCount", &R::registeredImageCount},
      JsonField{"sparsePointCount", &R::sparsePointCount},
      JsonField{"averageObservationsPerImage", &R::averageObservationsPerImage},
      JsonField{"largestStrongComponentRatio", &R::largestStrongComponentRatio},
      JsonField{"poseJumpCount", &R::poseJumpCount},
      JsonField{"suspiciousImageCount", &R::suspiciousImageCount}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionRunHealthSummary)

template <>
struct JsonFields<ReconstructionRunAttempt> {
  using R = ReconstructionRunAttempt;
  static constexpr std::string_view what = "run attempt";
  static constexpr std::tuple list{JsonField{"index", &R::index},
                                   JsonField{"name", &R::name},
                                   JsonField{"imageListFileName", &R::imageListFileName},
                                   JsonField{"matchListFileName", &R::matchListFileName},
                                   JsonField{"pairCount", &R::pairCount},
                                   JsonField{"excludedImageNames", &R::excludedImageNames},
                                   JsonField{"startedAt", &R::startedAt},
                                   JsonField{"finishedAt", &R::finishedAt},
                                   JsonField{"health", &R::health}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionRunAttempt)

template <>
struct JsonFields<ReconstructionRunManifest> {
  using R = ReconstructionRunManifest;
  static constexpr std::string_view what = "run manifest";
  // The strings are the stored names: renaming one changes the file format even when the member
  // keeps its name.
  static constexpr std::tuple list{JsonField{"schemaVersion", &R::schemaVersion},
                                   JsonField{"generatedAt", &R::generatedAt},
                                   JsonField{"strategy", &R::strategy},
                                   JsonField{"imageCount", &R::imageCount},
                                   JsonField{"attempts", &R::attempts},
                                   JsonField{"finalHealth", &R::finalHealth}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionRunManifest)

std::optional<ReconstructionRunHealthSummary> makeRunHealthSummary(
    const std::optional<ReconstructionHealthReport>& report) {
  // No report gives no summary instead of one full of zeros, so an unmeasured attempt can be told
  // from one that scored 0.
  if (!report) return std::nullopt;
  const auto& global = report->global;
  // Designated initializers must follow the declaration order of the members. The last value is
  // the length of the report's list, not one of its global figures.
  return ReconstructionRunHealthSummary{
      .overallHealthScore = global.overallHealthScore,
      .registeredImageCount = global.registeredImageCount,
      .sparsePointCount = global.sparsePointCount,
      .averageObservationsPerImage = global.averageObservationsPerImage,
      .largestStrongComponentRatio = global.largestStrongComponentRatio,
      .poseJumpCount = global.poseJumpCount,
      .suspiciousImageCount = static_cast<std::int64_t>(report->suspiciousImages.size())};
}

void writeRunManifest(const ReconstructionRunManifest& manifest, const std::filesystem::path& folder) {
  // The JSON text is built before the write begins, so a number that can't be encoded throws while
  // an earlier manifest is still untouched.
  writeFileAtomically(folder / kRunManifestFileName, encodeJson(manifest.toJson()));
}

}  // namespace ot
