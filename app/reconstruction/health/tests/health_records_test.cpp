/*
 * Checks how a reconstruction health report turns into JSON text, comes back from it, and becomes
 * a per-image CSV table. Most tests start from one fixture report, encode it, and compare the
 * result with a stored golden file, with hand-written expectations or with a decoded copy.
 * Decoding tests edit a good JSON tree, turn it back into text and expect the whole read to fail
 * with JsonError. The CSV tests look at quoting, empty optionals and number formatting. Because
 * the fixture is shared, a changed value in it affects the golden file and the literal JSON and
 * CSV expectations together.
 */
#include "app/reconstruction/health/health_records.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "app/common/atomic_file.h"

namespace ot {
namespace {

using Code = ReconstructionHealthReasonCode;

// Builds a fresh report by value on each call, so a test may alter its copy freely. The two images
// differ on purpose-built points: the first has no meanTrackLength and a jump to the next image,
// the second has a meanTrackLength and a jump from the previous one, so both the present and the
// absent form of each optional get encoded.
ReconstructionHealthReport sampleReport() {
  ReconstructionHealthReport report;
  report.generatedAt = *parseIsoDate("2026-12-17T19:20:13Z");
  report.sourceModelPath = "/projects/Garden.orvaletamrik/Reconstruction/GLOMAP/sparse/0";
  report.global.overallHealthScore = 0.5;
  report.global.registeredImageCount = 2;
  report.global.sparsePointCount = 120;
  report.global.observationCount = 300;
  report.global.averageObservationsPerImage = 150;
  report.global.medianObservationsPerImage = 150;
  report.global.meanTrackLength = 2.5;
  report.global.medianTrackLength = 2;
  report.global.meanReprojectionError = 0.75;
  report.global.p90ReprojectionError = 1.25;
  report.global.p95ReprojectionError = 1.5;
  report.global.strongGraphComponentCount = 1;
  report.global.largestStrongComponentImageCount = 2;
  report.global.largestStrongComponentRatio = 1;
  // One name holds a comma and the other double quotes. These are the characters that need quoting
  // in CSV, and the quotes also need escaping in JSON, so plain names here would weaken several
  // tests at once.
  report.global.largestStrongComponentImageNames = std::vector<std::string>{"a,1.jpg", "b\"2\".jpg"};
  report.global.poseJumpCount = 1;
  report.global.reasonCodes = {Code::poseJump};

  ReconstructionImageHealth first;
  first.imageID = 7;
  first.imageName = "a,1.jpg";
  first.cameraID = 1;
  first.registeredIndex = 0;
  first.featureCount = 400;
  first.triangulatedObservationCount = 150;
  first.triangulationRatio = 0.375;
  first.meanReprojectionError = 0.5;
  // 4/9 has no exact binary or short decimal form. The JSON round trip compares with ==, so the
  // encoder must write enough digits to restore the same double, while the CSV shows it as
  // 0.444444.
  first.spatialCoverage = 4.0 / 9.0;
  first.neighborCount = 1;
  first.strongNeighborCount = 1;
  // The member order is translation distance, rotation degrees, translation threshold, rotation
  // threshold. StoredFormatByHand relies on it: 12.5 and 4 come out as the translation pair, 3 and
  // 45 as the rotation pair.
  first.poseJumpToNext = ReconstructionPoseJump{12.5, 3, 4, 45};
  first.healthScore = 0.9835;
  first.reasonCodes = {Code::lowFeatureSupport, Code::shortTracks};
  // Starts as a full copy, so each field not set below keeps the first image's value, such as
  // healthScore 0.9835 and featureCount 400. A field added to the first image shows up in both.
  ReconstructionImageHealth second = first;
  second.imageID = 9;
  second.imageName = "b\"2\".jpg";
  second.registeredIndex = 1;
  second.meanTrackLength = 3.25;
  second.isBridge = true;
  // The copy brought the first image's jump along. Without the reset the second CSV row would end
  // in true,true,true instead of true,true,false.
  second.poseJumpToNext.reset();
  second.poseJumpFromPrevious = ReconstructionPoseJump{12.5, 3, 4, 45};
  second.reasonCodes = {Code::poseJump};
  report.images = {first, second};

  report.suspiciousImages = {{9, "b\"2\".jpg", 0.25, {Code::poseJump, Code::possibleBadRegistration}}};
  report.fragileConnections = {{7, "a,1.jpg", 9, "b\"2\".jpg", 3, true, {Code::weakGraphConnectivity}}};
  report.badSegments = {{0, 1, 7, "a,1.jpg", 9, "b\"2\".jpg", 2, 0.5, {Code::poseJump},
                         "Consecutive registered images have low health or fragile pose/graph signals."}};
  report.warnings = {
      {"pose-jumps", Code::poseJump, ReconstructionHealthWarningSeverity::critical,
       "1 adjacent pose jump(s) were detected.", std::nullopt},
      {"image-9-possible-bad-registration", Code::possibleBadRegistration,
       ReconstructionHealthWarningSeverity::critical, "b\"2\".jpg has multiple weak registration signals.", 9},
  };
  return report;
}

TEST(HealthRecords, ReasonCodeTextsRoundTripInDeclarationOrder) {
  const auto& all = allReasonCodes();
  ASSERT_EQ(all.size(), 11u);
  EXPECT_EQ(all.front(), Code::lowFeatureSupport);
  EXPECT_EQ(all.back(), Code::lowParallaxOrDegenerateGeometry);
  // The lookup returns an optional, and comparing it with a plain code fails when it is empty. A
  // code whose text is missing from either direction of the mapping is therefore caught here.
  for (const auto code : all) EXPECT_EQ(reasonCodeFromText(reasonCodeText(code)), code);
  EXPECT_EQ(reasonCodeText(Code::fragileBridge), "FRAGILE_BRIDGE");
  // Lookup is case-sensitive, and an unknown text gives an empty optional rather than a default
  // code. The decoder's refusal of unknown codes depends on that distinction.
  EXPECT_FALSE(reasonCodeFromText("fragile_bridge"));
  EXPECT_FALSE(reasonCodeFromText("NEW_CODE_FROM_A_LATER_VERSION"));
  EXPECT_EQ(severityFromText("critical"), ReconstructionHealthWarningSeverity::critical);
  EXPECT_FALSE(severityFromText("Critical"));
}

TEST(HealthRecords, MatchesGoldenFileAndReadsBack) {
  const auto report = sampleReport();
  const auto encoded = encodeHealthReportFile(report);
  const auto goldenPath =
      std::filesystem::path(OT_SOURCE_DIR) / "app/reconstruction/health/tests/data/health-report-golden.json";
  // After a deliberate format change: OT_UPDATE_GOLDEN=1 rewrites the file; review its diff.
  if (std::getenv("OT_UPDATE_GOLDEN")) writeFileAtomically(goldenPath, encoded);
  const auto golden = readFile(goldenPath);
  EXPECT_EQ(encoded, golden);
  EXPECT_NE(encoded.find(R"("sourceModelPath": "\/projects\/Garden.orvaletamrik)"), std::string::npos);
  // Compares the whole report, so a member that is encoded but not decoded, or the reverse, fails
  // here as long as the fixture gives it a value other than its default.
  EXPECT_EQ(decodeHealthReportFile(encoded), report);
}

// The golden file above only detects change (the encoder wrote it). These expectations are
// written by hand from the stored format of "reconstruction-health.json".
TEST(HealthRecords, StoredFormatByHand) {
  const auto encoded = encodeHealthReportFile(sampleReport());
  // Pretty-printed with sorted keys, and a forward slash escaped.
  EXPECT_TRUE(encoded.starts_with("{\n  \"badSegments\": [\n    {\n      \"averageHealthScore\": 0.5,")) << encoded;
  EXPECT_NE(encoded.find(R"("sourceModelPath": "\/projects\/Garden.orvaletamrik\/Reconstruction\/GLOMAP\/sparse\/0")"),
            std::string::npos);
  EXPECT_NE(encoded.find(R"("generatedAt": "2026-12-17T19:20:13Z")"), std::string::npos);

  // From here on the checks use the parsed tree, so they concern keys, types and values and no
  // longer depend on whitespace or escaping.
  const Json json = parseJson(encoded);
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"badSegments", "fragileConnections", "generatedAt", "global", "images",
                                            "schemaVersion", "sourceModelPath", "suspiciousImages", "warnings"}));
  const Json& global = json.at("global");
  // The type is checked apart from the value because the JSON library compares numbers across
  // types: a stored 2.0 would also equal 2 on the next line.
  EXPECT_TRUE(global.at("registeredImageCount").is_number_integer());
  EXPECT_EQ(global.at("registeredImageCount"), 2);
  EXPECT_EQ(global.at("sparsePointCount"), 120);
  EXPECT_EQ(global.at("p95ReprojectionError"), 1.5);
  EXPECT_EQ(global.at("reasonCodes"), Json::array({"POSE_JUMP"}));
  EXPECT_EQ(global.at("largestStrongComponentImageNames"), Json::array({"a,1.jpg", "b\"2\".jpg"}));
  EXPECT_FALSE(global.contains("lowParallaxScore"));  // an empty optional is left out, not null

  const Json& first = json.at("images").at(0);
  EXPECT_EQ(first.at("imageID"), 7);
  EXPECT_EQ(first.at("imageName"), "a,1.jpg");
  EXPECT_EQ(first.at("isBridge"), false);
  EXPECT_EQ(first.at("reasonCodes"), Json::array({"LOW_FEATURE_SUPPORT", "SHORT_TRACKS"}));
  EXPECT_FALSE(first.contains("meanTrackLength"));
  EXPECT_FALSE(first.contains("poseJumpFromPrevious"));
  EXPECT_EQ(first.at("poseJumpToNext"), (Json{{"rotationDegrees", 3.0}, {"rotationThreshold", 45.0},
                                             {"translationDistance", 12.5}, {"translationThreshold", 4.0}}));
  EXPECT_EQ(json.at("images").at(1).at("meanTrackLength"), 3.25);

  EXPECT_EQ(json.at("suspiciousImages").at(0),
            (Json{{"healthScore", 0.25}, {"imageID", 9}, {"imageName", "b\"2\".jpg"},
                  {"reasonCodes", {"POSE_JUMP", "POSSIBLE_BAD_REGISTRATION"}}}));
  EXPECT_EQ(json.at("fragileConnections").at(0).at("sharedTrackCount"), 3);
  EXPECT_EQ(json.at("badSegments").at(0).at("explanation"),
            "Consecutive registered images have low health or fragile pose/graph signals.");
  const Json& modelWarning = json.at("warnings").at(0);
  EXPECT_EQ(modelWarning.at("id"), "pose-jumps");
  EXPECT_EQ(modelWarning.at("severity"), "critical");
  EXPECT_EQ(modelWarning.at("reasonCode"), "POSE_JUMP");
  EXPECT_FALSE(modelWarning.contains("imageID"));  // a warning about the whole model
  EXPECT_EQ(json.at("warnings").at(1).at("imageID"), 9);
}

TEST(HealthRecords, EmptyOptionalsAreLeftOutAndEmptyArraysKept) {
  auto report = sampleReport();
  // Keeps the first image, the one whose poseJumpToNext is set and whose other two optionals are
  // empty, so one image shows both outcomes.
  report.images.resize(1);
  report.suspiciousImages.clear();
  report.global.largestStrongComponentImageNames.reset();
  // Converts straight to a JSON tree without going through text, so this test covers the member
  // mapping and not the file encoder.
  const Json json = report;
  const auto& image = json["images"][0];
  EXPECT_FALSE(image.contains("meanTrackLength"));
  EXPECT_FALSE(image.contains("poseJumpFromPrevious"));
  EXPECT_TRUE(image.contains("poseJumpToNext"));
  EXPECT_EQ(image["reasonCodes"], Json::array({"LOW_FEATURE_SUPPORT", "SHORT_TRACKS"}));
  EXPECT_TRUE(json["suspiciousImages"].is_array());
  EXPECT_TRUE(json["suspiciousImages"].empty());
  EXPECT_FALSE(json["global"].contains("largestStrongComponentImageNames"));
  EXPECT_FALSE(json["global"].contains("lowParallaxScore"));
  EXPECT_FALSE(json["warnings"][0].contains("imageID"));
  EXPECT_EQ(json["warnings"][1]["imageID"], 9);
  EXPECT_EQ(json["generatedAt"], "2026-12-17T19:20:13Z");
}

TEST(HealthRecords, DecodingFailsAsAWhole) {
  const Json good = sampleReport();
  struct Case {
    const char* name;
    std::function<void(Json&)> damage;
  };
  // Each entry makes one change that must make the read throw. Types are strict as well: 1 does
  // not pass for a boolean, and 1.5 is not cut down to an integer count.
  const std::vector<Case> cases = {
      {"unknown reason code", [](Json& j) { j["images"][0]["reasonCodes"][0] = "NEW_CODE"; }},
      {"unknown global code", [](Json& j) { j["global"]["reasonCodes"] = {"pose_jump"}; }},
      {"unknown severity", [](Json& j) { j["warnings"][0]["severity"] = "fatal"; }},
      {"bad date", [](Json& j) { j["generatedAt"] = "17.12.2026 19:20"; }},
      {"missing key", [](Json& j) { j["global"].erase("poseJumpCount"); }},
      {"wrong type", [](Json& j) { j["images"][0]["isBridge"] = 1; }},
      {"double for int", [](Json& j) { j["images"][0]["featureCount"] = 1.5; }},
      {"missing array", [](Json& j) { j.erase("badSegments"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new copy for each case keeps the damage from piling up. Otherwise every case after the
    // first would throw because of the earlier change and prove nothing about its own.
    Json damaged = good;
    c.damage(damaged);
    EXPECT_THROW(decodeHealthReportFile(encodeJson(damaged)), JsonError);
  }
  // An unknown member is ignored, unlike an unknown code inside a known member, so files with
  // additional keys stay readable.
  Json extra = good;
  extra["addedByALaterVersion"] = true;
  EXPECT_NO_THROW(decodeHealthReportFile(encodeJson(extra)));
}

// JSON has no form for NaN or infinity, and the JSON library would write null in their place. The
// encoder has to throw instead, for a plain double and for one held in an optional.
TEST(HealthRecords, NonFiniteNumbersAreRefused) {
  auto report = sampleReport();
  report.images[0].healthScore = std::numeric_limits<double>::quiet_NaN();
  EXPECT_THROW(encodeHealthReportFile(report), JsonError);
  // Starts again from a good report. With the NaN still in place the second expectation would pass
  // without the infinity ever mattering.
  report = sampleReport();
  report.global.lowParallaxScore = std::numeric_limits<double>::infinity();
  EXPECT_THROW(encodeHealthReportFile(report), JsonError);
}

TEST(HealthRecords, PerImageCsvQuotesOnlyWhereNeeded) {
  const auto csv = makePerImageHealthCSV(sampleReport());
  // Doubles have six decimals, so 0.9835 becomes 0.983500. Reason codes are joined with | to stay
  // in one cell, the absent meanTrackLength leaves nothing between two commas, and a pose jump is
  // reduced to whether it is present. Quotes inside a quoted cell are doubled, so b"2".jpg becomes
  // "b""2"".jpg".
  EXPECT_EQ(csv,
            "image_id,image_name,registered_index,health_score,reason_codes,feature_count,"
            "triangulated_observation_count,triangulation_ratio,spatial_coverage,mean_reprojection_error,"
            "mean_track_length,neighbor_count,strong_neighbor_count,is_bridge,pose_jump_from_previous,"
            "pose_jump_to_next\n"
            "7,\"a,1.jpg\",0,0.983500,LOW_FEATURE_SUPPORT|SHORT_TRACKS,400,150,0.375000,0.444444,0.500000,,1,1,"
            "false,false,true\n"
            "9,\"b\"\"2\"\".jpg\",1,0.983500,POSE_JUMP,400,150,0.375000,0.444444,0.500000,3.250000,1,1,"
            "true,true,false\n");
}

TEST(HealthRecords, PerImageCsvCellTable) {
  struct Case {
    std::string name;
    std::string cell;
  };
  const std::vector<Case> cases = {
      {"plain.jpg", "plain.jpg"},
      {"with space.jpg", "with space.jpg"},
      {"line\nbreak.jpg", "\"line\nbreak.jpg\""},
      {"carriage\rreturn.jpg", "\"carriage\rreturn.jpg\""},
      {"\"quoted\"", "\"\"\"quoted\"\"\""},
  };
  for (const auto& c : cases) {
    ReconstructionHealthReport report;
    ReconstructionImageHealth image;
    image.imageName = c.name;
    report.images = {image};
    const auto csv = makePerImageHealthCSV(report);
    // Cuts at the first line feed, which ends the header. A name with its own line break stays
    // intact in the remainder, which splitting into lines would break.
    const auto line = csv.substr(csv.find('\n') + 1);
    // The image has the default id 0, so the row begins with "0,". The length is 2 for that, the
    // cell, and 1 for the closing comma: plain.jpg has 9 characters, so 12 are compared. The comma
    // proves that the cell ends there.
    EXPECT_EQ(line.substr(0, 2 + c.cell.size() + 1), "0," + c.cell + ",") << c.name;
  }
}

TEST(HealthRecords, PerImageCsvOfEmptyReportIsTheHeaderAndNumbersIgnoreLocale) {
  ReconstructionHealthReport report;
  const auto header = makePerImageHealthCSV(report);
  EXPECT_EQ(std::count(header.begin(), header.end(), '\n'), 1);
  EXPECT_EQ(header.back(), '\n');
  // Fifteen commas separate sixteen columns, the same number of cells that each row must have.
  EXPECT_EQ(std::count(header.begin(), header.end(), ','), 15);

  // A decimal-comma locale, when the system has one, must not reach the stored numbers.
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  // Copied into a string at once, because the pointer from setlocale may refer to storage that the
  // next setlocale call overwrites.
  const std::string saved = previous ? previous : "C";
  // setlocale returns null and changes nothing when the system lacks this locale. The test then
  // still runs, but under the current locale, and the failure message says which case it was.
  const bool switched = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  const auto csv = makePerImageHealthCSV(sampleReport());
  // The locale belongs to the whole process, so it is put back before the result is checked and
  // before other tests run.
  std::setlocale(LC_NUMERIC, saved.c_str());
  EXPECT_NE(csv.find(",0.983500,"), std::string::npos) << (switched ? "with de_DE" : "C locale only");
}

TEST(HealthRecords, IdentityTexts) {
  const auto report = sampleReport();
  // Both ids are built from the image ids 7 and 9, not from the registered indexes 0 and 1 that
  // the segment also holds.
  EXPECT_EQ(report.fragileConnections[0].id(), "7-9");
  EXPECT_EQ(report.badSegments[0].id(), "7-9");
}

}  // namespace
}  // namespace ot
