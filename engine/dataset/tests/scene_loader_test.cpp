#include <gtest/gtest.h>

#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <set>
#include <thread>

#include "engine/dataset/scene_loader.h"
#include "engine/dataset/tests/image_fixture.h"
#include "engine/dataset/tests/temp_dir.h"

namespace vrenna::dataset {
namespace {

ScenePtr scene_of(const testing::TempDir& dir, int views, AlphaMode mode = AlphaMode::Transparent) {
  auto vfs = *VrennaVfs::from_path(dir.path());
  std::vector<SceneView> out;
  for (int i = 0; i < views; ++i) {
    SceneView v;
    v.image.vfs = vfs;
    v.image.path = "v" + std::to_string(i) + ".png";
    v.image.alpha_mode = mode;
    v.camera.position = {float(i), 0, 0};
    out.push_back(v);
  }
  return std::make_shared<const Scene>(Scene{out});
}

std::set<std::string> thread_names() {
  std::set<std::string> names;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream f(std::string("/proc/self/task/") + e->d_name + "/comm");
    std::string n;
    std::getline(f, n);
    names.insert(n);
  }
  closedir(d);
  return names;
}

// Polls the thread list until `done` holds. The deadline is far beyond what an idle machine needs,
// because a busy one can keep a thread from running for a long while.
bool eventually(const std::function<bool(const std::set<std::string>&)>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done(thread_names())) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A joined thread can stay listed for a moment while the kernel finishes its exit.
bool thread_gone(const std::string& name) {
  return eventually([&](const std::set<std::string>& names) { return !names.count(name); });
}

// A loader thread names itself once it first runs, which may be after its loader has delivered.
bool threads_named(std::initializer_list<const char*> wanted) {
  return eventually([&](const std::set<std::string>& names) {
    return std::all_of(wanted.begin(), wanted.end(), [&](const char* name) { return names.count(name) > 0; });
  });
}

TEST(SceneLoader, DeliversEveryViewAndCachesWithinBudget) {
  testing::TempDir dir;
  for (int i = 0; i < 6; ++i) dir.write("v" + std::to_string(i) + ".png", testing::make_png(16, 8, 4));
  auto scene = scene_of(dir, 6);
  {
    auto loader = SceneLoader::start_with_workers(scene, 42, 1ull << 30, 3);
    EXPECT_EQ(loader->worker_count(), 3u);
    std::set<std::uint32_t> seen;
    for (int i = 0; i < 60; ++i) {
      auto b = loader->next_batch();
      ASSERT_TRUE(b) << b.error();
      seen.insert(b->view_index);
      EXPECT_EQ(b->camera.position[0], float(b->view_index));
      EXPECT_TRUE(b->has_alpha);
      EXPECT_EQ(b->image->width, 16u);
      // premultiplied: alpha 200 scales every colour
      const std::uint32_t px = b->image->data[5];
      EXPECT_EQ(px >> 24, 200u);
      EXPECT_LE(px & 0xFF, 200u);
    }
    EXPECT_EQ(seen.size(), 6u);
    EXPECT_EQ(loader->cached_bytes(), 6u * 16 * 8 * 4);
    EXPECT_TRUE(threads_named({"dataloader-0", "dataloader-1", "dataloader-2"}));
  }
  // Dropping the loader ends and joins its threads.
  EXPECT_TRUE(thread_gone("dataloader-0"));
}

TEST(SceneLoader, CachedViewsAreNotDecodedAgain) {
  testing::TempDir dir;
  for (int i = 0; i < 5; ++i) dir.write("v" + std::to_string(i) + ".png", testing::make_png(8, 8, 3));
  // One worker: once its own insertion completes the cache, no load of it can still be running.
  auto loader = SceneLoader::start_with_workers(scene_of(dir, 5), 3, 1 << 20, 1);
  while (loader->cached_bytes() < 5u * 8 * 8 * 4) ASSERT_TRUE(loader->next_batch());
  const auto loaded = loader->images_loaded();
  EXPECT_LE(loaded, 10u);  // two tasks may each have loaded a view before it was cached
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(loader->next_batch());
  EXPECT_EQ(loader->images_loaded(), loaded);
}

TEST(SceneLoader, BudgetEdges) {
  testing::TempDir dir;
  for (int i = 0; i < 2; ++i) dir.write("v" + std::to_string(i) + ".png", testing::make_png(4, 4, 3));
  auto scene = scene_of(dir, 2);
  {
    auto none = SceneLoader::start_with_workers(scene, 1, 0, 1);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(none->next_batch());
    EXPECT_EQ(none->cached_bytes(), 0u);
    EXPECT_GE(none->images_loaded(), 10u);
  }
  {
    // Exactly one image's bytes: used + size == max is not cached.
    auto exact = SceneLoader::start_with_workers(scene, 1, 64, 1);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(exact->next_batch());
    EXPECT_EQ(exact->cached_bytes(), 0u);
  }
  {
    auto one = SceneLoader::start_with_workers(scene, 1, 65, 1);
    for (int i = 0; i < 10; ++i) ASSERT_TRUE(one->next_batch());
    EXPECT_EQ(one->cached_bytes(), 64u);
  }
}

TEST(SceneLoader, DropWhileWorkersWaitOnAFullChannel) {
  testing::TempDir dir;
  dir.write("v0.png", testing::make_png(4, 4, 3));
  auto loader = SceneLoader::start_with_workers(scene_of(dir, 1), 7, 1 << 20, 4);
  ASSERT_TRUE(loader->next_batch());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // let every task block on the channel
  loader.reset();
  EXPECT_TRUE(thread_gone("dataloader-3"));
}

TEST(SceneLoader, FailuresEndTheStreamWithTheFirstError) {
  testing::TempDir dir;
  dir.write("v0.png", "not an image at all");
  auto broken = SceneLoader::start_with_workers(scene_of(dir, 1), 7, 1 << 20, 2);
  auto b = broken->next_batch();
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(),
            "Couldn't decode the photo v0.png: "
            "The image format could not be determined");
  auto empty = SceneLoader::start_with_workers(std::make_shared<const Scene>(), 7, 1 << 20, 1);
  auto e = empty->next_batch();
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error(), "Need at least one view in dataset");
}

}  // namespace
}  // namespace vrenna::dataset
