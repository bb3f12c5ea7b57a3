/*
 * Converts run options to their stored JSON form and back. The nested feature settings are coded
 * from a table of fields, while the run options are handled key by key, because some keys may be
 * absent when read and then take a default.
 */
#include "app/reconstruction/records/run_options.h"

#include <algorithm>

#include "app/common/json_record_codec.h"

namespace ot {

// The table must stand before the coding macro below, which works from it. A key here is part of
// the stored form, so renaming one changes what older files must contain.
template <>
struct JsonFields<ReconstructionFeatureExtractionSettings> {
  using R = ReconstructionFeatureExtractionSettings;
  static constexpr std::string_view what = "feature settings";
  static constexpr std::tuple list{
      JsonField{"maxImageSize", &R::maxImageSize},
      JsonField{"maxFeatureCount", &R::maxFeatureCount}};
};

OT_JSON_MEMBER_CODING_BY_FIELDS(ReconstructionFeatureExtractionSettings)

Json ReconstructionRunOptions::toJson() const {
  // Writes each option even at its default value. This matters for "resourceBudgetEnabled": a
  // false that was left out would come back as true.
  return Json{{"featureSettings", featureSettings.toJson()},
              {"mapperMode", enumJson(mapperMode)},
              {"viewGraphCalibrationEnabled", viewGraphCalibrationEnabled},
              {"adaptiveRepairEnabled", adaptiveRepairEnabled},
              {"adaptiveRescueEnabled", adaptiveRescueEnabled},
              {"acceptancePolicy", enumJson(acceptancePolicy)},
              {"cameraGroupingMode", enumJson(cameraGroupingMode)},
              {"featureComputeMode", enumJson(featureComputeMode)},
              {"guidedMatchingEnabled", guidedMatchingEnabled},
              {"sequenceOverlap", sequenceOverlap},
              {"pairGraphAblationMode", enumJson(pairGraphAblationMode)},
              {"workCacheEnabled", workCacheEnabled},
              {"resourceBudgetEnabled", resourceBudgetEnabled}};
}

// The defaults for absent keys are set here and do not follow the struct's own, so changing an
// initializer in the header does not change how stored options are read. An absent
// "sequenceOverlap" gives 10, while a stored 0 or negative number is raised to 1.
ReconstructionRunOptions ReconstructionRunOptions::fromJson(const Json& json) {
  requireObject(json, "run options");
  const auto& featureJson = requireMember<Json>(json, "featureSettings");
  return {
      .featureSettings = ReconstructionFeatureExtractionSettings::fromJson(featureJson),
      .mapperMode = requireEnum<ReconstructionMapperMode>(json, "mapperMode"),
      .viewGraphCalibrationEnabled = requireMember<bool>(json, "viewGraphCalibrationEnabled"),
      .adaptiveRepairEnabled = requireMember<bool>(json, "adaptiveRepairEnabled"),
      .adaptiveRescueEnabled = requireMember<bool>(json, "adaptiveRescueEnabled"),
      .acceptancePolicy = requireEnum<ReconstructionAcceptancePolicy>(json, "acceptancePolicy"),
      .cameraGroupingMode = requireEnum<ReconstructionCameraGroupingMode>(json, "cameraGroupingMode"),
      .featureComputeMode = requireEnum<ReconstructionFeatureComputeMode>(json, "featureComputeMode"),
      .guidedMatchingEnabled = optionalMember<bool>(json, "guidedMatchingEnabled").value_or(false),
      .sequenceOverlap = std::max<std::int64_t>(optionalMember<std::int64_t>(json, "sequenceOverlap").value_or(10), 1),
      .pairGraphAblationMode = optionalEnum<ReconstructionPairGraphAblationMode>(json, "pairGraphAblationMode")
                                   .value_or(ReconstructionPairGraphAblationMode::none),
      .workCacheEnabled = optionalMember<bool>(json, "workCacheEnabled").value_or(true),
      .resourceBudgetEnabled = optionalMember<bool>(json, "resourceBudgetEnabled").value_or(true)};
}

}  // namespace ot
