#include "engine/dataset/scene_loader.h"

#include <pthread.h>
#include <sched.h>

#include <atomic>

#include <fmt/format.h>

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

// State shared by the consumer and every loader task. The batch channel holds at most four
// batches; the cache is filled until its budget is reached and never evicts.
struct SceneLoader::Shared {
  ScenePtr scene;

  std::mutex channel_mutex;
  std::condition_variable not_full, not_empty;
  std::deque<SceneBatch> queue;
  bool receiver_gone = false;
  int live_tasks = 0;
  std::optional<std::string> first_error;

  std::mutex cache_mutex;
  std::vector<std::shared_ptr<const SceneBatch>> slots;
  std::uint64_t used_bytes = 0;
  std::uint64_t max_bytes = 0;

  std::atomic<std::uint64_t> loaded{0};

  static constexpr std::size_t kCapacity = 4;

  // Waits for room; false when the consumer is gone.
  bool send(SceneBatch batch) {
    std::unique_lock lock(channel_mutex);
    not_full.wait(lock, [&] { return receiver_gone || queue.size() < kCapacity; });
    if (receiver_gone) return false;
    queue.push_back(std::move(batch));
    not_empty.notify_one();
    return true;
  }

  void task_ended(std::optional<std::string> error) {
    std::lock_guard lock(channel_mutex);
    if (error && !first_error) first_error = std::move(error);
    if (--live_tasks == 0) not_empty.notify_all();
  }
};

namespace {

// One loader task: its own generator and its own pending permutation of the views.
struct LoaderTask {
  std::shared_ptr<SceneLoader::Shared> shared;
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
      bool gone;
      {
        std::lock_guard lock(s.channel_mutex);
        gone = s.receiver_gone;
      }
      if (gone) return end(std::nullopt);
      auto img = load_view_image(view.image);
      s.loaded.fetch_add(1, std::memory_order_relaxed);
      if (!img)
        return end(fmt::format("Scene loader failed to load an image: {}: {}", view.image.path.string(), img.error().message));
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
    if (!s.send(*batch)) return end(std::nullopt);
    return true;
  }

  bool end(std::optional<std::string> error) {
    ended = true;
    shared->task_ended(std::move(error));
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
  shared->live_tasks = static_cast<int>(workers) * 2;
  loader->shared_ = shared;
  for (std::uint32_t i = 0; i < workers; ++i) {
    const std::uint64_t seed_a = seed + 2ull * i;
    const std::uint64_t seed_b = seed + 2ull * i + 1;
    loader->threads_.emplace_back([shared, seed_a, seed_b, i] {
      const std::string name = fmt::format("dataloader-{}", i);
      pthread_setname_np(pthread_self(), name.c_str());
      // The two tasks of this worker take turns, so each view load of one overlaps nothing of
      // the other but both keep their own permutation.
      LoaderTask tasks[2] = {{shared, ChaCha12(seed_a), {}, false}, {shared, ChaCha12(seed_b), {}, false}};
      for (int turn = 0; !tasks[0].ended || !tasks[1].ended; turn ^= 1) {
        if (!tasks[turn].ended) tasks[turn].step();
      }
    });
  }
  return loader;
}

SceneLoader::~SceneLoader() {
  if (shared_) {
    std::lock_guard lock(shared_->channel_mutex);
    shared_->receiver_gone = true;
    shared_->queue.clear();
  }
  shared_->not_full.notify_all();
  threads_.clear();  // joins
}

std::expected<SceneBatch, std::string> SceneLoader::next_batch() {
  std::unique_lock lock(shared_->channel_mutex);
  shared_->not_empty.wait(lock, [&] { return !shared_->queue.empty() || shared_->live_tasks == 0; });
  if (shared_->queue.empty()) {
    std::string message = "Scene loader channel closed unexpectedly";
    if (shared_->first_error) message += ": " + *shared_->first_error;
    return std::unexpected(message);
  }
  SceneBatch b = std::move(shared_->queue.front());
  shared_->queue.pop_front();
  shared_->not_full.notify_one();
  return b;
}

std::uint64_t SceneLoader::images_loaded() const { return shared_->loaded.load(); }

std::uint64_t SceneLoader::cached_bytes() const {
  std::lock_guard lock(shared_->cache_mutex);
  return shared_->used_bytes;
}

}  // namespace vrenna::dataset
