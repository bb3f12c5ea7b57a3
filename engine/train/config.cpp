/*
 * Builds the training command line from one static table and reads the parsed result back into a
 * TrainConfig. define_args registers each row with CLI11 without binding a variable, so parsed
 * texts stay inside the CLI::App until from_matches fetches them by long name and converts them.
 * It must therefore run on the same command and before from_matches. The parse_* functions serve
 * both ends: as validators while CLI11 parses, and as converters afterwards. defaults() sends an
 * argument list without options down the same path, so the table's default texts decide what it
 * returns.
 */
#include "engine/train/config.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>

#include "engine/core/ascii.h"

namespace vrenna::train {
namespace {

// Selects the validator in checker, the CLI11 setup in define_args and, in from_matches, whether a
// missing value is allowed. F32 and F64 are handled alike here; the narrowing to float happens in
// from_matches.
enum class Kind { U32, F32, F64, Flag, RenderMode, Color, OptionalF32 };

// One row of the table. The views point at string literals, so they stay valid for the whole run.
struct OptionSpec {
  // Must match a comparison string in from_matches exactly, since the value finds its member
  // through this text.
  std::string_view field;
  std::string_view long_name;
  Kind kind;
  // Unparsed text, shown in help and converted by from_matches when the option is absent. None
  // leaves the option without a default, which from_matches accepts for optional kinds only. Flags
  // ignore it, because their value comes from the occurrence count.
  std::optional<std::string_view> default_text;
  std::optional<std::string_view> heading;  // none: hidden, takes the command's current heading
  std::string_view help;
};

constexpr std::string_view kTraining = "Training options";
constexpr std::string_view kRefine = "Refine options";
constexpr std::string_view kIsp = "Photometric ISP options";
constexpr std::string_view kLod = "LOD options";

// Row order is the order of registration, of train_config_field_names and of conversion, so it
// also decides which error is reported first. A new option needs a row here, a member in
// TrainConfig and a branch in from_matches; without the branch its value would be parsed and then
// dropped silently. The default text should agree with the member's initializer: from_matches
// overwrites the member with the text, while a plainly constructed TrainConfig keeps the
// initializer.
const std::vector<OptionSpec>& option_specs() {
  static const std::vector<OptionSpec> specs{
      {"total_train_iters", "total-train-iters", Kind::U32, "30000", kTraining, "Total number of steps to train for"},
      {"render_mode", "render-mode", Kind::RenderMode, std::nullopt, kTraining, ""},
      {"lr_mean", "lr-mean", Kind::F64, "2e-5", kTraining, "Start learning rate for the mean parameters"},
      {"lr_mean_end", "lr-mean-end", Kind::F64, "2e-7", kTraining, ""},
      {"mean_noise_weight", "mean-noise-weight", Kind::F32, "50.0", kTraining,
       "How much noise to add to the mean parameters of low opacity gaussians"},
      {"lr_coeffs_dc", "lr-coeffs-dc", Kind::F64, "2e-3", kTraining, "Learning rate for the base SH (RGB) coefficients"},
      {"lr_coeffs_sh_scale", "lr-coeffs-sh-scale", Kind::F32, "10.0", kTraining,
       "How much to divide the learning rate by for higher SH orders"},
      {"lr_opac", "lr-opac", Kind::F64, "0.012", kTraining, "Learning rate for the opacity parameter"},
      {"lr_scale", "lr-scale", Kind::F64, "5e-3", kTraining, "Learning rate for the scale parameters"},
      {"lr_rotation", "lr-rotation", Kind::F64, "2e-3", kTraining, "Learning rate for the rotation parameters"},
      {"max_splats", "max-splats", Kind::U32, "10000000", kRefine,
       "Max nr. of splats. This is only an upper bound, the actual final number of splats is NOT determined by this"},
      {"refine_every", "refine-every", Kind::U32, "200", kRefine,
       "Frequency of 'refinement' where gaussians are replaced and densified. This should roughly be the number of "
       "images it takes to properly \"cover\" your scene"},
      {"growth_grad_threshold", "growth-grad-threshold", Kind::F32, "0.0025", kRefine,
       "Threshold to control splat growth. Lower means faster growth"},
      {"growth_select_fraction", "growth-select-fraction", Kind::F32, "0.25", kRefine,
       "What fraction of splats that are deemed as needing to grow do actually grow. Increase this to make splats "
       "grow more aggressively"},
      {"growth_stop_iter", "growth-stop-iter", Kind::U32, "15000", kRefine, "Period after which splat growth stops"},
      {"split_at_screen_size", "split-at-screen-size", Kind::F32, "0.5", kRefine,
       "Split any splat whose max screen-space extent exceeds this fraction of the image dimension, shrinking the "
       "children so they land at (at most) this size on screen. 0 disables"},
      {"structure_aware_refine", "structure-aware-refine", Kind::Flag, "false", kRefine,
       "Bias capped refinement toward visible high-error structure and long-axis splits"},
      {"ssim_weight", "ssim-weight", Kind::F32, "0.2", kTraining, "Weight of SSIM loss (compared to l1 loss)"},
      {"opac_decay", "opac-decay", Kind::F32, "0.004", kTraining, "Factor of the opacity decay"},
      {"match_alpha_weight", "match-alpha-weight", Kind::F32, "0.1", kRefine,
       "Weight of l1 loss on alpha if input view has transparency"},
      {"lpips_loss_weight", "lpips-loss-weight", Kind::F32, "0.0", kRefine, ""},
      {"background_color", "background-color", Kind::Color, "0,0,0", kTraining,
       "Base background color (R,G,B) used during training"},
      {"background_noise_strength", "background-noise-strength", Kind::F32, "0.1", kTraining,
       "Strength of random noise added to the background color each step. Noise is uniform in [-strength, "
       "+strength], clamped to [0, 1]"},
      {"photometric_isp", "photometric-isp", Kind::Flag, "false", kIsp, "Learn PPISP compensation before image loss"},
      {"lr_photometric_isp", "lr-photometric-isp", Kind::F64, "0.002", kIsp,
       "Learning rate for photometric ISP parameters"},
      {"photometric_isp_reg_weight", "photometric-isp-reg-weight", Kind::F32, "1.0", kIsp,
       "Global multiplier for PPISP regularization terms"},
      {"photometric_isp_every", "photometric-isp-every", Kind::U32, "1", kIsp,
       "Deprecated compatibility knob. PPISP now applies every step when enabled"},
      {"photometric_isp_local_grid", "photometric-isp-local-grid", Kind::Flag, "false", std::nullopt,
       "Hidden experiment: learn a smooth per-view local exposure field on top of PPISP"},
      {"lod_levels", "lod-levels", Kind::U32, "0", kLod,
       "Number of LOD levels to generate after initial training (0 = disabled)"},
      {"lod_refine_steps", "lod-refine-steps", Kind::U32, "5000", kLod,
       "Number of refinement training steps per LOD level"},
      {"lod_decimation_keep", "lod-decimation-keep", Kind::U32, "50", kLod,
       "Percentage of gaussians to keep at each LOD level (1-100)"},
      {"lod_image_scale", "lod-image-scale", Kind::U32, "50", kLod,
       "Percentage to scale source images at each LOD level (1-100)"},
      {"random_init_scene_scale", "random-init-scene-scale", Kind::OptionalF32, std::nullopt, kTraining,
       "Scene scale used for random splat initialization. When no init is provided, splats are randomly placed "
       "inside camera frustums up to this depth. By default this is estimated from the camera spacing (with a 1m "
       "minimum)"},
      {"profile_density_counts", "profile-density-counts", Kind::Flag, "false", std::nullopt,
       "Hidden profiling flag: read back detailed density/refine mask counts"},
  };
  return specs;
}

std::string upper(std::string_view field) {
  return core::ascii_uppercased(field);
}

std::string lower(std::string_view text) {
  return core::ascii_lowercased(text);
}

// Returns a CLI11 validation function: an empty string accepts the text, anything else is the
// error message. Using the same parsers as from_matches means that a text accepted here also
// converts there.
std::function<std::string(std::string&)> checker(Kind kind) {
  switch (kind) {
    case Kind::U32:
      return [](std::string& s) { return parse_u32(s) ? std::string() : "'" + s + "' is not an integer in 0..4294967295"; };
    case Kind::F32:
    case Kind::F64:
    case Kind::OptionalF32:
    // A colour is checked one component at a time, after the delimiter has split it; parse_float
    // would refuse "0,0,0" as a whole because of its commas.
    case Kind::Color:
      return [](std::string& s) { return parse_float(s) ? std::string() : "'" + s + "' is not a number"; };
    case Kind::RenderMode:
      return [](std::string& s) {
        return parse_render_mode(s) ? std::string() : "'" + s + "' is not one of default, mip";
      };
    // define_args installs no check on flags, so this case only completes the switch and falls to
    // the validator that accepts everything.
    case Kind::Flag:
      break;
  }
  return [](std::string&) { return std::string(); };
}

}  // namespace

// Accepts one optional plus sign and then decimal digits up to the end of the text. "+5" gives 5,
// while "", "-5", "++5", " 5", "12x" and "4294967296" give nullopt, the last because it overflows
// 32 bits.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // The cast is needed because std::isdigit is undefined for negative char values, which bytes
  // outside ASCII can be.
  if (text.empty() || !std::isdigit(static_cast<unsigned char>(text.front()))) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it can't use and still reports success, so the end
  // pointer has to be compared too; otherwise "12x" would pass as 12.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Takes the sign by hand because from_chars refuses a leading plus, then parses the magnitude and
// applies the sign at the end. "-1.5E2" becomes the word "1.5e2", then 150, then -150. "-inf"
// works the same way.
std::optional<double> parse_float(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A second sign has to be refused here: from_chars accepts a minus, so "--1" would otherwise
  // come out as 1.
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  // Lowering the case lets "INF" and "1E5" match the lowercase words and the character filter
  // below.
  const std::string word = lower(text);
  double value = 0.0;
  if (word == "inf" || word == "infinity") {
    value = std::numeric_limits<double>::infinity();
  } else if (word == "nan") {
    value = std::numeric_limits<double>::quiet_NaN();
  } else {
    // Digits, fraction and exponent only: no hex floats, no "nan(...)" payloads.
    if (word.find_first_not_of("0123456789.e+-") != std::string::npos) return std::nullopt;
    auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value, std::chars_format::general);
    // Out of range isn't a refusal: such a text is a well-formed number, and its value is settled
    // below once the whole word is known to have been consumed.
    if (ec != std::errc() && ec != std::errc::result_out_of_range) return std::nullopt;
    if (end != word.data() + word.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
      // from_chars leaves the value untouched here; tiny values flush to zero, huge ones overflow.
      const auto e = word.find('e');
      // The sign of the exponent decides the direction: "1e400" becomes infinity and "1e-400"
      // becomes 0.
      const bool huge = e == std::string::npos || word[e + 1] != '-';
      value = huge ? std::numeric_limits<double>::infinity() : 0.0;
    }
  }
  return negative ? -value : value;
}

// Case-sensitive, unlike the words parse_float knows: "Mip" is refused.
std::optional<render::SplatRenderMode> parse_render_mode(std::string_view text) {
  if (text == "default") return render::SplatRenderMode::Default;
  if (text == "mip") return render::SplatRenderMode::Mip;
  return std::nullopt;
}

// Built once from the table on the first call; the views refer to the table's literals, so callers
// may keep them.
const std::vector<std::string_view>& train_config_field_names() {
  static const std::vector<std::string_view> names = [] {
    std::vector<std::string_view> out;
    for (const auto& s : option_specs()) out.push_back(s.field);
    return out;
  }();
  return names;
}

// Registers every row on the given command and returns that command for chaining. For example,
// lr_mean becomes "--lr-mean" with the value name LR_MEAN in help. Nothing is written to a
// TrainConfig here.
CLI::App& TrainConfig::define_args(CLI::App& app) {
  for (const auto& spec : option_specs()) {
    const std::string name = "--" + std::string(spec.long_name);
    CLI::Option* opt = nullptr;
    // A flag takes no value, so it gets neither a type name nor a check nor a default text.
    if (spec.kind == Kind::Flag) {
      opt = app.add_flag(name)->description(std::string(spec.help));
    } else {
      opt = app.add_option(name)->description(std::string(spec.help));
      opt->type_name(upper(spec.field));
      opt->check(CLI::Validator(checker(spec.kind), ""));
      if (spec.kind == Kind::Color) {
        // Lets "1,0,0" arrive as three separate values and keeps those of repeated occurrences,
        // instead of letting the last one win. from_matches then checks that the total is a
        // multiple of three.
        opt->type_size(3)
            ->delimiter(',')
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->expected(1, CLI::detail::expected_max_vector_size);
      } else {
        // Repeating a scalar option isn't an error: the last occurrence counts, in line with
        // from_matches taking the last text.
        opt->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
      }
      // Only the text is stored. from_matches reads it back with get_default_str, so the default
      // goes through the same conversion as a typed value.
      if (spec.default_text) opt->default_str(std::string(*spec.default_text));
    }
    if (spec.heading) {
      opt->group(std::string(*spec.heading));
    } else {
      opt->group("");  // hidden: never listed in help output
    }
  }
  return app;
}

// Walks the table in order and, for each row, fetches its texts, converts them and stores them in
// the member chosen by field name. It stops at the first failure, so a caller gets either a
// complete record or one message.
std::expected<TrainConfig, std::string> TrainConfig::from_matches(const CLI::App& app) {
  TrainConfig c;
  // The texts of one option: its values when given, else its default text, else nothing.
  auto texts = [&](const OptionSpec& spec) -> std::optional<std::vector<std::string>> {
    // The lookup that doesn't throw lets a command without these options end in the returned error
    // rather than in an exception.
    const CLI::Option* o = app.get_option_no_throw("--" + std::string(spec.long_name));
    if (o == nullptr) return std::nullopt;
    // Presence alone decides: a flag given twice is still "true", and an absent one is "false"
    // rather than missing.
    if (spec.kind == Kind::Flag) return std::vector<std::string>{o->count() > 0 ? "true" : "false"};
    if (o->count() > 0) return o->results();
    // An empty list means that the option exists but has neither a value nor a default, as with
    // render_mode and random_init_scene_scale when they aren't given.
    if (o->get_default_str().empty()) return std::vector<std::string>{};
    std::vector<std::string> parts;
    std::string text = o->get_default_str();
    if (spec.kind == Kind::Color) {
      // CLI11 splits typed values only, so the default text is split here. "0,0,0" has commas at 1
      // and 3, which yield two parts in the loop; the piece after the last comma is added below
      // it.
      std::size_t start = 0;
      for (std::size_t pos; (pos = text.find(',', start)) != std::string::npos; start = pos + 1)
        parts.push_back(text.substr(start, pos - start));
      parts.push_back(text.substr(start));
    } else {
      parts.push_back(text);
    }
    return parts;
  };

  for (const auto& spec : option_specs()) {
    const std::string field(spec.field);
    auto values = texts(spec);
    // The kinds for which an empty list is a valid result. Their branches below reset or clear the
    // member, so no earlier value survives.
    const bool optional_field =
        spec.kind == Kind::RenderMode || spec.kind == Kind::OptionalF32 || spec.kind == Kind::Color;
    if (!values || (values->empty() && !optional_field)) {
      if (optional_field) {
        values = std::vector<std::string>{};
      } else {
        return std::unexpected("the following required argument was not provided: " + field);
      }
    }
    // The text that the scalar branches convert and that error messages quote. It is empty only
    // for optional kinds, whose branches look at the list itself.
    const std::string last = values->empty() ? std::string() : values->back();
    auto bad = [&] { return std::unexpected(fmt::format("invalid value '{}' for '--{}'", last, spec.long_name)); };
    // The converters leave their target untouched when the text is refused and report that through
    // the result, which ends up in ok.
    auto u32 = [&](std::uint32_t& out) -> bool {
      auto v = parse_u32(last);
      if (v) out = *v;
      return v.has_value();
    };
    auto f64 = [&](double& out) -> bool {
      auto v = parse_float(last);
      if (v) out = *v;
      return v.has_value();
    };
    // Parses in double and then narrows, so a float option accepts the same spellings as a double
    // one.
    auto f32 = [&](float& out) -> bool {
      double d = 0;
      if (!f64(d)) return false;
      out = static_cast<float>(d);
      return true;
    };
    bool ok = true;
    if (field == "total_train_iters") ok = u32(c.total_train_iters);
    else if (field == "render_mode") {
      c.render_mode.reset();
      if (!values->empty()) {
        c.render_mode = parse_render_mode(last);
        ok = c.render_mode.has_value();
      }
    } else if (field == "lr_mean") ok = f64(c.lr_mean);
    else if (field == "lr_mean_end") ok = f64(c.lr_mean_end);
    else if (field == "mean_noise_weight") ok = f32(c.mean_noise_weight);
    else if (field == "lr_coeffs_dc") ok = f64(c.lr_coeffs_dc);
    else if (field == "lr_coeffs_sh_scale") ok = f32(c.lr_coeffs_sh_scale);
    else if (field == "lr_opac") ok = f64(c.lr_opac);
    else if (field == "lr_scale") ok = f64(c.lr_scale);
    else if (field == "lr_rotation") ok = f64(c.lr_rotation);
    else if (field == "max_splats") ok = u32(c.max_splats);
    else if (field == "refine_every") ok = u32(c.refine_every);
    else if (field == "growth_grad_threshold") ok = f32(c.growth_grad_threshold);
    else if (field == "growth_select_fraction") ok = f32(c.growth_select_fraction);
    else if (field == "growth_stop_iter") ok = u32(c.growth_stop_iter);
    else if (field == "split_at_screen_size") ok = f32(c.split_at_screen_size);
    else if (field == "structure_aware_refine") c.structure_aware_refine = last == "true";
    else if (field == "ssim_weight") ok = f32(c.ssim_weight);
    else if (field == "opac_decay") ok = f32(c.opac_decay);
    else if (field == "match_alpha_weight") ok = f32(c.match_alpha_weight);
    else if (field == "lpips_loss_weight") ok = f32(c.lpips_loss_weight);
    else if (field == "background_color") {
      // Six values from two occurrences pass and are all stored, so background_color can hold
      // several RGB triples in a row. An empty list passes as well and leaves it empty.
      if (values->size() % 3 != 0) {
        return std::unexpected(
            fmt::format("'--background-color' takes exactly three values (R,G,B) per occurrence, got {}", values->size()));
      }
      // The member starts with three zeros; without clearing, the parsed values would be appended
      // after them.
      c.background_color.clear();
      for (const auto& v : *values) {
        auto d = parse_float(v);
        if (!d) return std::unexpected(fmt::format("invalid value '{}' for '--background-color'", v));
        c.background_color.push_back(static_cast<float>(*d));
      }
    } else if (field == "background_noise_strength") ok = f32(c.background_noise_strength);
    else if (field == "photometric_isp") c.photometric_isp = last == "true";
    else if (field == "lr_photometric_isp") ok = f64(c.lr_photometric_isp);
    else if (field == "photometric_isp_reg_weight") ok = f32(c.photometric_isp_reg_weight);
    else if (field == "photometric_isp_every") ok = u32(c.photometric_isp_every);
    else if (field == "photometric_isp_local_grid") c.photometric_isp_local_grid = last == "true";
    else if (field == "lod_levels") ok = u32(c.lod_levels);
    else if (field == "lod_refine_steps") ok = u32(c.lod_refine_steps);
    else if (field == "lod_decimation_keep") ok = u32(c.lod_decimation_keep);
    else if (field == "lod_image_scale") ok = u32(c.lod_image_scale);
    else if (field == "random_init_scene_scale") {
      c.random_init_scene_scale.reset();
      if (!values->empty()) {
        float v = 0;
        ok = f32(v);
        // On a refused text v is still 0, but the test of ok at the end of the loop then returns
        // the error and the record is discarded.
        c.random_init_scene_scale = v;
      }
    } else if (field == "profile_density_counts") c.profile_density_counts = last == "true";
    if (!ok) return bad();
  }
  return c;
}

// Parses an argument list with only a program name, so every value comes from the table's default
// texts, or stays empty where a row has none. A failure would mean that the table itself is
// inconsistent, hence a logic_error instead of a returned message.
TrainConfig TrainConfig::defaults() {
  CLI::App app;
  define_args(app);
  const char* argv[] = {"vrenna"};
  app.parse(1, argv);
  auto c = from_matches(app);
  if (!c) throw std::logic_error(c.error());  // the built-in defaults always parse
  return *std::move(c);
}

}  // namespace vrenna::train
