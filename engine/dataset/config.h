#pragma once
// The dataset options: how much of a dataset is loaded and how its images are prepared.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "engine/dataset/records.h"

namespace CLI {
class App;
}

namespace vrenna::dataset {

struct LoadDatasetConfig {
  std::optional<std::uint64_t> max_frames;
  std::optional<std::uint64_t> eval_split_every;
  std::optional<std::uint32_t> subsample_frames;
  std::optional<std::uint32_t> subsample_points;
  std::uint64_t max_scene_batch_cache_size = 6ull * 1024 * 1024 * 1024;
  std::uint32_t max_resolution = orvale_vrenna::kDefaultMaxResolution;
  std::optional<AlphaMode> alpha_mode;

  // Adds the seven options (heading "Dataset Options") to a command.
  static void define_args(CLI::App& app);
  // Reads the options back after parsing.
  static std::expected<LoadDatasetConfig, std::string> from_matches(const CLI::App& app);
};

// "6GiB", "6000M", "1.5GiB", "6000MB", "512": bytes. Decimal units without 'i', binary with it.
std::optional<std::uint64_t> parse_size(std::string_view text);

}  // namespace vrenna::dataset
