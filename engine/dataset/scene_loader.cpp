#include "engine/dataset/scene_loader.h"

#include <sched.h>

#include <atomic>

#include <fmt/format.h>

#include "engine/async/thread_name.h"
#include "engine/dataset/chacha.h"

namespace vrenna::dataset {

std::uint32_t available_processors() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<std::uint32_t>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 8;
}

// State shared by the consumer and every loader task. The cache is filled until its budget is
// reached and never evicts.
struct SceneLoader::Shared {
  ScenePtr scene;
  std::atomic<bool> stopping{false};

  std::mutex error_mutex;
  std::optional<std::string> first_error;

  std::mutex cache_mutex;
  std::vector<std::shared_ptr<const SceneBatch>> slots;
  std::uint64_t used_bytes = 0;
  std::uint64_t max_bytes = 0;

  std::atomic<std::uint64_t> loaded{0};

  void record_error(std::string error) {
    std::lock_guard lock(error_mutex);
    if (!first_error) first_error = std::move(error);
  }
};

namespace {

// One loader task: its own generator and its own pending permutation of the views.
struct LoaderTask {
  std::shared_ptr<SceneLoader::Shared> shared;
  async::Sender<SceneBatch> sender;
  ChaCha12 rng;
  std::vector<std::uint32_t> pending;
  bool ended = false;

  // One round: pick a view, prepare or reuse its batch, send it. False once the task has ended.
  bool step() {
    auto& s = *shared;
    const auto& views = s.scene->views;
    if (views.empty()) return end("Need at least one view in dataset");
    if (pending.empty()) {
      pending.resize(views.size());
      for (std::uint32_t i = 0; i < pending.size(); ++i) pending[i] = i;
      rng.shuffle(pending);
    }
    const std::uint32_t index = pending.back();
    pending.pop_back();
    const SceneView& view = views[index];

    std::shared_ptr<const SceneBatch> batch;
    {
      std::lock_guard lock(s.cache_mutex);
      batch = s.slots[index];
    }
    if (!batch) {
      if (s.stopping.load()) return end(std::nullopt);
      auto img = load_view_image(view.image);
      s.loaded.fetch_add(1, std::memory_order_relaxed);
      if (!img)
        return end(fmt::format("Couldn't decode the photo {}: {}", view.image.path.string(), img.error().message));
      auto prepared = premultiply_alpha(std::move(*img), view.image.alpha_mode == AlphaMode::Transparent);
      auto packed = std::make_shared<const PackedImage>(sample_to_packed(prepared));
      auto fresh = std::make_shared<const SceneBatch>(
          SceneBatch{packed, packed->has_alpha, view.image.alpha_mode, view.camera, index});
      {
        std::lock_guard lock(s.cache_mutex);
        const std::uint64_t size = packed->size_bytes();
        if (!s.slots[index] && s.used_bytes + size < s.max_bytes) {
          s.slots[index] = fresh;
          s.used_bytes += size;
        }
      }
      batch = std::move(fresh);
    }
    if (!sender.send(*batch)) return end(std::nullopt);
    return true;
  }

  // Ending drops the task's sending end; the channel closes when the last one is gone.
  bool end(std::optional<std::string> error) {
    ended = true;
    if (error) shared->record_error(std::move(*error));
    sender = async::Sender<SceneBatch>();
    return false;
  }
};

}  // namespace

std::unique_ptr<SceneLoader> SceneLoader::start(ScenePtr scene, std::uint64_t seed, const LoadDatasetConfig& config) {
  return start_with_workers(std::move(scene), seed, config.max_scene_batch_cache_size, available_processors());
}

std::unique_ptr<SceneLoader> SceneLoader::start_with_workers(ScenePtr scene, std::uint64_t seed,
                                                             std::uint64_t cache_budget, std::uint32_t workers) {
  workers = std::max<std::uint32_t>(workers, 1);
  std::unique_ptr<SceneLoader> loader(new SceneLoader());
  auto shared = std::make_shared<Shared>();
  shared->scene = std::move(scene);
  shared->slots.resize(shared->scene->views.size());
  shared->max_bytes = cache_budget;
  auto [sender, receiver] = async::bounded_channel<SceneBatch>(4);
  loader->receiver_ = std::move(receiver);
  loader->shared_ = shared;
  for (std::uint32_t i = 0; i < workers; ++i) {
    const std::uint64_t seed_a = seed + 2ull * i;
    const std::uint64_t seed_b = seed + 2ull * i + 1;
    loader->threads_.push_back(async::named_jthread(fmt::format("dataloader-{}", i), [shared, sender, seed_a, seed_b] {
      // The two tasks of this worker take turns; each keeps its own generator and permutation.
      LoaderTask tasks[2] = {{shared, sender, ChaCha12(seed_a), {}, false}, {shared, sender, ChaCha12(seed_b), {}, false}};
      for (int turn = 0; !tasks[0].ended || !tasks[1].ended; turn ^= 1) {
        if (!tasks[turn].ended) tasks[turn].step();
      }
    }));
  }
  return loader;
}

SceneLoader::~SceneLoader() {
  // Dropping the receiving end makes every pending and later send fail, which ends each task.
  if (shared_) shared_->stopping.store(true);
  receiver_ = async::Receiver<SceneBatch>();
  threads_.clear();  // joins
}

std::expected<SceneBatch, std::string> SceneLoader::next_batch() {
  if (auto b = receiver_.recv()) return std::move(*b);
  // The reason the loaders stopped is what a person can act on (which photo, and why it could
  // not be read); the closed channel is only how the consumer learns of it.
  std::lock_guard lock(shared_->error_mutex);
  if (shared_->first_error) return std::unexpected(*shared_->first_error);
  return std::unexpected(std::string("Scene loader channel closed unexpectedly"));
}

std::uint64_t SceneLoader::images_loaded() const { return shared_->loaded.load(); }

std::uint64_t SceneLoader::cached_bytes() const {
  std::lock_guard lock(shared_->cache_mutex);
  return shared_->used_bytes;
}

}  // namespace vrenna::dataset
