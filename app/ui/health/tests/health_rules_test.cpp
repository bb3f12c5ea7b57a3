// The health views' rules: colours and labels, the summary strip and pill, timeline and map
// geometry and clicks, the browser's paging and tiles, the inspector, and the host's filters.
#include <gtest/gtest.h>
#include <unicode/uloc.h>

#include "app/ui/health/health_view_rules.h"
#include "app/reconstruction/sfm-database/auto_level.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"
#include "app/ui/review/tests/ring_capture.h"
#include "app/common/number_format.h"

namespace ot {
namespace {

using Code = ReconstructionHealthReasonCode;

// Builds one health row for the tests below. The registered index starts out equal to the ID, so a
// test about path order has to overwrite it. Fields not set here keep their defaults, which lets a
// test add one measurement or one pose jump and know that nothing else differs.
ReconstructionImageHealth image(std::int64_t id, double score, ReasonCodes codes = {}, bool bridge = false) {
  ReconstructionImageHealth value;
  value.imageID = id;
  value.imageName = "img_" + std::to_string(id) + ".jpg";
  value.registeredIndex = id;
  value.healthScore = score;
  value.reasonCodes = std::move(codes);
  value.isBridge = bridge;
  return value;
}

TEST(HealthRules, ImageColourAndPill) {
  struct Case {
    ReconstructionImageHealth image;
    HealthColor color;
  };
  // The rows fix which rule wins. A localPoseInconsistency code makes the photo red even at 0.9
  // and even on a bridge, while a bridge is blue even at 0.3, so the bridge comes before the
  // score. The fragileBridge code has the same effect as the flag. With neither code nor bridge
  // the score decides: 0.59 is red, 0.77 orange, and green begins at 0.78.
  const Case cases[] = {
      {image(1, 0.9, {Code::localPoseInconsistency}, true), HealthColor::red},
      {image(1, 0.3, {}, true), HealthColor::blue},
      {image(1, 0.9, {Code::fragileBridge}), HealthColor::blue},
      {image(1, 0.9, {Code::shortTracks}), HealthColor::orange},
      {image(1, 0.59), HealthColor::red},
      {image(1, 0.77), HealthColor::orange},
      {image(1, 0.78), HealthColor::green},
      {image(1, 0.95, {Code::highReprojectionError}), HealthColor::red},
  };
  for (const auto& c : cases) EXPECT_EQ(imageHealthColor(&c.image), c.color) << c.image.healthScore;
  // The colour rule takes a pointer because a camera may have no health row; null gives the
  // neutral colour.
  EXPECT_EQ(imageHealthColor(nullptr), HealthColor::neutral);
  // The pill's words and its colour have separate limits, so each is checked by itself: 0.8
  // already reads "Review" while its colour is still green, and 0.65 reads "Retake" in orange.
  EXPECT_EQ(scorePillText(0.8), "Review");
  EXPECT_EQ(scorePillColor(0.8), HealthColor::green);
  EXPECT_EQ(scorePillText(0.65), "Retake");
  EXPECT_EQ(scorePillColor(0.65), HealthColor::orange);
  EXPECT_EQ(scorePillText(0.85), "Good");
  EXPECT_EQ(shortReasonLabel(Code::fragileBridge), "Key photo");
  EXPECT_EQ(shortReasonLabel(Code::lowParallaxOrDegenerateGeometry), "Too little movement");
}

// One report is changed step by step here, so each expectation depends on the edits above it.
// Moving a step changes what the later ones test.
TEST(HealthRules, SummaryStrip) {
  ReconstructionHealthReport report;
  report.global.overallHealthScore = 0.9;
  report.global.registeredImageCount = 40;
  report.global.sparsePointCount = 4000;
  report.images = {image(1, 0.95), image(2, 0.9, {Code::shortTracks})};
  // The overall score of 0.9 would pass, but the shortTracks code on image 2 makes it a problem
  // image and holds the verdict at "Review First". Detail is enough at exactly 100 points per
  // registered image: 4000 / 40.
  EXPECT_EQ(healthSummary(report), (HealthSummary{"Review First", "Enough Detail", "Connected", "Medium", "Check Photos"}));
  // Without the flagged image no problem is left, so the score decides alone and 0.85 is enough
  // for "Looks Good".
  report.images.pop_back();
  report.global.overallHealthScore = 0.85;
  EXPECT_EQ(healthSummary(report).overall, "Looks Good");
  // One point fewer gives 3999 / 40 = 99.975 points per image, just under the limit.
  report.global.sparsePointCount = 3999;
  EXPECT_EQ(healthSummary(report).photoDetail, "Needs Texture");
  // 0.72 itself still belongs to "Review First". The 0.7199 below falls under it, and the fourth
  // and fifth words change along with the verdict.
  report.global.overallHealthScore = 0.72;
  EXPECT_EQ(healthSummary(report).overall, "Review First");
  report.global.overallHealthScore = 0.7199;
  EXPECT_EQ(healthSummary(report), (HealthSummary{"Retake Safer", "Needs Texture", "Connected", "High", "Retake"}));
  // A suspicious image with a good score is still a problem; a calm bridge is not.
  report.global.overallHealthScore = 0.9;
  report.images = {image(1, 0.95, {}, true)};
  EXPECT_EQ(healthSummary(report).cameraPath, "Connected");
  // The entry repeats image 1, which has no reason codes of its own, so it is this list that turns
  // it into a problem. It is counted once although it stands in both lists.
  report.suspiciousImages = {{1, "img_1.jpg", 0.95, {}}};
  EXPECT_EQ(problemImages(report).size(), 1u);
  EXPECT_EQ(healthSummary(report).cameraPath, "Weak In Spots");
  // The suspicious image is still in the report, so this also shows that a pose jump outranks a
  // weak spot in the wording of the camera path.
  report.global.poseJumpCount = 1;
  EXPECT_EQ(healthSummary(report).cameraPath, "Moved Too Fast");
  // No registered images: one point is enough detail.
  ReconstructionHealthReport empty;
  EXPECT_EQ(healthSummary(empty).photoDetail, "Needs Texture");
  empty.global.sparsePointCount = 1;
  EXPECT_EQ(healthSummary(empty).photoDetail, "Enough Detail");
}

// The pill beside the strip says what the strip's "Overall" says, whatever the score alone would.
TEST(HealthRules, TheOverallPillAgreesWithTheOverallVerdict) {
  struct Case {
    double score;
    bool problem;
    const char* overall;
    HealthPill pill;
  };
  // The last two rows share their words but not their colour, so the score still matters once the
  // verdict is known: 0.65 stays orange and 0.4 turns red. At 0.8 the pill is orange, although
  // scorePillColor alone gives green for that score.
  const Case cases[] = {
      {0.91, false, "Looks Good", {"Good", HealthColor::green}},
      {0.91, true, "Review First", {"Review", HealthColor::orange}},  // the score alone reads "Good"
      {0.8, false, "Review First", {"Review", HealthColor::orange}},
      {0.72, true, "Review First", {"Review", HealthColor::orange}},
      {0.65, false, "Retake Safer", {"Retake", HealthColor::orange}},
      {0.4, true, "Retake Safer", {"Retake", HealthColor::red}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.score);
    ReconstructionHealthReport report;
    report.global.overallHealthScore = c.score;
    report.images = {image(1, 0.95)};
    // Image 1 never counts as a problem, so the second image alone switches the problem on. Its
    // score is a good 0.9, which leaves the reason code as the cause.
    if (c.problem) report.images.push_back(image(2, 0.9, {Code::shortTracks}));
    EXPECT_EQ(healthSummary(report).overall, c.overall);
    EXPECT_EQ(overallHealthPill(report), c.pill);
  }
}

TEST(HealthRules, TimelineGeometryAndClicks) {
  // A single score has no spacing to divide the width by, so it sits at the left inset of 12, and
  // a click far to the right of it still means index 0.
  const auto one = timelinePoints({0.5}, 400, 120);
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].x, 12);
  EXPECT_EQ(timelineIndexAt(350, 400, 1), 0u);
  // A width of 424 less 12 on each side leaves 400, so three points stand 200 apart at 12, 212 and
  // 412. The scores -1 and 2 are clamped to 0 and 1, which keeps them on the plot's lower and
  // upper edges.
  const auto points = timelinePoints({-1, 0.5, 2}, 424, 154);
  EXPECT_EQ(points[1].x, 212);
  EXPECT_EQ(points[0].y, 128);  // plot 28..128
  EXPECT_EQ(points[1].y, 78);
  EXPECT_EQ(points[2].y, 28);
  // Clicks left of the first point or beyond the panel go to the nearest end instead of missing.
  EXPECT_EQ(timelineIndexAt(0, 424, 3), 0u);
  EXPECT_EQ(timelineIndexAt(500, 424, 3), 2u);
  EXPECT_EQ(timelineIndexAt(112, 424, 3), 1u);  // halfway between 0 and 1 goes to 1
  // With no points there is no index to give, so the result is empty rather than 0.
  EXPECT_FALSE(timelineIndexAt(10, 424, 0));
}

TEST(HealthRules, MapProjectionOrderAndClicks) {
  SparseReconstruction one;
  // A single camera has no extent, so this checks that the scale does not divide by zero. The
  // camera lands on the inset corner at 34, 34.
  one.cameras = {{.id = 7, .position = {3, 0, 5}}};
  auto frame = mapFrame(one, 400, 400);
  EXPECT_EQ(frame.project({3, 0, 5}), (std::pair<double, double>{34, 34}));
  // The map is fitted into a square as high as the panel, 400 here, and the spare 400 of width is
  // split evenly: 34 + 200 = 234.
  frame = mapFrame(one, 800, 400);  // the height sets the scale, centred across
  EXPECT_NEAR(frame.project({3, 0, 5}).first, 234, 1e-9);

  SparseReconstruction model;
  model.cameras = {{.id = 1, .position = {0, 0, 0}}, {.id = 2, .position = {10, 0, 0}}, {.id = 3, .position = {10, 0, 10}},
                   {.id = 99, .position = {0, 0, 10}}};
  ReconstructionHealthReport report;
  // The list order, the IDs and the registered indices all differ on purpose. By registered index
  // the path runs through images 2, 3 and 1, which are cameras 1, 2 and 0 of the model. Camera 99
  // has no health row and goes last.
  report.images = {image(2, 0.9), image(1, 0.9), image(3, 0.9)};
  report.images[0].registeredIndex = 0;
  report.images[1].registeredIndex = 2;
  report.images[2].registeredIndex = 1;
  const auto table = healthImageTable(report);
  EXPECT_EQ(orderedCameras(model, table), (std::vector<std::size_t>{1, 2, 0, 3}));
  frame = mapFrame(model, 468, 468);  // scale 40, inset 34
  // The result is a position in the model's camera list, not an image ID. World x runs to the
  // right and z down the panel, so the first two cameras stand at 34, 34 and 434, 34. Clicks 5 and
  // 10 pixels away still hit, while the middle of the map is about 283 pixels from each camera and
  // hits none.
  EXPECT_EQ(mapCameraAt(model, frame, 34 + 5, 34), 0u);
  EXPECT_EQ(mapCameraAt(model, frame, 434 - 10, 34), 1u);
  EXPECT_FALSE(mapCameraAt(model, frame, 234, 234));
  EXPECT_EQ(mapMarkerRadius(false, nullptr), 3.1);
  const auto flagged = image(5, 0.9, {Code::shortTracks});
  EXPECT_EQ(mapMarkerRadius(false, &flagged), 4.8);
  // When the first argument is true the largest radius applies, even without a health row.
  EXPECT_EQ(mapMarkerRadius(true, nullptr), 7.5);
  EXPECT_FALSE(mapCameraAt(SparseReconstruction{}, frame, 0, 0));
}

// Two rings of an orbit (72 cameras) and a sparse cloud with far-off points: the map fits the
// camera path, both rings centred and filling the panel, the inner one inside the outer.
TEST(HealthRules, MapFitsTheCameraPathOfTwoRings) {
  SparseReconstruction model;
  // Each ring has a camera every 10 degrees, so cameras fall on the ring's outermost points and
  // the measured spans are full diameters. The rings share the centre x = 1, z = 2 and differ in
  // height, which must not show in a map drawn from above.
  for (int i = 0; i < 72; ++i) {
    const bool outer = i < 36;
    const double radius = outer ? 4.0 : 2.5, angle = (i % 36) * 2 * M_PI / 36;
    model.cameras.push_back(
        {.id = i + 1, .position = {1 + radius * std::cos(angle), outer ? -0.5 : -1.5, 2 + radius * std::sin(angle)}});
  }
  for (int i = 0; i < 200; ++i) model.points.push_back({.id = i + 1, .position = {1 + 0.01 * i, 0, 2 - 0.01 * i}});
  // These two points lie 350 units apart in z. If they counted towards the fit, 332 usable pixels
  // would give less than one pixel per unit, and the outer ring, 8 units across, would shrink to
  // about 8 pixels.
  model.points.push_back({.id = 900, .position = {80, -20, 260}});
  model.points.push_back({.id = 901, .position = {-40, 10, -90}});
  const double W = 600, H = 400;
  const MapFrame frame = mapFrame(model, W, H);
  // Index 0 is the outer ring and index 1 the inner. The starting limits lie far outside the panel
  // so that the first camera of each ring replaces them.
  double minX[2] = {1e9, 1e9}, maxX[2] = {-1e9, -1e9}, minY[2] = {1e9, 1e9}, maxY[2] = {-1e9, -1e9};
  for (std::size_t i = 0; i < model.cameras.size(); ++i) {
    const auto [x, y] = frame.project(model.cameras[i].position);
    const int ring = i < 36 ? 0 : 1;
    minX[ring] = std::min(minX[ring], x), maxX[ring] = std::max(maxX[ring], x);
    minY[ring] = std::min(minY[ring], y), maxY[ring] = std::max(maxY[ring], y);
  }
  // The outer ring spans the panel's height less the insets, centred both ways.
  EXPECT_NEAR(maxY[0] - minY[0], H - 68, 1);
  EXPECT_NEAR((minX[0] + maxX[0]) / 2, W / 2, 1);
  EXPECT_NEAR((minY[0] + maxY[0]) / 2, H / 2, 1);
  // The inner ring is the outer's 2.5 / 4 around the same centre.
  EXPECT_NEAR((maxX[1] - minX[1]) / (maxX[0] - minX[0]), 2.5 / 4, 0.01);
  EXPECT_NEAR((minX[1] + maxX[1]) / 2, W / 2, 1);
  EXPECT_NEAR((minY[1] + maxY[1]) / 2, H / 2, 1);
  // Every camera marker lies inside the panel, so every one is drawn.
  EXPECT_GE(std::min(minX[0], minY[0]), 0);
  // Checking the outer ring is enough here, because the ratio and centre checks above already
  // place the inner ring within it.
  EXPECT_LE(maxX[0], W);
  EXPECT_LE(maxY[0], H);
}

TEST(HealthRules, BrowserPagingTilesAndSummaries) {
  EXPECT_EQ(visibleFrameCount(72, false), 72u);
  EXPECT_EQ(pagingButton(72, false), PagingButton::none);
  // A page holds 72 photos, so the 73rd is the first one to bring up the button. At 72 or fewer
  // there is nothing to unfold, and pagingButton gives none even when everything is asked for.
  EXPECT_EQ(visibleFrameCount(73, false), 72u);
  EXPECT_EQ(pagingButton(73, false), PagingButton::showMore);
  EXPECT_EQ(visibleFrameCount(73, true), 73u);
  EXPECT_EQ(pagingButton(73, true), PagingButton::showLess);
  EXPECT_EQ(pagingButton(10, true), PagingButton::none);
  EXPECT_EQ(browserTitle(HealthFrameFilter::all), "Photos");
  EXPECT_EQ(browserTitle(HealthFrameFilter::weak), "Photos to Check");
  EXPECT_EQ(tilePillText(image(1, 0.9)), "Good");
  EXPECT_EQ(reasonSummary(image(1, 0.9)), "OK");
  EXPECT_EQ(tilePillText(image(1, 0.9, {Code::shortTracks})), "Check");
  // At most two reasons are written, in the order of the codes, so the third code leaves no trace
  // in the text.
  EXPECT_EQ(reasonSummary(image(1, 0.9, {Code::lowFeatureSupport, Code::poseJump, Code::possibleRepeatedStructure})),
            "Needs detail, Fast move");
  // Both codes share one label and it is written twice: the summary does not merge equal labels.
  EXPECT_EQ(reasonSummary(image(1, 0.9, {Code::highReprojectionError, Code::localPoseInconsistency})),
            "May be misplaced, May be misplaced");
  // Being a bridge changes the colour of a photo, not the words on its tile.
  const auto bridge = image(1, 0.9, {}, true);
  EXPECT_EQ(tilePillText(bridge), "Good");
  EXPECT_EQ(imageHealthColor(&bridge), HealthColor::blue);
}

TEST(HealthRules, InspectorVerdictsFactsChipsAndMetrics) {
  struct Case {
    ReconstructionImageHealth image;
    std::string_view title, detail, path, action;
  };
  // The jump is recorded on the image without a poseJump code. That is enough for the path to read
  // "Too Fast", while the title and the action still follow the good score.
  auto jumpy = image(1, 0.9);
  jumpy.poseJumpToNext = ReconstructionPoseJump{};
  // A score of 0.7 asks for a review and 0.5 for a retake, but a localPoseInconsistency code asks
  // for a retake even at 0.9. In that same row the title and path come from the inconsistency, and
  // the weak detail comes from the other code.
  const Case cases[] = {
      {image(1, 0.78), "This photo looks usable", "Good", "Steady", "Keep"},
      {image(1, 0.7), "Review this photo", "Good", "Steady", "Review"},
      {image(1, 0.5), "Review this photo", "Good", "Steady", "Retake"},
      {jumpy, "This photo looks usable", "Good", "Too Fast", "Keep"},
      {image(1, 0.9, {Code::lowFeatureSupport, Code::localPoseInconsistency}), "This photo disagrees with nearby views",
       "Weak", "Disagrees", "Retake"},
      {image(1, 0.7, {Code::highReprojectionError}), "This photo may be misplaced", "Good", "Steady", "Review"},
      {image(1, 0.6, {}, true), "This part of the path is weak", "Good", "Weak", "Review"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(healthVerdict(c.image).title, c.title);
    EXPECT_EQ(usefulDetailFact(c.image), c.detail) << c.title;
    EXPECT_EQ(cameraPathLevel(c.image), c.path) << c.title;
    EXPECT_EQ(bestAction(c.image), c.action) << c.title;
  }
  EXPECT_EQ(healthVerdict(image(1, 0.78)).symbol, "checkmark.seal.fill");
  EXPECT_EQ(reasonChips(image(1, 0.9)), (std::vector<ReasonChip>{{"Looks fine", HealthColor::green}}));
  // Three codes give two chips, in the order of the codes; the third gets none.
  EXPECT_EQ(reasonChips(image(1, 0.9, {Code::poseJump, Code::fragileBridge, Code::shortTracks})),
            (std::vector<ReasonChip>{{"Fast move", HealthColor::red}, {"Key photo", HealthColor::blue}}));

  auto measured = image(4, 0.7);
  measured.featureCount = 12480;
  // 12.5 percent is shown as 13%, so a half is rounded up and not to the even neighbour.
  measured.triangulationRatio = 0.125;
  measured.meanReprojectionError = 0.5;
  measured.meanTrackLength = 3;
  UErrorCode status = U_ZERO_ERROR;
  // The digit grouping in "12,480" depends on ICU's default locale, which the whole process
  // shares. The old name is copied into a string before the change, and it is put back before the
  // expectations run, so a failure cannot leave the locale altered for other tests.
  const std::string previous = uloc_getDefault();
  uloc_setDefault("en_US", &status);
  const auto metrics = developerMetrics(measured, 5);
  uloc_setDefault(previous.c_str(), &status);
  EXPECT_EQ(metrics[0], (std::pair<std::string, std::string>{"Features", "12,480"}));
  EXPECT_EQ(metrics[2].second, "13%");
  // This figure was never set on the image, and it reads "Unknown" instead of showing a zero.
  EXPECT_EQ(metrics[3].second, "Unknown");
  EXPECT_EQ(metrics[4].second, "0.50 px");
  EXPECT_EQ(metrics[5].second, "3.00");
  EXPECT_EQ(metrics[8].second, "5");
  EXPECT_EQ(percentText(0.5), "50%");
  EXPECT_EQ(percentText(1), "100%");
  // A broken figure saturates rather than wrapping round.
  EXPECT_EQ(percentText(1e30), formatInteger(9'200'000'000'000'000'000) + "%");
  // Both limits lie just inside the signed 64-bit range, which ends near 9.223e18. The expected
  // text goes through formatInteger too, so the check does not depend on the locale's digit
  // grouping.
  EXPECT_EQ(percentText(-1e30), formatInteger(-9'200'000'000'000'000'000) + "%");

  std::vector<ReconstructionGraphConnectionHealth> links;
  for (int i = 0; i < 5; ++i) links.push_back({4, "self.jpg", 10 + i, "other_" + std::to_string(i) + ".jpg"});
  // Here the measured image, ID 4, is the target of the link. The row must name the other end, so
  // it shows the source. Five links go in and three names come out, in link order.
  links[1] = {20, "source.jpg", 4, "self.jpg"};
  EXPECT_EQ(connectionRowNames(measured, links),
            (std::vector<std::string>{"other_0.jpg", "source.jpg", "other_2.jpg"}));
}

TEST(HealthRules, HostFiltersSearchConnectionsAndRejectedNames) {
  ReconstructionHealthReport report;
  report.images = {image(1, 0.9), image(2, 0.5, {Code::lowFeatureSupport}), image(3, 0.9, {}, true),
                   image(4, 0.9, {Code::poseJump}), image(5, 0.9), image(6, 0.8, {Code::fragileBridge})};
  // Image 5 carries a recorded jump but no reason code. It therefore appears under the pose jump
  // filter and not among the problems, while image 3, a bridge without codes, appears under the
  // bridge filter alone.
  report.images[4].poseJumpFromPrevious = ReconstructionPoseJump{};
  report.images[4].imageName = "Ärger/IMG_5.jpg";
  const auto ids = [](const std::vector<const ReconstructionImageHealth*>& images) {
    std::vector<std::int64_t> list;
    for (const auto* image : images) list.push_back(image->imageID);
    return list;
  };
  using F = HealthFrameFilter;
  EXPECT_EQ(ids(filterHealthImages(report, F::all, "")), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(ids(filterHealthImages(report, F::problem, "")), (std::vector<std::int64_t>{2, 4, 6}));
  EXPECT_EQ(ids(filterHealthImages(report, F::weak, "")), (std::vector<std::int64_t>{2}));
  EXPECT_EQ(ids(filterHealthImages(report, F::bridge, "")), (std::vector<std::int64_t>{3, 6}));
  EXPECT_EQ(ids(filterHealthImages(report, F::poseJump, "")), (std::vector<std::int64_t>{4, 5}));
  EXPECT_EQ(ids(filterHealthImages(report, F::all, "IMG_")), (std::vector<std::int64_t>{1, 2, 3, 4, 5, 6}));
  // Case is ignored beyond ASCII as well: the lower-case query finds the name that begins with a
  // capital umlaut.
  EXPECT_EQ(ids(filterHealthImages(report, F::all, "ärger")), (std::vector<std::int64_t>{5}));
  // The prepared names run parallel to report.images, one for each image in the same order. They
  // have to be built after the last change of a name, or the search would match old text.
  std::vector<std::string> folded;
  for (const auto& entry : report.images) folded.push_back(foldedImageName(entry.imageName));
  EXPECT_EQ(ids(filterHealthImages(report, F::all, "_3", &folded)), (std::vector<std::int64_t>{3}));

  // Image 1 is the source of the first link and the target of the second. Both count as its
  // connections, and the third link does not touch it.
  report.fragileConnections = {{1, "a", 2, "b"}, {3, "c", 1, "a"}, {4, "d", 5, "e"}};
  EXPECT_EQ(selectedConnections(report, 1).size(), 2u);

  using namespace std::string_literals;
  const std::optional<std::filesystem::path> folder = std::filesystem::path("/p/images");
  EXPECT_EQ(healthImageFile(folder, "sub/a.jpg"), std::filesystem::path("/p/images/sub/a.jpg"));
  // The s suffix keeps the whole of the name with the zero byte in it; a plain C string would end
  // after the "a". A step such as "." or ".." is refused wherever it stands, even in "a/..", which
  // would not leave the folder.
  for (const auto& bad : {""s, "/etc/passwd"s, "../x.jpg"s, "a/./b.jpg"s, "a/.."s, "a\0b.jpg"s})
    EXPECT_FALSE(healthImageFile(folder, bad)) << bad;
  EXPECT_FALSE(healthImageFile(std::nullopt, "a.jpg"));
}

using HealthMapOfARing = testing::TempFolderTest;

// The ring's photos were taken walking clockwise seen from above, and the review's 3D view shows
// them so from straight above: the map shows them the same way round, whatever frame the model
// is in, and a camera's left (the ball it sees on its left) is left of its path.
TEST_F(HealthMapOfARing, RunsTheWayTheTopViewShowsIt) {
  struct Case {
    const char* what;
    bool toolFrame;
    bool level;
  };
  for (const Case c : {Case{"levelled by the cameras' vertical", true, true},
                       Case{"levelling skipped: the tool's frame", true, false}, Case{"written level", false, false}}) {
    SCOPED_TRACE(c.what);
    // The case's text doubles as its folder name, so the texts must stay distinct or one case
    // would write into the folder of another.
    const auto capture = folder_ / c.what;
    const auto ring = testing::writeRingCapture(capture / "sparse" / "0", 30, c.toolFrame);
    if (c.level) {
      const auto result = autoLevelReconstruction(capture / "sparse" / "0", capture / "images", readAutoLevelMetadata);
      // If levelling were skipped here, the model would stay in the tool's frame and this case
      // would merely repeat the second one.
      ASSERT_EQ(result.status, ReconstructionAutoLevelResult::Status::applied) << result.reason;
    }
    const auto model = loadSparseReconstruction(capture / "sparse");
    ASSERT_TRUE(model);
    const MapFrame frame = mapFrame(*model, 500, 400);
    // Sums the cross products of neighbouring cameras, which gives twice the signed area of the
    // path; the modulo closes the loop. Going right and then down, through (0,0), (1,0) and (1,1),
    // gives +1. This relies on the cameras being listed in the order of the walk.
    double area = 0;
    for (std::size_t i = 0; i < model->cameras.size(); ++i) {
      const auto [ax, ay] = frame.project(model->cameras[i].position);
      const auto [bx, by] = frame.project(model->cameras[(i + 1) % model->cameras.size()].position);
      area += ax * by - bx * ay;
    }
    EXPECT_GT(area, 0) << "the map is mirrored";  // the panel's y grows downward: clockwise
    // A missing ID records a failure and yields the origin, so the test carries on to the
    // remaining checks but cannot pass.
    auto pointAt = [&](std::uint64_t id) {
      for (const auto& point : model->points)
        if (point.id == std::int64_t(id)) return frame.project(point.position);
      ADD_FAILURE() << "no point " << id;
      return std::pair<double, double>{};
    };
    // Looking from the first camera towards the cone, the left ball lies to the left.
    const auto [cx, cy] = frame.project(model->cameras.front().position);
    const auto [tx, ty] = pointAt(ring.coneBase);
    const auto [px, py] = pointAt(ring.leftBall);
    const auto [qx, qy] = pointAt(ring.rightBall);
    // With y downward, a point left of the direction of travel gives a negative cross product.
    const auto side = [&](double x, double y) { return (tx - cx) * (y - cy) - (ty - cy) * (x - cx); };
    EXPECT_LT(side(px, py), 0) << "the left ball is not on the left";
    EXPECT_GT(side(qx, qy), 0) << "the right ball is not on the right";
  }
}

}  // namespace
}  // namespace ot
