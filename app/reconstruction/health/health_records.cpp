/*
 * Turns the health records into stored JSON and a per-image CSV table, and reads the JSON back.
 * Each record type has a field list that pairs JSON keys with struct members, and the macro lines
 * further down supply the coding functions that work from those lists. Encoding builds a JSON
 * value from the whole report, prints it and then escapes the slashes; decoding parses the text
 * and fills a new report. The CSV path skips the field lists and formats its columns by hand, so a
 * new image field has to be added in both places if both outputs should show it.
 */
#include "app/reconstruction/health/health_records.h"

#include <fmt/format.h>

#include "app/common/json_record_codec.h"
#include "app/common/number_format.h"

namespace ot {
namespace {

// CSV cells that could break a line or a column are quoted, inner quotes doubled.
std::string csvCell(const std::string& text) {
  // Most names and code lists take this early return and stay unquoted. A text such as `a,"b"`
  // goes on and comes out as `"a,""b"""`.
  if (text.find_first_of(",\"\n\r") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) {
    // The extra quote goes in before the character itself, so each inner quote ends up doubled
    // while other characters are copied once.
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

// An absent value becomes an empty cell and not 0, so a reader can tell "not measured" from a true
// zero. The comma around the cell is still written by the caller, which keeps the columns aligned.
std::string optionalFixed(const std::optional<double>& value) {
  return value ? formatFixed(*value, 6) : std::string();
}

}  // namespace

// The names table in the header is positional: its texts stand in the same order as the
// enumerators, so the two have to be changed together.
std::string_view reasonCodeText(ReconstructionHealthReasonCode code) { return rawValue(code); }

std::optional<ReconstructionHealthReasonCode> reasonCodeFromText(std::string_view text) {
  return enumFromRawValue<ReconstructionHealthReasonCode>(text);
}

// The array is a function-local constant with static storage, so the returned reference stays
// valid for the whole run. The size 11 is part of the return type: a new reason code has to change
// it here, in the declaration and in the names table.
const std::array<ReconstructionHealthReasonCode, 11>& allReasonCodes() {
  static constexpr auto codes = allCases<ReconstructionHealthReasonCode>();
  return codes;
}

std::string_view severityText(ReconstructionHealthWarningSeverity severity) { return rawValue(severity); }

std::optional<ReconstructionHealthWarningSeverity> severityFromText(std::string_view text) {
  return enumFromRawValue<ReconstructionHealthWarningSeverity>(text);
}

// The direction counts: 12 to 57 gives "12-57", while the same two images swapped give "57-12".
// The value is built on each call and is not among the JSON fields.
std::string ReconstructionGraphConnectionHealth::id() const {
  return fmt::format("{}-{}", sourceImageID, targetImageID);
}

// Uses the image IDs, not `startIndex` and `endIndex`, so the text can't be read as a range of
// positions.
std::string ReconstructionBadSegment::id() const {
  return fmt::format("{}-{}", startImageID, endImageID);
}

// Like the specialisations below, this one must be seen before anything uses JsonFields for its
// type; the macro lines therefore come after all of them.
template <>
struct JsonFields<ReconstructionPoseJump> {
  using R = ReconstructionPoseJump;
  static constexpr std::string_view what = "pose jump";
  // The keys are plain strings, independent of the member names. A member can be renamed freely,
  // but a changed key makes stored reports fail to decode, since decoding is strict.
  static constexpr std::tuple list{
      JsonField{"translationDistance", &R::translationDistance}, JsonField{"rotationDegrees", &R::rotationDegrees},
      JsonField{"translationThreshold", &R::translationThreshold},
      JsonField{"rotationThreshold", &R::rotationThreshold}};
};

template <>
struct JsonFields<ReconstructionGlobalHealth> {
  using R = ReconstructionGlobalHealth;
  static constexpr std::string_view what = "global health";
  // `largestStrongComponentImageNames` and `lowParallaxScore` are the two optional members of this
  // record; the others are plain values or lists.
  static constexpr std::tuple list{
      JsonField{"overallHealthScore", &R::overallHealthScore},
      JsonField{"registeredImageCount", &R::registeredImageCount},
      JsonField{"sparsePointCount", &R::sparsePointCount},
      JsonField{"observationCount", &R::observationCount},
      JsonField{"averageObservationsPerImage", &R::averageObservationsPerImage},
      JsonField{"medianObservationsPerImage", &R::medianObservationsPerImage},
      JsonField{"meanTrackLength", &R::meanTrackLength},
      JsonField{"medianTrackLength", &R::medianTrackLength},
      JsonField{"meanReprojectionError", &R::meanReprojectionError},
      JsonField{"p90ReprojectionError", &R::p90ReprojectionError},
      JsonField{"p95ReprojectionError", &R::p95ReprojectionError},
      JsonField{"strongGraphComponentCount", &R::strongGraphComponentCount},
      JsonField{"largestStrongComponentImageCount", &R::largestStrongComponentImageCount},
      JsonField{"largestStrongComponentRatio", &R::largestStrongComponentRatio},
      JsonField{"largestStrongComponentImageNames", &R::largestStrongComponentImageNames},
      JsonField{"fragileConnectionCount", &R::fragileConnectionCount},
      JsonField{"bridgeImageCount", &R::bridgeImageCount},
      JsonField{"poseJumpCount", &R::poseJumpCount},
      JsonField{"lowParallaxScore", &R::lowParallaxScore},
      JsonField{"reasonCodes", &R::reasonCodes}};
};

template <>
struct JsonFields<ReconstructionImageHealth> {
  using R = ReconstructionImageHealth;
  static constexpr std::string_view what = "image health";
  // Both pose jumps are optional nested records, stored here with their distances and thresholds.
  // The CSV reduces each to true or false and leaves out `cameraID`.
  static constexpr std::tuple list{
      JsonField{"imageID", &R::imageID},
      JsonField{"imageName", &R::imageName},
      JsonField{"cameraID", &R::cameraID},
      JsonField{"registeredIndex", &R::registeredIndex},
      JsonField{"featureCount", &R::featureCount},
      JsonField{"triangulatedObservationCount", &R::triangulatedObservationCount},
      JsonField{"triangulationRatio", &R::triangulationRatio},
      JsonField{"meanReprojectionError", &R::meanReprojectionError},
      JsonField{"meanTrackLength", &R::meanTrackLength},
      JsonField{"spatialCoverage", &R::spatialCoverage},
      JsonField{"neighborCount", &R::neighborCount},
      JsonField{"strongNeighborCount", &R::strongNeighborCount},
      JsonField{"isBridge", &R::isBridge},
      JsonField{"poseJumpFromPrevious", &R::poseJumpFromPrevious},
      JsonField{"poseJumpToNext", &R::poseJumpToNext},
      JsonField{"healthScore", &R::healthScore},
      JsonField{"reasonCodes", &R::reasonCodes}};
};

template <>
struct JsonFields<ReconstructionSuspiciousImage> {
  using R = ReconstructionSuspiciousImage;
  static constexpr std::string_view what = "suspicious image";
  // The keys are a subset of those of the image health record, with the same spelling. `imageID`
  // leads back to the full record.
  static constexpr std::tuple list{JsonField{"imageID", &R::imageID}, JsonField{"imageName", &R::imageName},
                                   JsonField{"healthScore", &R::healthScore},
                                   JsonField{"reasonCodes", &R::reasonCodes}};
};

template <>
struct JsonFields<ReconstructionGraphConnectionHealth> {
  using R = ReconstructionGraphConnectionHealth;
  static constexpr std::string_view what = "graph connection";
  static constexpr std::tuple list{
      JsonField{"sourceImageID", &R::sourceImageID},     JsonField{"sourceImageName", &R::sourceImageName},
      JsonField{"targetImageID", &R::targetImageID},     JsonField{"targetImageName", &R::targetImageName},
      JsonField{"sharedTrackCount", &R::sharedTrackCount}, JsonField{"isFragile", &R::isFragile},
      JsonField{"reasonCodes", &R::reasonCodes}};
};

template <>
struct JsonFields<ReconstructionBadSegment> {
  using R = ReconstructionBadSegment;
  static constexpr std::string_view what = "bad segment";
  // The count and the average score are stored as given; coding doesn't derive them from the two
  // indices.
  static constexpr std::tuple list{
      JsonField{"startIndex", &R::startIndex},         JsonField{"endIndex", &R::endIndex},
      JsonField{"startImageID", &R::startImageID},     JsonField{"startImageName", &R::startImageName},
      JsonField{"endImageID", &R::endImageID},         JsonField{"endImageName", &R::endImageName},
      JsonField{"imageCount", &R::imageCount},         JsonField{"averageHealthScore", &R::averageHealthScore},
      JsonField{"reasonCodes", &R::reasonCodes},       JsonField{"explanation", &R::explanation}};
};

template <>
struct JsonFields<ReconstructionHealthWarning> {
  using R = ReconstructionHealthWarning;
  static constexpr std::string_view what = "health warning";
  // Here `id` is a stored member, unlike the computed `id()` of connections and segments, so it
  // has to be filled in before encoding.
  static constexpr std::tuple list{JsonField{"id", &R::id}, JsonField{"reasonCode", &R::reasonCode},
                                   JsonField{"severity", &R::severity}, JsonField{"message", &R::message},
                                   JsonField{"imageID", &R::imageID}};
};

template <>
struct JsonFields<ReconstructionHealthReport> {
  using R = ReconstructionHealthReport;
  static constexpr std::string_view what = "health report";
  // The nested records and lists are coded through the functions of their own types.
  // `schemaVersion` is an ordinary field: decoding replaces the default 2 with the stored number.
  static constexpr std::tuple list{
      JsonField{"schemaVersion", &R::schemaVersion},
      JsonField{"generatedAt", &R::generatedAt},
      JsonField{"sourceModelPath", &R::sourceModelPath},
      JsonField{"global", &R::global},
      JsonField{"images", &R::images},
      JsonField{"suspiciousImages", &R::suspiciousImages},
      JsonField{"fragileConnections", &R::fragileConnections},
      JsonField{"badSegments", &R::badSegments},
      JsonField{"warnings", &R::warnings}};
};

// These lines supply the to_json and from_json pairs declared in the header, one line per record
// type. They stay in namespace ot because nlohmann's library finds the functions by
// argument-dependent lookup.
OT_JSON_CODING_BY_FIELDS(ReconstructionPoseJump)
OT_JSON_CODING_BY_FIELDS(ReconstructionGlobalHealth)
OT_JSON_CODING_BY_FIELDS(ReconstructionImageHealth)
OT_JSON_CODING_BY_FIELDS(ReconstructionSuspiciousImage)
OT_JSON_CODING_BY_FIELDS(ReconstructionGraphConnectionHealth)
OT_JSON_CODING_BY_FIELDS(ReconstructionBadSegment)
OT_JSON_CODING_BY_FIELDS(ReconstructionHealthWarning)
OT_JSON_CODING_BY_FIELDS(ReconstructionHealthReport)

std::string escapeJsonSlashes(std::string encoded) {
  std::string out;
  // The reserve is only a guess at one slash in 16 characters: 1600 bytes of text reserve 1700.
  // More slashes than that make the string grow, with the same result.
  out.reserve(encoded.size() + encoded.size() / 16);
  for (const char c : encoded) {
    // Run this once per text. `a/b` becomes `a\/b`, but a second pass would give `a\\/b`, which a
    // JSON reader takes as a backslash followed by a slash.
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

std::string encodeHealthReportFile(const ReconstructionHealthReport& report) {
  const Json json = report;
  // Escaping has to follow encoding. Backslashes put into the strings beforehand would be escaped
  // by the encoder and become part of the data.
  return escapeJsonSlashes(encodeJson(json, JsonStyle::pretty));
}

ReconstructionHealthReport decodeHealthReportFile(std::string_view text) {
  // Slashes need no undoing, because a JSON parser reads `\/` as `/`. The file name is only a
  // label here; the text is already in memory.
  return parseJson(text, "reconstruction-health.json").get<ReconstructionHealthReport>();
}

std::string makePerImageHealthCSV(const ReconstructionHealthReport& report) {
  // The 16 names must keep the order of the arguments in the row format below; nothing ties the
  // two together. A report without images gives just this line.
  std::string csv =
      "image_id,image_name,registered_index,health_score,reason_codes,feature_count,"
      "triangulated_observation_count,triangulation_ratio,spatial_coverage,"
      "mean_reprojection_error,mean_track_length,neighbor_count,strong_neighbor_count,is_bridge,"
      "pose_jump_from_previous,pose_jump_to_next\n";
  for (const auto& image : report.images) {
    std::string codes;
    for (const auto code : image.reasonCodes) {
      // The separator is a bar and not a comma, so two codes give `POSE_JUMP|SHORT_TRACKS` without
      // quoting. An image with no codes gets an empty cell.
      if (!codes.empty()) codes += '|';
      codes += reasonCodeText(code);
    }
    csv += fmt::format("{},{},{},{},{},{},{},{},{},{},{},{},{},{},{},{}\n", image.imageID,
                       csvCell(image.imageName), image.registeredIndex,
                       formatFixed(image.healthScore, 6), csvCell(codes), image.featureCount,
                       image.triangulatedObservationCount, formatFixed(image.triangulationRatio, 6),
                       optionalFixed(image.spatialCoverage), optionalFixed(image.meanReprojectionError),
                       optionalFixed(image.meanTrackLength), image.neighborCount,
                       image.strongNeighborCount, image.isBridge ? "true" : "false",
                       image.poseJumpFromPrevious ? "true" : "false",
                       image.poseJumpToNext ? "true" : "false");
  }
  return csv;
}

}  // namespace ot
