/*
 * Stores and reloads the input manifest, and answers which inputs were usable and which were lost
 * in staging. Both answers are worked out from an item's status fields each time, so they follow
 * any change to those fields. The text for lost inputs is built in steps: the manifest picks the
 * items, each item makes its line, and the line takes in the reason. Writing goes from record to
 * JSON to bytes to file, and reading takes the same path backwards.
 */
#include "app/reconstruction/evaluation/input_manifest.h"

#include "app/common/atomic_file.h"
#include "app/common/json_record_codec.h"

namespace ot {

// The keys are the stored format, so changing one cuts the link to manifests already written. The
// optional members, such as durationSeconds, may have no value.
template <>
struct JsonFields<ReconstructionInputSource> {
  using R = ReconstructionInputSource;
  static constexpr std::string_view what = "input source";
  static constexpr std::tuple list{
      JsonField{"id", &R::id},
      JsonField{"kind", &R::kind},
      JsonField{"displayName", &R::displayName},
      JsonField{"stableIdentifier", &R::stableIdentifier},
      JsonField{"durationSeconds", &R::durationSeconds},
      JsonField{"sourcePath", &R::sourcePath}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionInputSource)

template <>
struct JsonFields<ReconstructionInputQualitySignals> {
  using R = ReconstructionInputQualitySignals;
  static constexpr std::string_view what = "quality signals";
  static constexpr std::tuple list{
      JsonField{"sharpnessScore", &R::sharpnessScore},
      JsonField{"textureScore", &R::textureScore},
      JsonField{"exposureScore", &R::exposureScore},
      JsonField{"motionScore", &R::motionScore},
      JsonField{"duplicateScore", &R::duplicateScore},
      JsonField{"reasonCodes", &R::reasonCodes}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionInputQualitySignals)

bool ReconstructionInputItem::isEligibleStagedInput() const {
  // All four conditions must hold. A default-built item is selected but notStaged, so it does not
  // count until staging has set both the status and the name.
  return selectionStatus == ReconstructionInputSelectionStatus::selected &&
         stagingStatus == ReconstructionInputStagingStatus::staged && !explicitlyExcluded &&
         stagedImageName.has_value();
}

bool ReconstructionInputItem::wasLeftOutInStaging() const {
  // Only the failed status counts; unreadable and notStaged do not. An exclusion takes precedence
  // over a failure, and since an eligible item must be staged, no item can be both eligible and
  // left out.
  return stagingStatus == ReconstructionInputStagingStatus::failed && !explicitlyExcluded;
}

std::string ReconstructionInputItem::leftOutReason() const {
  // The fallback replaces an absent reason only; a stored empty text is returned as it is.
  return stagingFailureReason.value_or("it is damaged or not a picture");
}

// Does not check that the item was in fact left out; leftOutInputLines() tests that before
// calling.
std::string ReconstructionInputItem::leftOutLine() const {
  // Shortens a path to its last part: "shots/a.jpg" becomes "a.jpg". An identifier that ends in a
  // separator, such as "shots/", has an empty file name, and the line then shows the whole
  // identifier.
  const std::string name = std::filesystem::path(originalIdentifier).filename().string();
  return "Left out " + (name.empty() ? originalIdentifier : name) + ": " + leftOutReason();
}

std::vector<std::string> leftOutInputLines(const ReconstructionInputManifest& manifest) {
  std::vector<std::string> lines;
  for (const auto& item : manifest.items)
    if (item.wasLeftOutInStaging()) lines.push_back(item.leftOutLine());
  return lines;
}

template <>
struct JsonFields<ReconstructionInputItem> {
  using R = ReconstructionInputItem;
  static constexpr std::string_view what = "input item";
  static constexpr std::tuple list{JsonField{"id", &R::id},
                                   JsonField{"sourceID", &R::sourceID},
                                   JsonField{"originalIdentifier", &R::originalIdentifier},
                                   JsonField{"stagedImageName", &R::stagedImageName},
                                   JsonField{"originalOrder", &R::originalOrder},
                                   JsonField{"timestampSeconds", &R::timestampSeconds},
                                   JsonField{"selectionStatus", &R::selectionStatus},
                                   JsonField{"selectionReasons", &R::selectionReasons},
                                   JsonField{"qualitySignals", &R::qualitySignals},
                                   JsonField{"stagingStatus", &R::stagingStatus},
                                   JsonField{"stagingFailureReason", &R::stagingFailureReason},
                                   JsonField{"explicitlyExcluded", &R::explicitlyExcluded},
                                   JsonField{"registrationStatus", &R::registrationStatus}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionInputItem)

std::vector<ReconstructionInputItem> ReconstructionInputManifest::eligibleStagedInputs() const {
  // Returns copies in manifest order, so changing them does not alter the manifest. The result is
  // empty when nothing qualifies.
  std::vector<ReconstructionInputItem> eligible;
  for (const auto& item : items)
    if (item.isEligibleStagedInput()) eligible.push_back(item);
  return eligible;
}

template <>
struct JsonFields<ReconstructionInputManifest> {
  using R = ReconstructionInputManifest;
  static constexpr std::string_view what = "input manifest";
  static constexpr std::tuple list{JsonField{"schemaVersion", &R::schemaVersion},
                                   JsonField{"generatedAt", &R::generatedAt}, JsonField{"sources", &R::sources},
                                   JsonField{"items", &R::items}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionInputManifest)

void writeInputManifest(const std::filesystem::path& folder, const ReconstructionInputManifest& manifest) {
  // The bytes are complete before the file is touched, so a failure in encoding comes before any
  // write.
  const auto bytes = encodeJson(manifest.toJson());
  writeFileAtomically(folder / kInputManifestFileName, bytes);
}

std::optional<ReconstructionInputManifest> readInputManifest(const std::filesystem::path& folder) {
  const auto file = folder / kInputManifestFileName;
  // With an error code argument, exists() reports failure through it instead of throwing. A folder
  // that does not exist gives nothing, just like one without a manifest.
  std::error_code error;
  if (!std::filesystem::exists(file, error)) return std::nullopt;
  // Exceptions from reading, parsing or decoding pass through to the caller, so a damaged manifest
  // is not mistaken for an absent one.
  return ReconstructionInputManifest::fromJson(parseJson(readFile(file, 256u << 20), kInputManifestFileName));
}

template <>
struct JsonFields<ReconstructionCertificateReference> {
  using R = ReconstructionCertificateReference;
  static constexpr std::string_view what = "certificate reference";
  // The digest is kept as text and compared as text, so the same digest in upper and lower case
  // makes two unequal references.
  static constexpr std::tuple list{
      JsonField{"certificateID", &R::certificateID},
      JsonField{"relativePath", &R::relativePath},
      JsonField{"sha256", &R::sha256}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionCertificateReference)

}  // namespace ot
