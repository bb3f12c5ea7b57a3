/*
 * Declares the dataset options on a CLI11 command and turns the parsed result into a
 * LoadDatasetConfig. define_args has to run before the command is parsed, and from_matches reads
 * the same command afterwards, finding options by their long names. The validators attached in the
 * first step vet the text during parsing, and the second step relies on that. parse_size serves
 * both: as the check of the cache size, then as its conversion.
 */
#include "engine/dataset/config.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cmath>

#include "engine/core/ascii.h"

namespace vrenna::dataset {

// Collects the number in num without its separators, then reads the rest as the unit. "1.5 GiB"
// leaves num "1.5" and unit "GiB", which gives 1.5 * 1024^3 = 1610612736. Text without a digit
// gives nullopt.
std::optional<std::uint64_t> parse_size(std::string_view text) {
  std::string num;
  std::size_t i = 0;
  auto skip = [&] {
    while (i < text.size() && (text[i] == ' ' || text[i] == '_')) ++i;
  };
  // Number: digits, optional fraction, optional exponent; spaces and underscores ignored.
  bool digits = false;
  skip();
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) { num += text[i++]; digits = true; skip(); }
  if (i < text.size() && text[i] == '.') {
    num += text[i++];
    skip();
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) { num += text[i++]; digits = true; skip(); }
  }
  if (!digits) return std::nullopt;
  // An 'e' starts an exponent only if a digit, or a sign and a digit, follows; otherwise it is
  // left for the unit. So "2e3" is 2000, while "2E" and "2EB" are 2 * 1000^6.
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E') && i + 1 < text.size() &&
      (std::isdigit(static_cast<unsigned char>(text[i + 1])) || ((text[i + 1] == '+' || text[i + 1] == '-') && i + 2 < text.size() &&
                                                                 std::isdigit(static_cast<unsigned char>(text[i + 2]))))) {
    num += text[i++];
    if (text[i] == '+' || text[i] == '-') num += text[i++];
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) { num += text[i++]; skip(); }
  }
  skip();
  std::string_view unit = text.substr(i);
  while (!unit.empty() && unit.back() == ' ') unit.remove_suffix(1);
  long double factor = 1;
  if (!unit.empty()) {
    const std::string letters = "KMGTPE";
    const auto pos = letters.find(core::ascii_upper(unit[0]));
    if (pos != std::string::npos) {
      std::size_t j = 1;
      bool binary = false;
      if (j < unit.size() && (unit[j] == 'i' || unit[j] == 'I')) { binary = true; ++j; }
      if (j < unit.size() && core::ascii_upper(unit[j]) == 'B') ++j;
      // Leftover characters are refused, so "6GiBs" fails instead of passing as 6 GiB.
      if (j != unit.size()) return std::nullopt;
      // The position in letters gives the power: G is at 2, hence 1000^3, or 1024^3 with the 'i'.
      factor = std::pow(binary ? 1024.0L : 1000.0L, static_cast<long double>(pos + 1));
    } else if (unit.size() == 1 && core::ascii_upper(unit[0]) == 'B') {
      factor = 1;
    } else {
      return std::nullopt;
    }
  }
  const long double value = std::strtold(num.c_str(), nullptr) * factor;
  // The bound is 2^64, so "16EiB", which equals it, is refused; casting a value that does not fit
  // would be undefined.
  if (!std::isfinite(static_cast<double>(value)) || value < 0 || value >= 18446744073709551616.0L) return std::nullopt;
  // The cast drops fractions of a byte: "1.5" without a unit becomes 1.
  return static_cast<std::uint64_t>(value);
}

namespace {

// Steps and intervals of 0 cannot work (they divide); they are refused when read.
std::string at_least_one(const std::string& s) {
  // CLI11 takes an empty string as acceptance and other text as the error. "0", "00" and "+0" are
  // refused here, while "10" passes because of its 1.
  return s.find_first_not_of("+0") == std::string::npos ? "must be at least 1" : "";
}

}  // namespace

void LoadDatasetConfig::define_args(CLI::App& app) {
  const std::string group = "Dataset Options";
  app.add_option("--max-frames", "Max nr. of frames of dataset to load")->type_name("MAX_FRAMES")->group(group)
      ->check(CLI::TypeValidator<std::uint64_t>());
  // default_str only feeds the help text here, because from_matches skips options that were not
  // given. The effective defaults are the member initialisers of LoadDatasetConfig, so both must
  // be changed together.
  app.add_option("--max-resolution", "Max resolution of images to load")->type_name("MAX_RESOLUTION")->group(group)
      ->default_str(std::to_string(orvale_vrenna::kDefaultMaxResolution))->check(CLI::TypeValidator<std::uint32_t>());
  app.add_option("--eval-split-every", "Create an eval dataset by selecting every nth image")
      ->type_name("EVAL_SPLIT_EVERY")->group(group)->check(CLI::TypeValidator<std::uint64_t>())
      ->check(CLI::Validator(at_least_one, ""));
  app.add_option("--subsample-frames", "Load only every nth frame")->type_name("SUBSAMPLE_FRAMES")->group(group)
      ->check(CLI::TypeValidator<std::uint32_t>())->check(CLI::Validator(at_least_one, ""));
  app.add_option("--subsample-points", "Load only every nth point from the initial sfm data")
      ->type_name("SUBSAMPLE_POINTS")->group(group)->check(CLI::TypeValidator<std::uint32_t>())
      ->check(CLI::Validator(at_least_one, ""));
  app.add_option("--alpha-mode", "Whether to interpret an alpha channel (or masks) as transparency or masking")
      ->type_name("ALPHA_MODE")->group(group)->check(CLI::IsMember({"masked", "transparent"}));
  app.add_option("--max-scene-batch-cache-size",
                 "Max size of the cache for frames of the dataset, larger values usually improve performance for large "
                 "datasets at the cost of more memory usage, can be e.g. 6G, 6000M, 6000MiB, 6000MB")
      ->type_name("MAX_SCENE_BATCH_CACHE_SIZE")->group(group)->default_str("6GiB")
      ->check(CLI::Validator([](const std::string& s) { return parse_size(s) ? std::string() : "invalid size " + s; }, ""));
}

std::expected<LoadDatasetConfig, std::string> LoadDatasetConfig::from_matches(const CLI::App& app) {
  LoadDatasetConfig c;
  try {
    auto get = [&](const char* name) -> const CLI::Option* {
      // An unknown name and an option that was not given both yield null, so the field keeps its
      // default.
      const CLI::Option* o = app.get_option_no_throw(name);
      return (o && o->count() > 0) ? o : nullptr;
    };
    if (auto o = get("--max-frames")) c.max_frames = o->as<std::uint64_t>();
    if (auto o = get("--eval-split-every")) c.eval_split_every = o->as<std::uint64_t>();
    if (auto o = get("--subsample-frames")) c.subsample_frames = o->as<std::uint32_t>();
    if (auto o = get("--subsample-points")) c.subsample_points = o->as<std::uint32_t>();
    if (auto o = get("--max-resolution")) c.max_resolution = o->as<std::uint32_t>();
    // The dereference depends on the validator from define_args having accepted this text.
    if (auto o = get("--max-scene-batch-cache-size")) c.max_scene_batch_cache_size = *parse_size(o->as<std::string>());
    if (auto o = get("--alpha-mode"))
      c.alpha_mode = o->as<std::string>() == "masked" ? AlphaMode::Masked : AlphaMode::Transparent;
  } catch (const CLI::Error& e) {
    return std::unexpected(std::string(e.what()));
  }
  return c;
}

}  // namespace vrenna::dataset
