#pragma once
// The training options: one record holding every option that governs a training run, and the
// one home of their defaults. The process parses an argument list into it; other layers (the C
// interface, a dataset's argument file) overwrite fields of the parsed record afterwards.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/render/render.h"

namespace CLI {
class App;
}

namespace vrenna::train {

struct TrainConfig {
  // Declaration order is the order of the options in help output and of `from_matches`.
  std::uint32_t total_train_iters = 30000;
  std::optional<render::SplatRenderMode> render_mode;
  double lr_mean = 2e-5;
  double lr_mean_end = 2e-7;
  float mean_noise_weight = 50.0f;
  double lr_coeffs_dc = 2e-3;
  float lr_coeffs_sh_scale = 10.0f;
  double lr_opac = 0.012;
  double lr_scale = 5e-3;
  double lr_rotation = 2e-3;
  std::uint32_t max_splats = 10000000;
  std::uint32_t refine_every = 200;
  float growth_grad_threshold = 0.0025f;
  float growth_select_fraction = 0.25f;
  std::uint32_t growth_stop_iter = 15000;
  float split_at_screen_size = 0.5f;
  bool structure_aware_refine = false;
  float ssim_weight = 0.2f;
  float opac_decay = 0.004f;
  float match_alpha_weight = 0.1f;
  float lpips_loss_weight = 0.0f;
  std::vector<float> background_color{0.0f, 0.0f, 0.0f};
  float background_noise_strength = 0.1f;
  bool photometric_isp = false;
  double lr_photometric_isp = 0.002;
  float photometric_isp_reg_weight = 1.0f;
  std::uint32_t photometric_isp_every = 1;
  bool photometric_isp_local_grid = false;
  std::uint32_t lod_levels = 0;
  std::uint32_t lod_refine_steps = 5000;
  std::uint32_t lod_decimation_keep = 50;
  std::uint32_t lod_image_scale = 50;
  std::optional<float> random_init_scene_scale;
  bool profile_density_counts = false;

  // Adds the 34 options, in declaration order, to a command. Every option's identifier is its
  // field name; all of them are listed in the option group "TrainConfig".
  static CLI::App& define_args(CLI::App& app);
  // Reads the record back from a parsed command. A field without value (a command that lacks
  // these options) gives "the following required argument was not provided: <field>".
  static std::expected<TrainConfig, std::string> from_matches(const CLI::App& app);
  // The record an argument list holding only a program name gives.
  static TrainConfig defaults();
};

// The identifiers of the 34 options (their field names), in declaration order.
const std::vector<std::string_view>& train_config_field_names();

// Typed value parsers of the options; nullopt for text the option refuses.
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<double> parse_float(std::string_view text);  // also "inf", "infinity", "nan"
std::optional<render::SplatRenderMode> parse_render_mode(std::string_view text);

}  // namespace vrenna::train
