#pragma once
// A small real database of the installed structure-from-motion tool: textured images cut from
// one generated scene with overlapping windows, features extracted and matched on the CPU.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdexcept>
#include <sys/file.h>
#include <unistd.h>

#include "app/common/child_process.h"
#include "cmake/test_main/file_lock.h"

namespace ot::testing_support {

inline void writeOverlappingImages(const std::filesystem::path& folder, int count) {
  std::filesystem::create_directories(folder);
  constexpr int W = 200 + 40 * 8, H = 300, side = 240;
  std::vector<unsigned char> scene(W * H, 128);
  std::mt19937 random(7);
  for (int blob = 0; blob < 500; ++blob) {
    const int cx = random() % W, cy = random() % H, r = 3 + random() % 10, v = random() % 256;
    for (int y = std::max(0, cy - r); y < std::min(H, cy + r); ++y)
      for (int x = std::max(0, cx - r); x < std::min(W, cx + r); ++x)
        if ((x - cx) * (x - cx) + (y - cy) * (y - cy) < r * r) scene[y * W + x] = static_cast<unsigned char>(v);
  }
  for (int i = 0; i < count; ++i) {
    std::ofstream out(folder / ("img" + std::to_string(i) + ".ppm"), std::ios::binary);
    out << "P6 " << side << " " << side << " 255\n";
    for (int y = 0; y < side; ++y)
      for (int x = 0; x < side; ++x) {
        const auto v = static_cast<char>(scene[(y + 30) * W + x + 40 * i]);
        out.put(v).put(v).put(v);
      }
  }
}

// Throws with the tool's own output when a command fails, so the test stops there.
inline void runColmap(const std::vector<std::string>& arguments) {
  auto process = ChildProcess::start({.executable = "colmap", .arguments = arguments});
  const auto status = process.wait();
  if (!status.succeeded())
    throw std::runtime_error("colmap " + arguments.front() + " failed: " + process.standardError().substr(0, 2000));
}

// Runs the tool on `imageCount` images into folder/database.db; `match` also runs the exhaustive matcher.
inline void runColmapOn(const std::filesystem::path& folder, int imageCount, bool match) {
  const auto images = folder / "images";
  const auto database = folder / "database.db";
  writeOverlappingImages(images, imageCount);
  runColmap({"database_creator", "--database_path", database.string()});
  runColmap({"feature_extractor", "--database_path", database.string(), "--image_path", images.string(),
             "--SiftExtraction.use_gpu", "0", "--SiftExtraction.num_threads", "2"});
  if (match)
    runColmap({"exhaustive_matcher", "--database_path", database.string(), "--SiftMatching.use_gpu", "0",
               "--SiftMatching.num_threads", "2"});
}

// The tool's database for one shape (image count, matched or not), made once per build folder and
// shared by every test process. Running the tool three times in each of a dozen tests that ctest
// starts at once made them slow enough to time out on a busy machine. A lock file per shape lets
// one process make it while the others wait; it is moved into place only when complete.
inline std::filesystem::path preparedColmapDatabase(int imageCount, bool match) {
  namespace fs = std::filesystem;
  // Bump when the images or the tool's options above change, so an old build folder makes it anew.
  constexpr int kFixtureVersion = 1;
  const char* build = std::getenv("OT_BUILD_DIR");
  const auto cache = (build && *build ? fs::path(build) : fs::path(::testing::TempDir())) / "test-fixtures" /
                     "colmap-databases";
  fs::create_directories(cache);
  const auto name = "v" + std::to_string(kFixtureVersion) + "-images-" + std::to_string(imageCount) +
                    (match ? "-matched" : "-unmatched");
  const auto prepared = cache / (name + ".db");
  const ot::testing_support::FileLock lock(cache / (name + ".lock"));
  if (!fs::exists(prepared)) {
    const auto work = cache / (name + "-" + std::to_string(::getpid()) + ".tmp");
    fs::remove_all(work);
    runColmapOn(work, imageCount, match);
    fs::rename(work / "database.db", prepared);
    fs::remove_all(work);
  }
  return prepared;
}

// Creates folder/images and folder/database.db; `match` also runs the exhaustive matcher. The
// database is a private copy of the shared prepared one, so a test may change or lock it freely.
inline std::filesystem::path makeColmapDatabase(const std::filesystem::path& folder, int imageCount, bool match = true) {
  const auto database = folder / "database.db";
  writeOverlappingImages(folder / "images", imageCount);
  std::filesystem::copy_file(preparedColmapDatabase(imageCount, match), database);
  return database;
}

inline std::filesystem::path freshTestFolder(const std::string& prefix) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const auto folder = std::filesystem::path(::testing::TempDir()) /
                      (prefix + "-" + info->test_suite_name() + "-" + info->name() + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

}  // namespace ot::testing_support
