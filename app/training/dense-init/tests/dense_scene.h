#pragma once
// A synthetic capture for the dense initialisation: pinhole cameras in a row looking along +z at
// a slab of known 3D points, their noisy projections as keypoints, all pairs of images matched,
// a few points already in the sparse model, and the tool's database holding it all.

#include <sqlite3.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/reconstruction/health/health_model.h"
#include "app/reconstruction/sparse-model/sparse_reconstruction.h"
#include "app/training/dense-init/dense_database.h"

namespace ot::dense_test {

struct DenseScene {
  COLMAPHealthModel model;
  SparseReconstruction sparse;
  DenseKeypoints keypoints;
  std::vector<DenseCOLMAPPairMatches> pairs;
  std::vector<std::array<double, 3>> truth;  // the points that are not in the sparse model
};

// `cameras` images 0.5 apart, `points` dense points, `sparsePoints` more points already in the
// sparse model (their observations carry a 3D point ID), projection noise of `noise` pixels.
// With `spread`, the points stretch along the whole row of cameras, each image keeps only the
// points inside its frame, and images are matched with their `neighbours` next ones.
inline DenseScene makeDenseScene(int cameras = 4, int points = 1500, int sparsePoints = 30, double noise = 0.3,
                                 std::int64_t cameraModel = 1, bool spread = false, int neighbours = 1 << 20) {
  DenseScene scene;
  std::mt19937 random(7);
  const double xHigh = spread ? 0.5 * (cameras - 1) + 1.0 : 2.0;
  std::uniform_real_distribution<double> ux(-1.0, xHigh), uy(-1.0, 1.0), uz(4.0, 6.0);
  std::normal_distribution<double> jitter(0.0, noise);
  const double f = 500, cx = 320, cy = 240;
  scene.model.cameras[1] = COLMAPHealthCamera{.cameraID = 1, .modelID = cameraModel, .width = 640, .height = 480,
                                              .params = cameraModel == 1 ? std::vector<double>{f, f, cx, cy}
                                                                         : std::vector<double>{f, f, cx, cy, 0, 0, 0, 0}};
  std::vector<std::array<double, 3>> all;
  for (int i = 0; i < points + sparsePoints; ++i) all.push_back({ux(random), uy(random), uz(random)});
  // keypointOf[c][i]: the keypoint index of point i in image c, or -1 outside its frame.
  std::vector<std::vector<std::int64_t>> keypointOf(static_cast<std::size_t>(cameras));
  for (int c = 0; c < cameras; ++c) {
    COLMAPHealthImage image;
    image.imageID = c + 1;
    image.cameraID = 1;
    image.imageName = "view_" + std::to_string(c) + ".png";
    image.translation = {-0.5 * c, 0, 0};
    image.center = {0.5 * c, 0, 0};
    auto& keys = scene.keypoints[image.imageID];
    auto& index = keypointOf[static_cast<std::size_t>(c)];
    for (int i = 0; i < static_cast<int>(all.size()); ++i) {
      const auto& p = all[static_cast<std::size_t>(i)];
      const double u = f * (p[0] - 0.5 * c) / p[2] + cx + jitter(random);
      const double v = f * p[1] / p[2] + cy + jitter(random);
      if (spread && (u < 0 || u >= 640 || v < 0 || v >= 480)) {
        index.push_back(-1);
        continue;
      }
      index.push_back(static_cast<std::int64_t>(keys.size()));
      keys.emplace_back(u, v);
      COLMAPHealthObservation o{.x = u, .y = v};
      if (i >= points) o.point3DID = 1000 + i;
      image.observations.push_back(o);
    }
    scene.model.images.push_back(image);
  }
  for (int i = 0; i < static_cast<int>(all.size()); ++i) {
    if (i < points) {
      scene.truth.push_back(all[static_cast<std::size_t>(i)]);
      continue;
    }
    COLMAPHealthPoint point{.pointID = 1000 + i, .position = all[static_cast<std::size_t>(i)], .reprojectionError = 0.5};
    for (int c = 0; c < cameras; ++c)
      if (keypointOf[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] >= 0) point.trackImageIDs.push_back(c + 1);
    scene.model.points[point.pointID] = point;
    scene.sparse.points.push_back({.id = point.pointID, .position = point.position, .color = {0.5, 0.25, 0.125}});
  }
  for (int a = 0; a < cameras; ++a)
    for (int b = a + 1; b < cameras && b - a <= neighbours; ++b) {
      DenseCOLMAPPairMatches pair{.summary = {.key = {a + 1, b + 1}, .firstImageID = a + 1, .secondImageID = b + 1}};
      for (std::size_t i = 0; i < all.size(); ++i) {
        const auto ka = keypointOf[static_cast<std::size_t>(a)][i], kb = keypointOf[static_cast<std::size_t>(b)][i];
        if (ka >= 0 && kb >= 0) pair.matches.emplace_back(ka, kb);
      }
      pair.summary.matchCount = static_cast<std::int64_t>(pair.matches.size());
      if (!pair.matches.empty()) scene.pairs.push_back(pair);
    }
  return scene;
}

inline void execute(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    const std::string message = error ? error : "?";
    sqlite3_free(error);
    throw std::runtime_error(message);
  }
}

// Adds the scene's keypoints and verified pairs to a database; creates the two tables unless
// `schemaExists` (a database the tool made).
inline void writeDatabase(const std::filesystem::path& file, const DenseScene& scene, bool schemaExists = false) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  if (!schemaExists) {
    execute(db, "CREATE TABLE keypoints (image_id INTEGER PRIMARY KEY NOT NULL, rows INTEGER NOT NULL, cols INTEGER NOT NULL, data BLOB)");
    execute(db, "CREATE TABLE two_view_geometries (pair_id INTEGER PRIMARY KEY NOT NULL, rows INTEGER NOT NULL, cols INTEGER NOT NULL, data BLOB, config INTEGER NOT NULL DEFAULT 2)");
  }
  sqlite3_stmt* keys = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO keypoints (image_id, rows, cols, data) VALUES (?, ?, 2, ?)", -1, &keys, nullptr);
  for (const auto& [id, list] : scene.keypoints) {
    std::vector<float> data;
    for (const auto& [x, y] : list) data.insert(data.end(), {static_cast<float>(x), static_cast<float>(y)});
    sqlite3_bind_int64(keys, 1, id);
    sqlite3_bind_int64(keys, 2, static_cast<sqlite3_int64>(list.size()));
    sqlite3_bind_blob(keys, 3, data.data(), static_cast<int>(data.size() * 4), SQLITE_TRANSIENT);
    sqlite3_step(keys);
    sqlite3_reset(keys);
  }
  sqlite3_finalize(keys);
  sqlite3_stmt* pairs = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO two_view_geometries (pair_id, rows, cols, data, config) VALUES (?, ?, 2, ?, 2)", -1,
                     &pairs, nullptr);
  for (const auto& pair : scene.pairs) {
    std::vector<std::uint32_t> data;
    for (const auto& [a, b] : pair.matches) data.insert(data.end(), {static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)});
    sqlite3_bind_int64(pairs, 1, pair.summary.firstImageID * kDensePairIDFactor + pair.summary.secondImageID);
    sqlite3_bind_int64(pairs, 2, static_cast<sqlite3_int64>(pair.matches.size()));
    sqlite3_bind_blob(pairs, 3, data.data(), static_cast<int>(data.size() * 4), SQLITE_TRANSIENT);
    sqlite3_step(pairs);
    sqlite3_reset(pairs);
  }
  sqlite3_finalize(pairs);
  sqlite3_close(db);
}

}  // namespace ot::dense_test
