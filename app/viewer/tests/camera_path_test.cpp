/*
 * Checks the camera path built from captured poses, first through buildCameraPath and then through
 * the helper procedures behind it. A synthetic ring of cameras feeds most path tests, which assert
 * limits and symmetries rather than exact curves. The helper tests use inputs small enough to work
 * out by hand. The last test covers the session that remembers which projects have already been
 * inserted.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "app/viewer/camera_path.h"

namespace ot {
namespace {

using namespace camera_path_detail;

// Cameras stand evenly on a circle around the origin and look at it; forward is -p, so it is not
// unit length. The angle stops one step short of the full turn, so the last pose does not repeat
// the first.
std::vector<GaussianSplatCameraPathInputPose> ring(int count, float radius = 3) {
  std::vector<GaussianSplatCameraPathInputPose> poses;
  for (int i = 0; i < count; ++i) {
    const float a = 6.2831853f * float(i) / float(count);
    // The height makes three waves per turn: with 12 cameras, i = 1 gives a = 0.524 and y = 0.3 *
    // sin(1.571) = 0.3.
    const Float3 p{radius * std::cos(a), 0.3f * std::sin(3 * a), radius * std::sin(a)};
    poses.push_back({p, -p, {0, 1, 0}});
  }
  return poses;
}

// In order: a single camera, an up axis without direction, an up axis that is not a number, and
// five cameras at one point, which leave no length to travel.
TEST(CameraPath, FailureCasesGiveNoPath) {
  EXPECT_FALSE(buildCameraPath(ring(1), {0, 1, 0}, 1));
  EXPECT_FALSE(buildCameraPath(ring(12), {0, 0, 0}, 1));
  EXPECT_FALSE(buildCameraPath(ring(12), {0, NAN, 0}, 1));
  std::vector<GaussianSplatCameraPathInputPose> same(5, {{1, 2, 3}, {0, 0, 1}, {0, 1, 0}});
  EXPECT_FALSE(buildCameraPath(same, {0, 1, 0}, 1));
}

// Each added pose breaks one field: a NaN position, a zero forward, a zero up. The anchor count of
// 2 shows that they are dropped without failing the whole build.
TEST(CameraPath, InvalidCamerasAreSkippedAndTwoCamerasMakeAPath) {
  auto poses = ring(2);
  poses.push_back({{NAN, 0, 0}, {0, 0, 1}, {0, 1, 0}});
  poses.push_back({{1, 1, 1}, {0, 0, 0}, {0, 1, 0}});
  poses.push_back({{1, 1, 1}, {0, 0, 1}, {0, 0, 0}});
  const auto path = buildCameraPath(poses, {0, 1, 0}, 1);
  ASSERT_TRUE(path);
  EXPECT_EQ(path->anchorCount, 2u);
  EXPECT_GE(path->positions.size(), 480u);
}

TEST(CameraPath, LargeCaptureStaysBounded) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> jitter(-0.05f, 0.05f);
  auto poses = ring(10'000, 5);
  for (auto& p : poses) p.position += Float3{jitter(rng), jitter(rng), jitter(rng)};
  const auto path = buildCameraPath(poses, {0, 1, 0}, 2);
  ASSERT_TRUE(path);
  EXPECT_LE(path->anchorCount, 28u);
  EXPECT_GE(path->positions.size(), 480u);
  EXPECT_LE(path->positions.size(), 2400u);
  EXPECT_GE(path->duration, 18.0);
  EXPECT_LE(path->duration, 75.0);
  EXPECT_EQ(path->positions.size(), path->targets.size());
  // Exact equality is intended: the total has to be the last running distance itself, not a
  // separately summed value.
  EXPECT_EQ(path->totalPlaybackDistance, path->playbackDistances.back());
  // Equal neighbours are allowed, but a decrease would make the lookup by distance ambiguous.
  for (std::size_t i = 1; i < path->playbackDistances.size(); ++i)
    EXPECT_GE(path->playbackDistances[i], path->playbackDistances[i - 1]);
}

TEST(CameraPath, PosesRunBackAndForth) {
  const auto path = buildCameraPath(ring(16), {0, 1, 0}, 1);
  ASSERT_TRUE(path);
  // One pass lasts D and the way back another D, so 1.5 D mirrors 0.5 D and 2 D is at the start
  // again.
  const double D = path->duration;
  auto near = [](Float3 a, Float3 b) { return length(a - b) < 1e-4f; };
  EXPECT_TRUE(near(path->cameraPose(0).position, path->positions.front()));
  EXPECT_TRUE(near(path->cameraPose(D).position, path->positions.back()));
  EXPECT_TRUE(near(path->cameraPose(1.5 * D).position, path->cameraPose(0.5 * D).position));
  EXPECT_TRUE(near(path->cameraPose(2 * D).position, path->positions.front()));
  const auto pose = path->cameraPose(0.3 * D);
  // Up must stay perpendicular to the view direction, also between samples.
  EXPECT_NEAR(dot(pose.up, normalized(pose.target - pose.position, {})), 0, 1e-5);
}

TEST(CameraPath, Procedures) {
  // flattenPitch keeps the given fraction of the vertical component.
  const Float3 f = flattenPitch({1, 1, 0}, {0, 1, 0}, 0);
  EXPECT_NEAR(f.x, 1, 1e-6);
  EXPECT_NEAR(f.y, 0, 1e-6);
  // Radius 0 must return the values untouched.
  EXPECT_EQ(smoothValues({1, 2, 3}, 0), (std::vector<float>{1, 2, 3}));
  const auto smooth = smoothValues({0, 0, 9, 0, 0}, 1);
  EXPECT_LT(smooth[2], 9);
  EXPECT_GT(smooth[1], 0);
  // Going straight on counts 0 and a full reversal 1; the end points have no turn and stay 0.
  const auto turns = turnAmounts({{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 0}}, 1);
  EXPECT_EQ(turns, (std::vector<float>{0, 0, 1, 0}));
  // The line is 2 long, so five samples lie 0.5 apart: index 2 falls on the corner (1, 0, 0) and
  // index 3 on (1, 0.5, 0).
  const auto resampled = resampleByLength({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}}, 5);
  EXPECT_NEAR(resampled[2].x, 1, 1e-6);
  EXPECT_NEAR(resampled[3].y, 0.5f, 1e-6);
  // The first point stays pinned while the peak at y = 5 is pulled towards its neighbours.
  const auto relaxed = relaxPolyline({{0, 0, 0}, {1, 5, 0}, {2, 0, 0}}, 3, {0, 0, 0}, 0.74f, 0.18f, 0.08f);
  EXPECT_EQ(relaxed.front(), (Float3{0, 0, 0}));
  EXPECT_LT(relaxed[1].y, 5);
}

TEST(CameraPath, AnchorTourHasNoCrossings) {
  // A ring of 40 points: the tour starts at the two farthest and visits the rest without
  // crossing itself (two-opt removes crossings).
  std::vector<GaussianSplatCameraPath::BasisPoint> points;
  for (int i = 0; i < 40; ++i) {
    const float a = 6.2831853f * float(i) / 40;
    points.push_back({std::cos(a), std::sin(a), 0});
  }
  const auto tour = orderAnchors(points);
  EXPECT_EQ(tour.size(), 20u);  // round(3.2 sqrt 40) = 20
  auto seg = [&](std::size_t i) { return std::pair(points[tour[i]], points[tour[i + 1]]); };
  // Two segments cross when the ends of each lie on opposite sides of the other, which makes both
  // products negative. The small negative threshold keeps touching or collinear segments from
  // counting.
  auto crosses = [](auto s, auto t) {
    auto orient = [](auto a, auto b, auto c) {
      return (b.primary - a.primary) * (c.secondary - a.secondary) - (b.secondary - a.secondary) * (c.primary - a.primary);
    };
    return orient(s.first, s.second, t.first) * orient(s.first, s.second, t.second) < -1e-9f &&
           orient(t.first, t.second, s.first) * orient(t.first, t.second, s.second) < -1e-9f;
  };
  // Starting j at i + 2 skips the neighbouring segment, which shares a point with this one. The
  // tour is open, so no segment from its last point to its first is tested.
  for (std::size_t i = 0; i + 1 < tour.size(); ++i)
    for (std::size_t j = i + 2; j + 1 < tour.size(); ++j) EXPECT_FALSE(crosses(seg(i), seg(j))) << i << " " << j;
}

TEST(AutoPlaybackSession, OncePerProjectAndScreen) {
  SplatAutoPlaybackSession& session = SplatAutoPlaybackSession::shared();
  // The dot, dot-dot and trailing slash spellings all name one project, and only its first
  // insertion returns true. Inspected and trained are remembered separately.
  EXPECT_TRUE(session.insertInspected("/tmp/p/./Proj"));
  EXPECT_FALSE(session.insertInspected("/tmp/p/x/../Proj"));
  EXPECT_TRUE(session.insertTrained("/tmp/p/Proj"));
  EXPECT_FALSE(session.insertTrained("/tmp/p/Proj/"));
}

}  // namespace
}  // namespace ot
