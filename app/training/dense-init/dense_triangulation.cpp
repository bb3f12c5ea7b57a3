/*
 * Turns matched keypoints of selected image pairs into new 3D points. Pairs are chosen around the
 * images with the most observations; their matches are thinned evenly over the photo and joined
 * into tracks across images. A remaining match is intersected as two viewing rays and has to pass
 * tests on track length, angle, ray gap, depth and reprojection error. One point is kept per
 * voxel, the one with the lowest score, and voxels that hold a sparse point stay closed to new
 * ones. The geometries point into the health model, which must outlive them.
 */
#include "app/training/dense-init/dense_triangulation.h"
#include "engine/include/orvale_vrenna_cameras.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <unordered_set>

#include <fmt/format.h>

namespace ot {

namespace {

using Vec3 = std::array<double, 3>;

Vec3 sub(const Vec3& a, const Vec3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
Vec3 add(const Vec3& a, const Vec3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
Vec3 scale(const Vec3& a, double s) { return {a[0] * s, a[1] * s, a[2] * s}; }
double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }
Vec3 normalized(const Vec3& a) {
  const double n = norm(a);
  return n > 0 ? scale(a, 1.0 / n) : a;
}
Vec3 apply(const DenseMatrix3& r, const Vec3& v) { return {dot(r[0], v), dot(r[1], v), dot(r[2], v)}; }
// The transpose of a rotation is its inverse, so this takes a direction from camera to world axes;
// `apply` goes the other way.
Vec3 applyTransposed(const DenseMatrix3& r, const Vec3& v) {
  return {r[0][0] * v[0] + r[1][0] * v[1] + r[2][0] * v[2], r[0][1] * v[0] + r[1][1] * v[1] + r[2][1] * v[2],
          r[0][2] * v[0] + r[1][2] * v[1] + r[2][2] * v[2]};
}
// A camera sees x as R x + t, and its own centre is where that is zero: C = -R^T t.
Vec3 cameraCenter(const DenseCameraGeometry& g) { return scale(applyTransposed(g.rotation, g.translation), -1.0); }

struct VoxelKey {
  std::int64_t x, y, z;
  auto operator<=>(const VoxelKey&) const = default;
};
struct VoxelHash {
  std::size_t operator()(const VoxelKey& k) const {
    return std::hash<std::int64_t>()(k.x * 73856093 ^ k.y * 19349663 ^ k.z * 83492791);
  }
};
struct VoxelEqual {
  bool operator()(const VoxelKey& a, const VoxelKey& b) const { return a.x == b.x && a.y == b.y && a.z == b.z; }
};

// floor, not a plain cast, keeps the cells beside zero apart: with size 1, -0.3 falls in cell -1
// and 0.3 in cell 0, where a cast would give 0 for both.
VoxelKey voxelOf(const Vec3& p, double size) {
  return {static_cast<std::int64_t>(std::floor(p[0] / size)), static_cast<std::int64_t>(std::floor(p[1] / size)),
          static_cast<std::int64_t>(std::floor(p[2] / size))};
}

// Most matches first; the image IDs settle ties, so pairs with equal counts do not depend on the
// row order of the database.
bool pairOrder(const DenseCOLMAPPairSummary& a, const DenseCOLMAPPairSummary& b) {
  if (a.matchCount != b.matchCount) return a.matchCount > b.matchCount;
  if (a.firstImageID != b.firstImageID) return a.firstImageID < b.firstImageID;
  return a.secondImageID < b.secondImageID;
}

}  // namespace

DenseInitializationSettings DenseInitializationSettings::make(std::optional<std::int64_t> pointBudget) {
  DenseInitializationSettings settings;
  // A budget is held between 50,000 and 1,500,000: 10,000 becomes 50,000 and 2,000,000 becomes
  // 1,500,000. Without one the default stays.
  if (pointBudget) settings.maxOutputPoints = std::min<std::int64_t>(std::max<std::int64_t>(*pointBudget, 50000), 1500000);
  return settings;
}

// Ranks the images by observation count and takes the first referenceImageCount as references.
// Going through the pairs from the most matches down, a pair is charged to its first image if that
// is a reference, otherwise to its second, until that image has pairsPerReferenceImage pairs.
std::vector<DenseCOLMAPPairSummary> selectDensePairs(std::vector<DenseCOLMAPPairSummary> pairs,
                                                     const std::vector<COLMAPHealthImage>& images,
                                                     const DenseInitializationSettings& settings) {
  std::vector<const COLMAPHealthImage*> ranked;
  for (const auto& image : images) ranked.push_back(&image);
  std::stable_sort(ranked.begin(), ranked.end(), [](const COLMAPHealthImage* a, const COLMAPHealthImage* b) {
    if (a->observations.size() != b->observations.size()) return a->observations.size() > b->observations.size();
    return a->imageID < b->imageID;
  });
  std::set<std::int64_t> references;
  for (std::size_t i = 0; i < ranked.size() && static_cast<std::int64_t>(i) < settings.referenceImageCount; ++i)
    references.insert(ranked[i]->imageID);

  std::stable_sort(pairs.begin(), pairs.end(), pairOrder);
  std::map<std::int64_t, std::int64_t> perAnchor;
  std::set<DensePairKey> taken;
  std::vector<DenseCOLMAPPairSummary> selected;
  for (const auto& pair : pairs) {
    std::int64_t anchor = 0;
    if (references.contains(pair.firstImageID)) anchor = pair.firstImageID;
    else if (references.contains(pair.secondImageID)) anchor = pair.secondImageID;
    else continue;
    if (perAnchor[anchor] >= settings.pairsPerReferenceImage || taken.contains(pair.key)) continue;
    ++perAnchor[anchor];
    taken.insert(pair.key);
    selected.push_back(pair);
  }
  // When nothing was selected, for instance because no pair touches a reference, the strongest
  // pairs are taken instead, at most referenceImageCount of them.
  if (selected.empty()) {
    const auto count = std::min<std::size_t>(pairs.size(), static_cast<std::size_t>(std::max<std::int64_t>(settings.referenceImageCount, 0)));
    selected.assign(pairs.begin(), pairs.begin() + static_cast<std::ptrdiff_t>(count));
  }
  return selected;
}

// A fisheye projection through a plain pinhole would put the points in the wrong places.
bool isFisheyeModel(std::int64_t modelID) { return modelID == 5 || modelID == 8 || modelID == 9 || modelID == 10; }

// Reduces a camera to focal lengths and principal point in pixels, with other parameters left out.
// None for an unknown or fisheye model, or when the parameter list is shorter than the model
// needs, since the indexes below could run past its end.
std::optional<DenseCameraIntrinsics> denseCameraIntrinsics(const COLMAPHealthCamera& camera) {
  const auto& p = camera.params;
  const auto* model = orvale_vrenna::colmapCameraModel(static_cast<std::uint64_t>(camera.modelID));
  if (!model || isFisheyeModel(camera.modelID) || p.size() < model->parameters.size()) return std::nullopt;
  DenseCameraIntrinsics k{.width = camera.width, .height = camera.height};
  k.fx = p[model->focalXIndex()], k.fy = p[model->focalYIndex()];
  k.cx = p[model->principalXIndex()], k.cy = p[model->principalYIndex()];
  // Written as !(v > 0) so that NaN is refused along with zero and negative values.
  if (!(k.fx > 0) || !(k.fy > 0) || !(k.width > 0) || !(k.height > 0)) return std::nullopt;
  return k;
}

std::unordered_map<std::int64_t, DenseCameraGeometry> denseCameraGeometries(const COLMAPHealthModel& model) {
  std::unordered_map<std::int64_t, DenseCameraGeometry> geometries;
  std::set<std::int64_t> fisheyeCameras;
  for (const auto& image : model.images) {
    const auto camera = model.cameras.find(image.cameraID);
    if (camera == model.cameras.end()) continue;
    const auto intrinsics = denseCameraIntrinsics(camera->second);
    if (!intrinsics) {
      if (isFisheyeModel(camera->second.modelID)) fisheyeCameras.insert(camera->first);
      continue;
    }
    // The quaternion is in w, x, y, z order and has to be of unit length: the formulas below do
    // not normalize it, and another length would give a matrix that is no rotation.
    const auto [w, x, y, z] = image.quaternion;
    DenseCameraGeometry g{.image = &image, .intrinsics = *intrinsics, .rotation = {}, .translation = image.translation};
    g.rotation[0] = {1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y)};
    g.rotation[1] = {2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x)};
    g.rotation[2] = {2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y)};
    geometries[image.imageID] = g;
  }
  // Logged after the loop from a set, so a camera shared by many images gives one line.
  for (const auto id : fisheyeCameras)
    denseInitializationLogger().info(fmt::format(
        "Dense initialization skips the images of fisheye camera {}: a pinhole projection would misplace their points",
        id));
  return geometries;
}

// Thins a pair's matches to `limit` while keeping them spread over a 32 by 18 grid on the first
// photo. The first pass fills the cells in match order, the second tops up with evenly spaced
// matches. The result can end below the limit.
std::vector<std::pair<std::int64_t, std::int64_t>> stratifiedMatchSubset(
    const std::vector<std::pair<std::int64_t, std::int64_t>>& matches,
    const std::vector<std::pair<double, double>>& firstImageKeypoints, const DenseCameraIntrinsics& firstCamera,
    std::int64_t limit) {
  const auto n = static_cast<std::int64_t>(matches.size());
  if (limit >= n) return matches;
  if (limit <= 0) return {};
  // 576 is 32 * 18. A limit of 2,000 allows 3 matches per cell, at most 1,728 in the first pass; a
  // limit under 576 allows 1.
  const std::int64_t perCell = limit >= 576 ? limit / 576 : 1;
  std::vector<std::int64_t> cellCounts(32 * 18, 0);
  std::vector<bool> takenIndex(matches.size(), false);
  std::vector<std::pair<std::int64_t, std::int64_t>> taken;
  std::set<std::pair<std::int64_t, std::int64_t>> takenPairs;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const auto k1 = matches[i].first;
    if (k1 < 0 || k1 >= static_cast<std::int64_t>(firstImageKeypoints.size())) continue;
    const auto [x, y] = firstImageKeypoints[static_cast<std::size_t>(k1)];
    // At width 4,000, x = 1,000 gives 1,000 / 4,000 * 32 = column 8. The clamp puts keypoints on
    // or past the border in the outermost cells: x = 4,000 would be column 32.
    const auto column = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::trunc(x / firstCamera.width * 32)), 0, 31);
    const auto row = std::clamp<std::int64_t>(static_cast<std::int64_t>(std::trunc(y / firstCamera.height * 18)), 0, 17);
    auto& count = cellCounts[static_cast<std::size_t>(column + 32 * row)];
    if (count >= perCell) continue;
    ++count;
    taken.push_back(matches[i]);
    takenPairs.insert(matches[i]);
    if (static_cast<std::int64_t>(taken.size()) >= limit) return taken;
  }
  const std::int64_t step = n / limit;
  // With 10,000 matches and a limit of 2,000 every fifth one is tried; those already taken are
  // passed over by the set.
  for (std::int64_t i = 0; i < n && static_cast<std::int64_t>(taken.size()) < limit; i += std::max<std::int64_t>(step, 1)) {
    const auto& match = matches[static_cast<std::size_t>(i)];
    if (takenPairs.insert(match).second) taken.push_back(match);
  }
  return taken;
}

// Joins matches into tracks with a union-find over (image, keypoint) pairs. A track's length is
// its number of distinct images: image 1 keypoint 5 matched to image 2 keypoint 7, and that to
// image 3 keypoint 9, gives 3 for all three observations. Two keypoints of one image in a track
// count once.
std::map<DenseTrackObservation, std::int64_t> buildDenseTrackLengths(const std::vector<DenseCOLMAPPairMatches>& pairs) {
  std::map<DenseTrackObservation, std::size_t> node;
  std::vector<std::size_t> parent;
  std::vector<std::uint8_t> rank;
  std::vector<DenseTrackObservation> observations;
  const auto nodeOf = [&](DenseTrackObservation o) {
    const auto [it, inserted] = node.emplace(o, parent.size());
    if (inserted) {
      parent.push_back(parent.size());
      rank.push_back(0);
      observations.push_back(o);
    }
    return it->second;
  };
  const auto find = [&](std::size_t i) {
    std::size_t root = i;
    while (parent[root] != root) root = parent[root];
    // Points the nodes passed on the way straight at the root, so later look-ups are short.
    while (parent[i] != root) {
      const std::size_t next = parent[i];
      parent[i] = root;
      i = next;
    }
    return root;
  };
  for (const auto& pair : pairs) {
    for (const auto& [k1, k2] : pair.matches) {
      const std::size_t a = nodeOf({pair.summary.firstImageID, k1});
      const std::size_t b = nodeOf({pair.summary.secondImageID, k2});
      const std::size_t ra = find(a), rb = find(b);
      if (ra == rb) continue;
      if (rank[ra] < rank[rb]) parent[ra] = rb;
      else if (rank[ra] > rank[rb]) parent[rb] = ra;
      else {
        parent[rb] = ra;
        ++rank[ra];
      }
    }
  }
  std::vector<std::set<std::int64_t>> images(parent.size());
  for (std::size_t i = 0; i < parent.size(); ++i) images[find(i)].insert(observations[i].imageID);
  std::map<DenseTrackObservation, std::int64_t> lengths;
  for (std::size_t i = 0; i < parent.size(); ++i)
    lengths[observations[i]] = static_cast<std::int64_t>(images[find(i)].size());
  return lengths;
}

std::vector<DensePLYPoint> triangulateDensePoints(const COLMAPHealthModel& model, const SparseReconstruction& sparse,
                                                  const DenseKeypoints& keypoints,
                                                  const std::vector<DenseCOLMAPPairMatches>& pairMatches,
                                                  const std::filesystem::path& imagesFolder,
                                                  const DenseInitializationSettings& settings,
                                                  const CancellationToken& cancellation) {
  const auto geometries = denseCameraGeometries(model);
  if (geometries.size() < 3) return {};

  // Scene scale from the sparse points and the camera centres.
  std::vector<Vec3> positions;
  positions.reserve(sparse.points.size() + geometries.size());
  for (const auto& p : sparse.points) positions.push_back(p.position);
  for (const auto& [id, g] : geometries) positions.push_back(cameraCenter(g));
  Vec3 centroid{0, 0, 0};
  double radius = 1.0;
  if (!positions.empty()) {
    for (const auto& p : positions) centroid = add(centroid, p);
    centroid = scale(centroid, 1.0 / static_cast<double>(positions.size()));
    double largest = 0;
    for (const auto& p : positions) largest = std::max(largest, norm(sub(p, centroid)));
    // At least 1, so the distances derived from it below do not collapse for a tiny scene.
    radius = std::max(largest, 1.0);
  }
  const double voxelSize = std::max(radius * settings.voxelSizeSceneFraction, 0.00001);
  const double maxRayGap = std::max(radius * settings.maxRayGapSceneFraction, 0.0001);
  std::unordered_set<VoxelKey, VoxelHash, VoxelEqual> sparseVoxels;
  for (const auto& p : sparse.points) sparseVoxels.insert(voxelOf(p.position, voxelSize));

  // Room for the whole sparse model is set aside. This is settled before colours are sampled, so
  // no photo is opened when no point could be kept.
  const std::int64_t budget = settings.maxOutputPoints - static_cast<std::int64_t>(sparse.points.size());
  if (budget < 1) return {};

  std::map<std::int64_t, std::string> names;
  for (const auto& [id, g] : geometries) names[id] = g.image->imageName;
  const auto colors = sampleKeypointColors(names, keypoints, imagesFolder, settings.colorSampleMaxPixelSize);

  std::vector<const DenseCOLMAPPairMatches*> ordered;
  for (const auto& pair : pairMatches) ordered.push_back(&pair);
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto* a, const auto* b) { return pairOrder(a->summary, b->summary); });
  std::vector<DenseCOLMAPPairMatches> kept;
  for (const auto* pair : ordered) {
    const auto g = geometries.find(pair->summary.firstImageID);
    const auto k = keypoints.find(pair->summary.firstImageID);
    if (g == geometries.end() || k == keypoints.end()) continue;
    // Track lengths come from these thinned lists, so maxMatchesPerPair also affects which matches
    // reach the minimum track length. The second image is not checked yet: a pair without its
    // geometry still links tracks and is passed over in the main loop.
    kept.push_back({pair->summary, stratifiedMatchSubset(pair->matches, k->second, g->second.intrinsics,
                                                         settings.maxMatchesPerPair)});
  }
  const auto tracks = buildDenseTrackLengths(kept);
  const auto trackLength = [&](std::int64_t image, std::int64_t keypoint) {
    const auto it = tracks.find({image, keypoint});
    return it == tracks.end() ? std::int64_t{0} : it->second;
  };
  // Relies on observations being in keypoint order, so that one index serves both. A keypoint with
  // a 3D point already stands in the sparse model, and using it again would double that point.
  const auto usedBySparse = [](const COLMAPHealthImage& image, std::int64_t keypoint) {
    return keypoint < static_cast<std::int64_t>(image.observations.size()) &&
           image.observations[static_cast<std::size_t>(keypoint)].point3DID.has_value();
  };
  const auto colorOf = [&](std::int64_t image, std::int64_t keypoint) -> std::optional<DenseRGB> {
    const auto it = colors.find(image);
    if (it == colors.end() || keypoint >= static_cast<std::int64_t>(it->second.size())) return std::nullopt;
    return it->second[static_cast<std::size_t>(keypoint)];
  };

  std::unordered_map<VoxelKey, DensePLYPoint, VoxelHash, VoxelEqual> accepted;
  for (const auto& pair : kept) {
    cancellation.throwIfCancelled();
    const auto g1 = geometries.find(pair.summary.firstImageID), g2 = geometries.find(pair.summary.secondImageID);
    const auto kp1 = keypoints.find(pair.summary.firstImageID), kp2 = keypoints.find(pair.summary.secondImageID);
    if (g1 == geometries.end() || g2 == geometries.end() || kp1 == keypoints.end() || kp2 == keypoints.end()) continue;
    const auto& cam1 = g1->second;
    const auto& cam2 = g2->second;
    const Vec3 c1 = cameraCenter(cam1), c2 = cameraCenter(cam2);
    for (const auto& [k1, k2] : pair.matches) {
      cancellation.throwIfCancelled();
      // The indexes come unchecked from the database; the helpers above test the upper end alone,
      // so negative ones must stop here.
      if (k1 < 0 || k2 < 0 || k1 >= static_cast<std::int64_t>(kp1->second.size()) ||
          k2 >= static_cast<std::int64_t>(kp2->second.size()))
        continue;
      if (trackLength(pair.summary.firstImageID, k1) < settings.minimumDenseTrackLength ||
          trackLength(pair.summary.secondImageID, k2) < settings.minimumDenseTrackLength)
        continue;
      if (usedBySparse(*cam1.image, k1) || usedBySparse(*cam2.image, k2)) continue;
      const auto [u1, v1] = kp1->second[static_cast<std::size_t>(k1)];
      const auto [u2, v2] = kp2->second[static_cast<std::size_t>(k2)];
      // Undoes the pinhole projection: the pixel goes to the plane at depth 1 and the direction is
      // turned to world axes. Before that turn, the principal point gives (0, 0, 1), straight
      // ahead.
      const auto ray = [](const DenseCameraGeometry& g, double u, double v) {
        const Vec3 local = normalized({(u - g.intrinsics.cx) / g.intrinsics.fx, (v - g.intrinsics.cy) / g.intrinsics.fy, 1});
        return normalized(applyTransposed(g.rotation, local));
      };
      const Vec3 d1 = ray(cam1, u1, v1), d2 = ray(cam2, u2, v2);
      // Rounding can push the dot product just above 1, where acos gives NaN; NaN would pass the
      // comparison below, hence the clamp.
      const double parallax = std::acos(std::clamp(dot(d1, d2), -1.0, 1.0)) * 180.0 / std::numbers::pi;
      if (parallax < settings.minimumParallaxDegrees) continue;
      // Finds the closest points of the lines c1 + s d1 and c2 + t d2. With c1 at the origin, c2 =
      // (1, 0, 0), d1 = (0, 0, 1) and d2 = (-0.707, 0, 0.707): b = 0.707, d = 0, e = 0.707, den =
      // 0.5, so s = 1 and t = 1.414, and both reach (0, 0, 1).
      const Vec3 w0 = sub(c1, c2);
      const double a = dot(d1, d1), b = dot(d1, d2), c = dot(d2, d2), d = dot(d1, w0), e = dot(d2, w0);
      const double den = a * c - b * b;
      // For unit rays den is the squared sine of their angle, so near zero means parallel and the
      // division would blow up.
      if (std::abs(den) <= 1e-9) continue;
      const double s = (b * e - c * d) / den, t = (a * e - b * d) / den;
      if (s <= 0 || t <= 0) continue;
      const Vec3 p1 = add(c1, scale(d1, s)), p2 = add(c2, scale(d2, t));
      const double gap = norm(sub(p1, p2));
      if (gap > maxRayGap) continue;
      const Vec3 x = scale(add(p1, p2), 0.5);
      const Vec3 q1 = add(apply(cam1.rotation, x), cam1.translation);
      const Vec3 q2 = add(apply(cam2.rotation, x), cam2.translation);
      if (!(q1[2] > 0) || !(q2[2] > 0)) continue;
      const auto reprojection = [](const DenseCameraGeometry& g, const Vec3& q, double u, double v) {
        if (q[2] <= 1e-8) return std::optional<double>();
        const double px = g.intrinsics.fx * q[0] / q[2] + g.intrinsics.cx;
        const double py = g.intrinsics.fy * q[1] / q[2] + g.intrinsics.cy;
        return std::optional<double>(std::hypot(px - u, py - v));
      };
      const auto e1 = reprojection(cam1, q1, u1, v1), e2 = reprojection(cam2, q2, u2, v2);
      if (!e1 || !e2) continue;
      // The worse of the two views counts: 0.4 px and 1.8 px give 1.8, which fails a limit of 1.5.
      const double error = std::max(*e1, *e2);
      if (error > settings.maxReprojectionErrorPixels) continue;
      const DenseRGB color = colorOf(pair.summary.firstImageID, k1)
                                 .value_or(colorOf(pair.summary.secondImageID, k2).value_or(DenseRGB{192, 192, 192}));
      const std::array<float, 3> narrowed{static_cast<float>(x[0]), static_cast<float>(x[1]), static_cast<float>(x[2])};
      // The voxel comes from the narrowed floats, so the key belongs to the position that is
      // stored.
      const VoxelKey key = voxelOf({narrowed[0], narrowed[1], narrowed[2]}, voxelSize);
      if (sparseVoxels.contains(key)) continue;
      // A ray gap in scene units plus an error in pixels, for ranking alone: 0.002 + 0.8 = 0.802
      // loses its voxel to a later 0.5.
      const double score = gap + error;
      const auto existing = accepted.find(key);
      if (existing == accepted.end() || score < existing->second.score)
        accepted[key] = DensePLYPoint{narrowed, color.red, color.green, color.blue, score};
      // Replacing a point does not use up budget, a new voxel does. Pairs with the most matches
      // run first, so they fill the budget first when it is short.
      if (static_cast<std::int64_t>(accepted.size()) >= budget) goto done;
    }
  }
done:
  std::vector<DensePLYPoint> points;
  points.reserve(accepted.size());
  for (auto& [key, point] : accepted) points.push_back(point);
  // The hash map gives its points in no particular order; the sort puts the lowest scores first.
  std::stable_sort(points.begin(), points.end(), [](const DensePLYPoint& a, const DensePLYPoint& b) {
    if (a.score != b.score) return a.score < b.score;
    return a.position < b.position;  // a fixed order for equal scores
  });
  return points;
}

}  // namespace ot
