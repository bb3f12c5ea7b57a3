#pragma once
// Background workers that pick training views in random order, load and prepare their images,
// keep them in a byte-limited cache and hand them to the training loop through a small channel.

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/async/channel.h"
#include "engine/dataset/config.h"
#include "engine/dataset/image.h"
#include "engine/dataset/records.h"

namespace vrenna::dataset {

struct SceneBatch {
  std::shared_ptr<const PackedImage> image;  // premultiplied when the view is transparent
  bool has_alpha = false;
  AlphaMode alpha_mode = AlphaMode::Transparent;
  Camera camera;
  std::uint32_t view_index = 0;
};

class SceneLoader {
 public:
  // One worker thread per available processor (8 when that is unknown).
  static std::unique_ptr<SceneLoader> start(ScenePtr scene, std::uint64_t seed, const LoadDatasetConfig& config);
  // `workers` of 0 is raised to 1. Each worker thread "dataloader-<i>" runs two loader tasks.
  static std::unique_ptr<SceneLoader> start_with_workers(ScenePtr scene, std::uint64_t seed, std::uint64_t cache_budget,
                                                         std::uint32_t workers);
  // Ends the workers: they stop at their next send, and are joined here.
  ~SceneLoader();

  // The next prepared batch. When every task has ended, an error that names the first failure.
  std::expected<SceneBatch, std::string> next_batch();

  // For tests and diagnostics: images decoded so far and bytes held by the cache.
  std::uint64_t images_loaded() const;
  std::uint64_t cached_bytes() const;
  std::uint32_t worker_count() const { return static_cast<std::uint32_t>(threads_.size()); }

  struct Shared;

 private:
  SceneLoader() = default;
  std::shared_ptr<Shared> shared_;
  async::Receiver<SceneBatch> receiver_;
  std::vector<std::jthread> threads_;
};

std::uint32_t available_processors();

}  // namespace vrenna::dataset
