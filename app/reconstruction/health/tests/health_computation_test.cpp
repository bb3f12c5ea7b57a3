/*
 * Checks the health computation from its smallest helpers up to whole reports, all in memory.
 * Percentiles, thresholds, graph walks, coverage, scores and reason codes are first tested alone
 * on hand-computed numbers. Whole models are then put together with a builder, where images must
 * be added before the points they share, and passed through the full computation. Later tests rely
 * on limits fixed by earlier ones, so changing a threshold or weight usually moves several
 * expectations at once.
 */
#include "app/reconstruction/health/health_computation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/reconstruction/health/tests/colmap_model_files.h"
#include "app/reconstruction/health/tests/small_stack.h"

namespace ot {
namespace {

using Code = ReconstructionHealthReasonCode;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds models whose images share chosen numbers of points.
class ModelBuilder {
 public:
  // The single camera, 640 by 480, is the frame that shared() spreads its keypoints over.
  ModelBuilder() { model_.cameras[1] = {1, 1, 640, 480, {500, 500, 320, 240}}; }

  ModelBuilder& image(std::int64_t id, std::string name, std::array<double, 3> center = {0, 0, 0}) {
    model_.images.push_back(testing::imageAt(id, std::move(name), center));
    return *this;
  }
  // `count` points, each seen once by every image in `ids`, spread over the whole frame.
  ModelBuilder& shared(const std::vector<std::int64_t>& ids, int count, double error = 0.5,
                       std::array<double, 3> at = {0, 0, 10}) {
    // Point ids run on from nextPoint_ across calls, so calls add up: each one raises the shared
    // count of every pair in ids by count. A call with three ids therefore strengthens three
    // pairs.
    for (int i = 0; i < count; ++i) {
      const auto pointID = nextPoint_++;
      COLMAPHealthPoint point{pointID, {at[0] + i % 7, at[1] + i % 5, at[2]}, error, ids};
      model_.points[pointID] = point;
      for (const auto id : ids) {
        // find() throws for an id that image() has not added yet. The reference points into the
        // image vector and stays valid because no image is added inside this loop.
        auto& image = find(id);
        const auto k = static_cast<double>(image.observations.size());
        // The position follows from how many observations the image already has, so it stays in
        // the frame and moves on between calls. With k = 7, x is 679 mod 640 = 39 and y is 427.
        image.observations.push_back({std::fmod(k * 97.0, 640.0), std::fmod(k * 61.0, 480.0), pointID});
      }
    }
    return *this;
  }
  COLMAPHealthModel& model() { return model_; }
  // A fixed date keeps the report independent of the clock.
  ReconstructionHealthReport compute() const {
    return ReconstructionHealthComputation(model_).compute(*parseIsoDate("2026-12-17T12:00:00Z"));
  }

 private:
  COLMAPHealthImage& find(std::int64_t id) {
    for (auto& image : model_.images)
      if (image.imageID == id) return image;
    throw std::logic_error("no image");
  }
  COLMAPHealthModel model_;
  std::int64_t nextPoint_ = 1;
};

TEST(HealthComputation, PercentileCases) {
  struct Case {
    std::vector<double> values;
    double fraction, expected;
  };
  // Values are sorted and interpolated: for four values and 0.9 the position is 0.9 * 3 = 2.7,
  // which lies between 3 and 4 and gives 3.7. Non-finite values are dropped first, fractions
  // outside 0 to 1 are held to the ends, a NaN fraction acts like 0, and nothing left to rank
  // gives 0.
  const std::vector<Case> cases = {
      {{1, 2, 3, 4}, 0.9, 3.7},   {{}, 0.5, 0},          {{5}, 0.9, 5},        {{4, 1, 3, 2}, 0.5, 2.5},
      {{1, kNaN, 2, kInf, 3}, 0.5, 2}, {{1, 2, 3}, -1, 1}, {{1, 2, 3}, 7, 3},  {{kNaN, -kInf}, 0.5, 0},
      {{1, 2, 3}, kNaN, 1},
  };
  for (const auto& c : cases) EXPECT_NEAR(healthPercentile(c.values, c.fraction), c.expected, 1e-12);
  // Unlike the percentile, the mean of nothing finite is nullopt, so a caller can tell a missing
  // measure from a measured zero.
  EXPECT_EQ(finiteMean({kNaN, kInf}), std::nullopt);
  EXPECT_EQ(finiteMean({1, kNaN, 3}), 2);
}

TEST(HealthComputation, EdgeThresholds) {
  struct Case {
    double m;
    std::int64_t strong, fragile;
  };
  // The rows fit 0.18 * m held between 20 and 80 for strong, and 0.08 * m held between 8 and 35
  // for fragile. For m = 312.5 that is 56.25, rounded to 56, and 25; for m = 1000 both upper
  // limits apply.
  for (const auto& c : std::vector<Case>{{0, 20, 8}, {100, 20, 8}, {400, 72, 32}, {1000, 80, 35}, {312.5, 56, 25}}) {
    const auto t = edgeThresholds(c.m);
    EXPECT_EQ(t.strong, c.strong) << c.m;
    EXPECT_EQ(t.fragile, c.fragile) << c.m;
  }
  // Rounding half to even would give 2 here.
  EXPECT_EQ(roundHalfAwayFromZero(2.5), 3);
  EXPECT_EQ(roundHalfAwayFromZero(-2.5), -3);
}

TEST(HealthComputation, RotationAngles) {
  const double h = std::sqrt(0.5);
  // Quaternions hold the half angle, so a w and z of sqrt(0.5), the cosine and sine of 45 degrees,
  // mean a turn of 90 degrees about z.
  EXPECT_NEAR(rotationAngleDegrees({1, 0, 0, 0}, {h, 0, 0, h}), 90, 1e-9);
  EXPECT_NEAR(rotationAngleDegrees({1, 0, 0, 0}, {-1, 0, 0, 0}), 0, 1e-9);  // sign does not matter
  // A zero quaternion describes no rotation, and normalising it would divide by zero; the answer
  // is 0 rather than NaN.
  EXPECT_EQ(rotationAngleDegrees({0, 0, 0, 0}, {1, 0, 0, 0}), 0);
  // A NaN component reads as 180 degrees, the largest angle possible, so a broken pose cannot pass
  // for a still one.
  EXPECT_NEAR(rotationAngleDegrees({1, 0, 0, 0}, {kNaN, 0, 0, 0}), 180, 1e-9);
}

TEST(HealthComputation, CoVisibilityEdgesIgnoreRepeatsUnknownImagesAndHugeTracks) {
  std::unordered_map<std::int64_t, std::int64_t> index;
  for (std::int64_t id = 1; id <= 200; ++id) index[id] = id - 1;
  std::unordered_map<std::int64_t, COLMAPHealthPoint> points;
  // Image 2 is listed twice but counts once, and 999 is not in the index and is skipped, so this
  // point adds one to the pair 1-2 and nothing else.
  points[1] = {1, {}, 1, {1, 2, 2, 999}};
  std::vector<std::int64_t> ids128, ids129;
  for (std::int64_t id = 1; id <= 128; ++id) ids128.push_back(id);
  for (std::int64_t id = 1; id <= 129; ++id) ids129.push_back(id);
  points[2] = {2, {}, 1, ids128};
  // A track of 128 images still makes pairs, 128 * 127 / 2 = 8128 of them. One of 129 is left out
  // completely; with it there would be 8256 edges.
  points[3] = {3, {}, 1, ids129};
  points[4] = {4, {}, 1, {150}};
  const auto edges = coVisibilityEdges(index, points);
  EXPECT_EQ(edges.size(), 8128u);
  // Pair 1-2 has a count of 2, from points 1 and 2. The last pair has 1, which again shows that
  // the 129-image track added nothing. Front and back also pin the order by image ids.
  EXPECT_EQ(edges.front(), (CoVisibilityEdge{1, 2, 2}));
  EXPECT_EQ(edges.back(), (CoVisibilityEdge{127, 128, 1}));
}

TEST(HealthComputation, BridgeImages) {
  struct Case {
    const char* name;
    std::vector<CoVisibilityEdge> edges;
    std::vector<std::int64_t> bridges;
    std::size_t components;
  };
  const std::vector<std::int64_t> ids = {1, 2, 3, 4};
  // A bridge is an image whose removal splits its component. Edges need at least the threshold of
  // 20 passed below, so 50 counts and 10 does not. Image 4 has no edge in the first two cases and
  // forms a component of its own, which is why they expect 2. In the last case image 4 hangs on
  // image 3 alone, so taking out 3 cuts it off.
  const std::vector<Case> cases = {
      {"chain A-B-C", {{1, 2, 50}, {2, 3, 50}}, {2}, 2},
      {"triangle", {{1, 2, 50}, {2, 3, 50}, {1, 3, 50}}, {}, 2},
      {"star", {{1, 2, 50}, {1, 3, 50}, {1, 4, 50}}, {1}, 1},
      {"weak edges do not count", {{1, 2, 10}, {2, 3, 10}}, {}, 4},
      {"two triangles joined at 3", {{1, 2, 50}, {2, 3, 50}, {1, 3, 50}, {3, 4, 50}}, {3}, 1},
  };
  for (const auto& c : cases) {
    const auto adjacency = coVisibilityAdjacency(c.edges, 20, ids);
    const auto bridges = articulationImageIDs(adjacency, ids);
    // Compared as sets, so this test leaves the order of the bridges open.
    EXPECT_EQ(std::set<std::int64_t>(bridges.begin(), bridges.end()),
              std::set<std::int64_t>(c.bridges.begin(), c.bridges.end()))
        << c.name;
    EXPECT_EQ(connectedComponents(adjacency, ids).size(), c.components) << c.name;
  }
}

TEST(HealthComputation, LongChainsNeedNoCallStack) {
  // A depth-first walk written as recursion would go 20000 calls deep on this chain. Both graph
  // walks must therefore keep their own stack on the heap.
  constexpr std::int64_t n = 20000;
  std::vector<std::int64_t> ids;
  std::vector<CoVisibilityEdge> edges;
  for (std::int64_t i = 1; i <= n; ++i) {
    ids.push_back(i);
    if (i > 1) edges.push_back({i - 1, i, 100});
  }
  const auto adjacency = coVisibilityAdjacency(edges, 20, ids);
  std::size_t bridges = 0, components = 0;
  // The adjacency is built outside, so just the two walks run on the small stack.
  testing::runWithSmallStack([&] {
    bridges = articulationImageIDs(adjacency, ids).size();
    components = connectedComponents(adjacency, ids).size();
  });
  // Removing any image but the two ends cuts the chain: 19998 bridges.
  EXPECT_EQ(bridges, static_cast<std::size_t>(n - 2));
  EXPECT_EQ(components, 1u);
}

TEST(HealthComputation, KeypointCoverage) {
  std::unordered_map<std::int64_t, COLMAPHealthPoint> points;
  // The observations below refer to these ids; they need matching points to count as triangulated.
  for (std::int64_t id = 0; id < 400; ++id) points[id] = {id, {}, 1, {1}};
  COLMAPHealthCamera camera{1, 0, 1000, 1000, {}};
  COLMAPHealthImage image;
  // 100 keypoints in 4 cells (25 each), corners and edges included.
  const std::array<std::array<double, 2>, 4> corners = {{{0, 0}, {1000, 0}, {0, 1000}, {1000, 1000}}};
  // The frame is split into 3 by 3 cells. A keypoint at x = 1000 lies on the frame's far edge and
  // must fall into the last column, not a fourth one, so the four corners fill 4 of 9 cells.
  for (std::int64_t i = 0; i < 100; ++i) image.observations.push_back({corners[i % 4][0], corners[i % 4][1], i});
  EXPECT_NEAR(*measureKeypointCoverage(image, &camera, points), 4.0 / 9.0, 1e-12);

  // Without a camera the keypoints' own box is used; a single x value spans no area.
  COLMAPHealthImage flat;
  for (std::int64_t i = 0; i < 10; ++i) flat.observations.push_back({5, double(i), i});
  // A box without width cannot be split into cells, so the result is missing rather than zero. The
  // same holds for an image without observations.
  EXPECT_EQ(measureKeypointCoverage(flat, nullptr, points), std::nullopt);
  EXPECT_EQ(measureKeypointCoverage(COLMAPHealthImage{}, &camera, points), std::nullopt);

  // 400 keypoints: a cell needs 5. Cell 0 gets 4, the rest is in cell 8.
  COLMAPHealthImage many;
  for (std::int64_t i = 0; i < 400; ++i) many.observations.push_back(i < 4 ? COLMAPHealthObservation{1, 1, i} : COLMAPHealthObservation{999, 999, i});
  EXPECT_NEAR(*measureKeypointCoverage(many, &camera, points), 1.0 / 9.0, 1e-12);
  // 200 keypoints: a cell needs 2.
  COLMAPHealthImage some;
  for (std::int64_t i = 0; i < 200; ++i) some.observations.push_back(i < 2 ? COLMAPHealthObservation{1, 1, i} : COLMAPHealthObservation{999, 999, i});
  EXPECT_NEAR(*measureKeypointCoverage(some, &camera, points), 2.0 / 9.0, 1e-12);
}

// A baseline on which each part of the score reaches its maximum and no reason code applies. The
// tests change one or two fields at a time, so any difference comes from those fields.
ImageJudgementInputs perfectImage() {
  ImageJudgementInputs in;
  in.registeredImageCount = 10;
  in.medianObservationsPerImage = 100;
  in.p90ReprojectionError = 1;
  in.medianPointReprojectionError = 0.5;
  in.triangulatedObservationCount = 1000;
  in.triangulationRatio = 0.9;
  in.meanReprojectionError = 0;
  in.meanTrackLength = 4;
  in.spatialCoverage = 1;
  in.neighborCount = 8;
  in.strongNeighborCount = 6;
  in.poseConsistencyScore = 1;
  return in;
}

TEST(HealthComputation, ScoreExamples) {
  auto in = perfectImage();
  EXPECT_NEAR(rawImageHealthScore(in), 1.0, 1e-12);
  in.hasPoseJump = true;
  // A pose jump costs 0.0165 out of the 0.03 that the jump term can give, so on its own it barely
  // moves the score.
  EXPECT_NEAR(rawImageHealthScore(in), 0.9835, 1e-12);
  in.hasPoseJump = false;
  in.isBridge = true;
  // Being a bridge costs far more, 0.12.
  EXPECT_NEAR(rawImageHealthScore(in), 0.88, 1e-12);
  // Missing measures take their neutral terms: R 0.1, C 0, T 0, P 0.1.
  auto sparse = perfectImage();
  sparse.meanReprojectionError.reset();
  sparse.spatialCoverage.reset();
  sparse.meanTrackLength.reset();
  sparse.poseConsistencyScore.reset();
  // Support 0.22, graph 0.14, two neutral terms of 0.1 and no jump 0.03 make 0.59. Missing
  // coverage and track length add nothing, while a missing error or pose measure is not treated as
  // a bad one.
  EXPECT_NEAR(rawImageHealthScore(sparse), 0.22 + 0.14 + 0.1 + 0.1 + 0.03, 1e-12);

  // With a median of 0 there is no model to compare against and nothing may be divided by it. 40
  // observations fill half of the count part and a ratio of 0.25 half of the ratio part: 0.35 +
  // 0.15 = 0.5.
  EXPECT_NEAR(featureSupportScore(40, 0.25, 0), 0.7 * 0.5 + 0.3 * 0.5, 1e-12);
  // A lone image has nothing to connect to and gets the full graph score instead of a penalty.
  EXPECT_EQ(connectivityScore(0, 0, 1), 1);
  EXPECT_NEAR(connectivityScore(0, 2, 10), 0.55 * 0.5, 1e-12);
  EXPECT_NEAR(connectivityScore(1, 0, 3), 1, 1e-12);
  // The same single neighbour is worth 1 as first argument but 0.55 * 0.5 = 0.275 as second. Two
  // out of ten images give this same 0.275, so the number needed grows with the number of
  // registered images.
  EXPECT_NEAR(connectivityScore(0, 1, 3), 0.55 * 0.5, 1e-12);
}

TEST(HealthComputation, ReasonCodeRules) {
  // A raw score of 0.40 with short tracks flags a possible bad registration; with only a pose
  // jump it takes a score below 0.35.
  auto shortTracks = perfectImage();
  shortTracks.meanTrackLength = 2;
  // The expected lists in this file are in alphabetical order of the code names and hold no
  // repeats, the form that normalizedReasonCodes gives.
  EXPECT_EQ(imageReasonCodes(shortTracks, 0.40), (ReasonCodes{Code::possibleBadRegistration, Code::shortTracks}));
  auto jump = perfectImage();
  jump.hasPoseJump = true;
  EXPECT_EQ(imageReasonCodes(jump, 0.40), (ReasonCodes{Code::poseJump}));
  EXPECT_EQ(imageReasonCodes(jump, 0.30), (ReasonCodes{Code::poseJump, Code::possibleBadRegistration}));
  jump.isBridge = true;
  // Bridge and jump together add possibleRepeatedStructure even at a score of 0.9; the jump alone
  // did not.
  EXPECT_EQ(imageReasonCodes(jump, 0.9),
            (ReasonCodes{Code::fragileBridge, Code::poseJump, Code::possibleRepeatedStructure}));

  auto lonely = perfectImage();
  // The code is still given to a lone image, although connectivityScore rates the same case as 1.
  // Score and codes are decided separately.
  lonely.registeredImageCount = 1;
  lonely.neighborCount = lonely.strongNeighborCount = 0;
  EXPECT_EQ(imageReasonCodes(lonely, 1), (ReasonCodes{Code::weakGraphConnectivity}));

  auto inconsistent = perfectImage();
  // An inconsistent pose suggests a bad registration by itself, even at a perfect score.
  inconsistent.poseInconsistent = true;
  EXPECT_EQ(imageReasonCodes(inconsistent, 1),
            (ReasonCodes{Code::localPoseInconsistency, Code::possibleBadRegistration}));

  auto weak = perfectImage();
  weak.triangulatedObservationCount = 49;
  weak.meanReprojectionError = 2.01;
  weak.spatialCoverage = 0.3;
  // Each weak measure brings its own code, but at a score of 1 the three together do not add
  // possibleBadRegistration.
  EXPECT_EQ(imageReasonCodes(weak, 1),
            (ReasonCodes{Code::highReprojectionError, Code::lowFeatureSupport, Code::poorSpatialCoverage}));

  auto repeated = perfectImage();
  // One strong neighbour among eight is the pattern expected here: many images share some points,
  // few share many.
  repeated.strongNeighborCount = 1;
  EXPECT_EQ(imageReasonCodes(repeated, 1), (ReasonCodes{Code::possibleRepeatedStructure}));

  EXPECT_EQ(normalizedReasonCodes({Code::weakGraphConnectivity, Code::lowFeatureSupport, Code::weakGraphConnectivity}),
            (ReasonCodes{Code::lowFeatureSupport, Code::weakGraphConnectivity}));
}

TEST(HealthComputation, EmptyModel) {
  ModelBuilder builder;
  // No image is registered, so the track refers to an image the model does not hold. The point
  // still feeds the global error and track length.
  builder.model().points[1] = {1, {0, 0, 0}, 9, {5}};
  const auto report = builder.compute();
  EXPECT_TRUE(report.images.empty());
  EXPECT_EQ(report.global.overallHealthScore, 0);
  EXPECT_EQ(report.global.strongGraphComponentCount, 0);
  // With no images the share of the largest component is 0, not a division by zero.
  EXPECT_EQ(report.global.largestStrongComponentRatio, 0);
  EXPECT_EQ(report.global.largestStrongComponentImageNames, std::vector<std::string>{});
  EXPECT_EQ(report.global.lowParallaxScore, std::nullopt);
  // The lone point has a track of one: short tracks; its error of 9 is above 5.
  EXPECT_EQ(report.global.reasonCodes,
            (ReasonCodes{Code::highReprojectionError, Code::shortTracks, Code::weakGraphConnectivity}));
  ASSERT_FALSE(report.warnings.empty());
  EXPECT_EQ(report.warnings.front().id, "weak-strong-component");
  EXPECT_EQ(report.schemaVersion, 2);
}

TEST(HealthComputation, OneImageAndNoPoints) {
  ModelBuilder builder;
  builder.image(1, "only.jpg");
  // One observation has no point id and the other names point 42, which the model lacks. Both
  // count as features and neither as triangulated.
  builder.model().images[0].observations = {{1, 1, std::nullopt}, {2, 2, 42}};
  const auto report = builder.compute();
  ASSERT_EQ(report.images.size(), 1u);
  const auto& image = report.images[0];
  EXPECT_EQ(image.featureCount, 2);
  EXPECT_EQ(image.triangulatedObservationCount, 0);
  EXPECT_EQ(image.triangulationRatio, 0);
  // The measures must be missing, not 0: a mean error of 0 would earn the best error term instead
  // of the neutral one.
  EXPECT_FALSE(image.meanReprojectionError || image.meanTrackLength || image.spatialCoverage);
  EXPECT_TRUE(std::find(image.reasonCodes.begin(), image.reasonCodes.end(), Code::weakGraphConnectivity) !=
              image.reasonCodes.end());
  // F 0, C 0, G 1, T 0, R 0.1, P 0.1, J 0.03.
  EXPECT_NEAR(image.healthScore, 0.14 + 0.1 + 0.1 + 0.03, 1e-12);
  // The only image is its own component, 1 of 1. The image therefore carries the weak graph code
  // while the report raises no component warning.
  EXPECT_EQ(report.global.largestStrongComponentRatio, 1);
  EXPECT_EQ(report.global.p95ReprojectionError, 0);
  EXPECT_FALSE(image.isBridge);
  for (const auto& warning : report.warnings) EXPECT_NE(warning.id, "weak-strong-component");
}

TEST(HealthComputation, RegisteredOrderIsNaturalThenById) {
  ModelBuilder builder;
  // Runs of digits compare as numbers and letter case is ignored: img2, IMG3, img10. Equal names
  // fall back to the id, so 3 comes before 9 although 9 was added first.
  builder.image(5, "img10.jpg").image(4, "img2.jpg").image(9, "same.jpg").image(3, "same.jpg").image(1, "IMG3.jpg");
  const auto report = builder.compute();
  std::vector<std::int64_t> order;
  for (const auto& image : report.images) order.push_back(image.imageID);
  EXPECT_EQ(order, (std::vector<std::int64_t>{4, 1, 5, 3, 9}));
  // The index is the place in this sorted order, not in the model. Previous and next image in the
  // pose and segment checks follow it.
  for (std::size_t k = 0; k < report.images.size(); ++k) EXPECT_EQ(report.images[k].registeredIndex, std::int64_t(k));
}

TEST(HealthComputation, PoseJumpAgainstSceneScale) {
  // Points at distance 20 from their centroid give S = 20; steps 1, 1, 1, 10 give medT = 1 and a
  // translation threshold of max(3, 4) = 4, so only the last step jumps.
  ModelBuilder builder;
  const std::vector<double> xs = {0, 1, 2, 3, 13};
  for (std::size_t i = 0; i < xs.size(); ++i) builder.image(std::int64_t(i + 1), "f" + std::to_string(i + 1), {xs[i], 0, 0});
  auto& points = builder.model().points;
  // The tracks are empty: these two points just set the scene scale, with their centroid at the
  // origin.
  points[1] = {1, {20, 0, 0}, 0.5, {}};
  points[2] = {2, {-20, 0, 0}, 0.5, {}};
  const auto report = builder.compute();
  EXPECT_EQ(report.global.poseJumpCount, 1);
  // The long step lies between the fourth and fifth image. It is stored on both, as next on one
  // and previous on the other, yet counts as one jump.
  EXPECT_FALSE(report.images[3].poseJumpFromPrevious);
  ASSERT_TRUE(report.images[3].poseJumpToNext);
  EXPECT_EQ(*report.images[3].poseJumpToNext, (ReconstructionPoseJump{10, 0, 4, 45}));
  ASSERT_TRUE(report.images[4].poseJumpFromPrevious);
  // Median step over scene scale.
  EXPECT_NEAR(*report.global.lowParallaxScore, 1.0 / 20.0, 1e-12);
  ASSERT_FALSE(report.warnings.empty());
  const auto jumps = std::find_if(report.warnings.begin(), report.warnings.end(),
                                  [](const auto& w) { return w.id == "pose-jumps"; });
  ASSERT_NE(jumps, report.warnings.end());
  EXPECT_EQ(jumps->message, "1 adjacent pose jump(s) were detected.");
}

TEST(HealthComputation, RotationJumpNeedsMoreThan45Degrees) {
  ModelBuilder builder;
  // Rotation steps 2, 2, 2, 46 degrees about y, no translation.
  const std::vector<double> angles = {0, 2, 4, 6, 52};
  for (std::size_t i = 0; i < angles.size(); ++i) {
    builder.image(std::int64_t(i + 1), "r" + std::to_string(i + 1));
    // Degrees times pi / 360 is the half angle in radians, as a quaternion needs it. The last
    // image, at 52 degrees, gets the cosine and sine of 26 degrees.
    const double half = angles[i] * std::numbers::pi / 360;
    builder.model().images.back().quaternion = {std::cos(half), 0, std::sin(half), 0};
  }
  const auto report = builder.compute();
  // There are no points and no movement, so rotation alone must set off the jump. 46 degrees is
  // just above the limit, while the steps of 2 stay below it.
  EXPECT_EQ(report.global.poseJumpCount, 1);
  EXPECT_TRUE(report.images[4].poseJumpFromPrevious);
  EXPECT_EQ(report.images[4].poseJumpFromPrevious->rotationThreshold, 45);
}

TEST(HealthComputation, LargestComponentTieGoesToTheSmallerImageId) {
  ModelBuilder builder;
  // The pair 7 and 8 comes first both in the model and by name, so neither a first-found rule nor
  // one by name would pick c and d.
  builder.image(7, "a").image(8, "b").image(2, "c").image(3, "d");
  // 30 shared points are enough for a strong edge, since the strong threshold stays at 20 for
  // images with few observations.
  builder.shared({7, 8}, 30).shared({2, 3}, 30);
  const auto report = builder.compute();
  EXPECT_EQ(report.global.strongGraphComponentCount, 2);
  EXPECT_EQ(report.global.largestStrongComponentImageCount, 2);
  EXPECT_EQ(report.global.largestStrongComponentImageNames, (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(report.global.largestStrongComponentRatio, 0.5);
}

TEST(HealthComputation, FragileConnectionsAreCountedBeforeTheLimitAndOrdered) {
  // 25 images, every pair sharing 1..7 points: 300 edges, all below the fragile threshold 8.
  ModelBuilder builder;
  for (std::int64_t id = 1; id <= 25; ++id) builder.image(id, "i" + std::to_string(id));
  int k = 0;
  for (std::int64_t a = 1; a <= 25; ++a)
    for (std::int64_t b = a + 1; b <= 25; ++b) builder.shared({a, b}, 1 + (k++ % 7));
  const auto report = builder.compute();
  // The count covers all 300 pairs and the list stops at 250, so the list size must not stand in
  // for the count.
  EXPECT_EQ(report.global.fragileConnectionCount, 300);
  ASSERT_EQ(report.fragileConnections.size(), 250u);
  for (std::size_t i = 1; i < report.fragileConnections.size(); ++i) {
    const auto& x = report.fragileConnections[i - 1];
    const auto& y = report.fragileConnections[i];
    // The comparison is strict, so it also rules out a pair listed twice.
    ASSERT_TRUE(x.sharedTrackCount < y.sharedTrackCount ||
                (x.sharedTrackCount == y.sharedTrackCount && x.id() < y.id()))
        << x.id() << " before " << y.id();
  }
  // Ties go by the text of the IDs, so "1-16" comes before "1-2".
  const auto& first = report.fragileConnections.front();
  EXPECT_EQ(first.sharedTrackCount, 1);
  // Pair 1-b is made with k = b - 2, so b = 2, 9, 16 and 23 share one point each. As text 1-16
  // sorts first, then 1-2, 1-23 and 1-9.
  EXPECT_EQ(first.id(), "1-16");
  EXPECT_EQ(report.fragileConnections[1].id(), "1-2");
  EXPECT_TRUE(std::find(first.reasonCodes.begin(), first.reasonCodes.end(), Code::weakGraphConnectivity) !=
              first.reasonCodes.end());
}

ReconstructionImageHealth healthRecord(std::int64_t index, double score, ReasonCodes codes) {
  ReconstructionImageHealth record;
  // Ids are offset by 100 from the indexes, so a segment that mixed the two up would show in its
  // id.
  record.imageID = 100 + index;
  record.imageName = "img" + std::to_string(index);
  record.registeredIndex = index;
  record.healthScore = score;
  record.reasonCodes = std::move(codes);
  return record;
}

TEST(HealthComputation, BadSegments) {
  std::vector<ReconstructionImageHealth> images;
  for (std::int64_t i = 0; i < 12; ++i) images.push_back(healthRecord(i, 0.9, {}));
  // Images 5 to 7 form one run for different reasons: 5 has a low score, 6 scores 0.9 but carries
  // a graph code, and 7 scores 0.5 without codes.
  images[5] = healthRecord(5, 0.4, {Code::shortTracks});
  images[6] = healthRecord(6, 0.9, {Code::weakGraphConnectivity});
  images[7] = healthRecord(7, 0.5, {});
  images[9] = healthRecord(9, 0.3, {Code::shortTracks});  // alone, no single-image code: nothing
  images[11] = healthRecord(11, 0.9, {Code::poseJump});    // alone but a pose jump: a segment
  const auto segments = findBadSegments(images);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(segments[0].startIndex, 5);
  EXPECT_EQ(segments[0].endIndex, 7);
  EXPECT_EQ(segments[0].imageCount, 3);
  EXPECT_EQ(segments[0].id(), "105-107");
  // (0.4 + 0.9 + 0.5) / 3: the image flagged just by its code counts in the average too.
  EXPECT_NEAR(segments[0].averageHealthScore, 0.6, 1e-12);
  EXPECT_EQ(segments[0].reasonCodes, (ReasonCodes{Code::shortTracks, Code::weakGraphConnectivity}));
  EXPECT_EQ(segments[0].explanation, "Consecutive registered images have low health or fragile pose/graph signals.");
  // This run reaches the last image, so it must be closed after the loop as well as at a healthy
  // image.
  EXPECT_EQ(segments[1].startIndex, 11);

  std::vector<ReconstructionImageHealth> many;
  // Every third image is healthy, which leaves 30 runs of two starting at 0, 3, 6 and so on. The
  // first 25 are kept, and the last of them starts at 24 * 3 = 72.
  for (std::int64_t i = 0; i < 90; ++i) many.push_back(healthRecord(i, i % 3 == 2 ? 0.9 : 0.1, {}));
  const auto limited = findBadSegments(many);
  ASSERT_EQ(limited.size(), 25u);
  EXPECT_EQ(limited.back().startIndex, 72);
}

TEST(HealthComputation, WarningRules) {
  ReconstructionGlobalHealth global;
  global.largestStrongComponentRatio = 1;
  global.registeredImageCount = 6;
  global.lowParallaxScore = 0.005;
  global.poseJumpCount = 3;
  global.reasonCodes = globalReasonCodes(3, 0, 0.005, 6, 1, 3, 1);
  EXPECT_EQ(global.reasonCodes, (ReasonCodes{Code::lowParallaxOrDegenerateGeometry, Code::poseJump}));
  auto warnings = makeHealthWarnings(global, {});
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0].message, "3 adjacent pose jump(s) were detected.");
  EXPECT_EQ(warnings[0].severity, ReconstructionHealthWarningSeverity::critical);
  EXPECT_EQ(warnings[1].id, "low-parallax");
  EXPECT_EQ(warnings[1].message, "Adjacent camera motion is very small relative to scene scale (0.0050).");
  // With five images the same small motion is no longer judged, so the low-parallax code and
  // warning both disappear.
  global.registeredImageCount = 5;
  EXPECT_EQ(globalReasonCodes(0, 0, 0.005, 5, 1, 3, 1), ReasonCodes{});
  // global.reasonCodes still holds the low-parallax code here, so the warnings must follow from
  // the numbers and not from the codes.
  EXPECT_EQ(makeHealthWarnings(global, {}).size(), 1u);

  // Only the first 20 suspicious images are looked at.
  std::vector<ReconstructionSuspiciousImage> suspicious;
  for (std::int64_t i = 0; i < 25; ++i)
    suspicious.push_back({i, "s" + std::to_string(i), 0.1,
                          i == 21 ? ReasonCodes{Code::possibleBadRegistration} : ReasonCodes{Code::shortTracks}});
  global.poseJumpCount = 0;
  // The one entry with the right code is at index 21, past the first 20, and gives no warning. The
  // same code at index 3 does.
  EXPECT_TRUE(makeHealthWarnings(global, suspicious).empty());
  suspicious[3].reasonCodes = {Code::possibleBadRegistration};
  const auto imageWarnings = makeHealthWarnings(global, suspicious);
  ASSERT_EQ(imageWarnings.size(), 1u);
  EXPECT_EQ(imageWarnings[0].id, "image-3-possible-bad-registration");
  EXPECT_EQ(imageWarnings[0].imageID, 3);
  EXPECT_EQ(imageWarnings[0].message, "s3 has multiple weak registration signals.");

  // A missing parallax score adds no code: nullopt must not be read as very small motion.
  EXPECT_EQ(globalReasonCodes(0, 2, std::nullopt, 10, 0.5, 2, 6),
            (ReasonCodes{Code::highReprojectionError, Code::localPoseInconsistency, Code::possibleBadRegistration,
                         Code::shortTracks, Code::weakGraphConnectivity}));
}

TEST(HealthComputation, WellConnectedSequenceIsHealthy) {
  // Ten frames along a line, each sharing 150 points with its neighbours up to three steps away.
  ModelBuilder builder;
  for (std::int64_t id = 1; id <= 10; ++id) builder.image(id, "frame_" + std::to_string(id), {0.1 * double(id), 0, 0});
  // Links two and three steps long lead around any single image, so none is a bridge. A middle
  // image holds about 1350 observations, but the strong threshold is capped at 80, so 150 shared
  // points stay strong.
  for (std::int64_t a = 1; a <= 10; ++a)
    for (std::int64_t b = a + 1; b <= std::min<std::int64_t>(a + 3, 10); ++b) builder.shared({a, b}, 150, 0.4);
  // Points seen by two images alone would give a mean track length of 2, which is flagged as
  // short. The triples lift it: image 1 sees 450 tracks of two and 150 of three, a mean of 2.25.
  for (std::int64_t a = 1; a <= 8; ++a) builder.shared({a, a + 1, a + 2}, 150, 0.4);
  const auto report = builder.compute();
  EXPECT_TRUE(report.suspiciousImages.empty());
  EXPECT_TRUE(report.badSegments.empty());
  EXPECT_EQ(report.global.strongGraphComponentCount, 1);
  EXPECT_EQ(report.global.bridgeImageCount, 0);
  for (const auto& image : report.images) {
    EXPECT_GE(image.healthScore, 0.55) << image.imageName;
    EXPECT_TRUE(image.reasonCodes.empty()) << image.imageName << " " << image.reasonCodes.size();
  }
  EXPECT_GT(report.global.overallHealthScore, 0.55);
}

}  // namespace
}  // namespace ot
