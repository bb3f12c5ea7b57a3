#include "app/reconstruction/evaluation/input_manifest.h"

#include "app/common/atomic_file.h"

namespace ot {

Json ReconstructionInputSource::toJson() const {
  Json json{{"id", id},
            {"kind", enumJson(kind)},
            {"displayName", displayName},
            {"stableIdentifier", stableIdentifier}};
  putOptional(json, "durationSeconds", durationSeconds);
  return json;
}

ReconstructionInputSource ReconstructionInputSource::fromJson(const Json& json) {
  requireObject(json, "input source");
  return {.id = requireMember<std::string>(json, "id"),
          .kind = requireEnum<ReconstructionInputSourceKind>(json, "kind"),
          .displayName = requireMember<std::string>(json, "displayName"),
          .stableIdentifier = requireMember<std::string>(json, "stableIdentifier"),
          .durationSeconds = optionalMember<double>(json, "durationSeconds")};
}

Json ReconstructionInputQualitySignals::toJson() const {
  Json json{{"reasonCodes", reasonCodes}};
  putOptional(json, "sharpnessScore", sharpnessScore);
  putOptional(json, "textureScore", textureScore);
  putOptional(json, "exposureScore", exposureScore);
  putOptional(json, "motionScore", motionScore);
  putOptional(json, "duplicateScore", duplicateScore);
  return json;
}

ReconstructionInputQualitySignals ReconstructionInputQualitySignals::fromJson(const Json& json) {
  requireObject(json, "quality signals");
  return {.sharpnessScore = optionalMember<double>(json, "sharpnessScore"),
          .textureScore = optionalMember<double>(json, "textureScore"),
          .exposureScore = optionalMember<double>(json, "exposureScore"),
          .motionScore = optionalMember<double>(json, "motionScore"),
          .duplicateScore = optionalMember<double>(json, "duplicateScore"),
          .reasonCodes = requireStringList(json, "reasonCodes")};
}

bool ReconstructionInputItem::isEligibleStagedInput() const {
  return selectionStatus == ReconstructionInputSelectionStatus::selected &&
         stagingStatus == ReconstructionInputStagingStatus::staged && !explicitlyExcluded &&
         stagedImageName.has_value();
}

Json ReconstructionInputItem::toJson() const {
  Json json{{"id", id},
            {"sourceID", sourceID},
            {"originalIdentifier", originalIdentifier},
            {"originalOrder", originalOrder},
            {"selectionStatus", enumJson(selectionStatus)},
            {"selectionReasons", selectionReasons},
            {"stagingStatus", enumJson(stagingStatus)},
            {"explicitlyExcluded", explicitlyExcluded},
            {"registrationStatus", enumJson(registrationStatus)}};
  putOptional(json, "stagedImageName", stagedImageName);
  putOptional(json, "timestampSeconds", timestampSeconds);
  if (qualitySignals) json["qualitySignals"] = qualitySignals->toJson();
  return json;
}

ReconstructionInputItem ReconstructionInputItem::fromJson(const Json& json) {
  requireObject(json, "input item");
  std::optional<ReconstructionInputQualitySignals> signals;
  if (const auto raw = optionalMember<Json>(json, "qualitySignals"))
    signals = ReconstructionInputQualitySignals::fromJson(*raw);
  return {.id = requireMember<std::string>(json, "id"),
          .sourceID = requireMember<std::string>(json, "sourceID"),
          .originalIdentifier = requireMember<std::string>(json, "originalIdentifier"),
          .stagedImageName = optionalMember<std::string>(json, "stagedImageName"),
          .originalOrder = requireMember<std::int64_t>(json, "originalOrder"),
          .timestampSeconds = optionalMember<double>(json, "timestampSeconds"),
          .selectionStatus = requireEnum<ReconstructionInputSelectionStatus>(json, "selectionStatus"),
          .selectionReasons = requireStringList(json, "selectionReasons"),
          .qualitySignals = std::move(signals),
          .stagingStatus = requireEnum<ReconstructionInputStagingStatus>(json, "stagingStatus"),
          .explicitlyExcluded = requireMember<bool>(json, "explicitlyExcluded"),
          .registrationStatus = requireEnum<ReconstructionInputRegistrationStatus>(json, "registrationStatus")};
}

std::vector<ReconstructionInputItem> ReconstructionInputManifest::eligibleStagedInputs() const {
  std::vector<ReconstructionInputItem> eligible;
  for (const auto& item : items)
    if (item.isEligibleStagedInput()) eligible.push_back(item);
  return eligible;
}

Json ReconstructionInputManifest::toJson() const {
  Json sourceList = Json::array();
  for (const auto& source : sources) sourceList.push_back(source.toJson());
  Json itemList = Json::array();
  for (const auto& item : items) itemList.push_back(item.toJson());
  return Json{{"schemaVersion", schemaVersion},
              {"generatedAt", formatIsoDate(generatedAt)},
              {"sources", std::move(sourceList)},
              {"items", std::move(itemList)}};
}

ReconstructionInputManifest ReconstructionInputManifest::fromJson(const Json& json) {
  requireObject(json, "input manifest");
  return {.schemaVersion = requireMember<std::int64_t>(json, "schemaVersion"),
          .generatedAt = requireMember<Timestamp>(json, "generatedAt"),
          .sources = requireRecordList<ReconstructionInputSource>(json, "sources"),
          .items = requireRecordList<ReconstructionInputItem>(json, "items")};
}

void writeInputManifest(const std::filesystem::path& folder, const ReconstructionInputManifest& manifest) {
  const auto bytes = encodeJson(manifest.toJson());
  writeFileAtomically(folder / kInputManifestFileName, bytes);
}

Json ReconstructionCertificateReference::toJson() const {
  return Json{{"certificateID", certificateID}, {"relativePath", relativePath}, {"sha256", sha256}};
}

ReconstructionCertificateReference ReconstructionCertificateReference::fromJson(const Json& json) {
  requireObject(json, "certificate reference");
  return {.certificateID = requireMember<std::string>(json, "certificateID"),
          .relativePath = requireMember<std::string>(json, "relativePath"),
          .sha256 = requireMember<std::string>(json, "sha256")};
}

}  // namespace ot
