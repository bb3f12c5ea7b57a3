/*
 * Declares the command-line options of a training run and turns parsed words into typed settings.
 * Options are not bound to variables: define_args registers names, defaults and checks, and
 * from_matches later looks the values up again by name, so both must agree on names and ranges.
 * TrainStreamConfig joins the option groups in one parser, and parse_from_args drives the sequence
 * from building the parser to the finished config. Errors travel back as text in std::expected,
 * and the first one ends the reading.
 */
#include "engine/process/config.h"

#include "engine/process/env_overrides.h"

#include <CLI/CLI.hpp>

#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>
#include <string_view>

namespace vrenna::process {
namespace {

constexpr const char* kProcessHeading = "Process options";
constexpr const char* kModelHeading = "Model Options";

// Decimal digits with at most one leading '+', fitting T and inside [lo, hi].
template <class T>
std::optional<T> parse_unsigned(std::string_view text, T lo, T hi) {
  // The range is checked on the 64-bit value before narrowing, so 4294967296 is refused for a
  // 32-bit option instead of wrapping to 0.
  const auto value = parse_strict_u64(text);
  if (!value || *value < lo || *value > hi) return std::nullopt;
  return static_cast<T>(*value);
}

template <class T>
CLI::Validator unsigned_check(T lo, T hi) {
  // CLI11 takes an empty string from a validator as acceptance and any other text as the error
  // message.
  return CLI::Validator(
      [lo, hi](std::string& s) -> std::string {
        if (parse_unsigned<T>(s, lo, hi)) return {};
        return "value " + s + " not in range [" + std::to_string(lo) + " - " + std::to_string(hi) + "]";
      },
      "");
}

CLI::Option* value_option(CLI::App& app, const char* field, const char* name, const char* value_name,
                          const char* help, const char* default_text, const char* heading) {
  CLI::Option* o = app.add_option(std::string("--") + name)->description(help);
  // The default is kept only as text. It appears in the help and is what option_text returns when
  // the option was not given.
  o->type_name(value_name)->group(heading)->default_str(default_text);
  // A repeated option is no error and the last one wins: "--seed 1 --seed 2" yields 2.
  o->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  (void)field;
  return o;
}

// The option's text: the given value, else its default; nullopt when it has neither.
std::optional<std::string> option_text(const CLI::App& app, const char* name) {
  // The lookup gives null instead of throwing when the option was never defined on this app, and
  // callers then treat the value as missing.
  const CLI::Option* o = app.get_option_no_throw(std::string("--") + name);
  if (o == nullptr) return std::nullopt;
  if (o->count() > 0) return o->results().back();
  // An empty default text counts as no default, which is how an optional setting shows that it was
  // not given.
  if (o->get_default_str().empty()) return std::nullopt;
  return o->get_default_str();
}

std::string missing(const char* field) {
  return std::string("the following required argument was not provided: ") + field;
}

// Parses the text again although the option has a validator, because a default set through
// default_str does not pass through it. field names the setting in the message about a missing
// value, while name is the spelling on the command line.
template <class T>
std::expected<T, std::string> read_unsigned(const CLI::App& app, const char* field, const char* name, T lo, T hi) {
  auto text = option_text(app, name);
  if (!text) return std::unexpected(missing(field));
  auto value = parse_unsigned<T>(*text, lo, hi);
  if (!value) return std::unexpected("invalid value '" + *text + "' for '--" + name + "'");
  return *value;
}

constexpr auto kU32Max = std::numeric_limits<std::uint32_t>::max();
constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();

}  // namespace

CLI::App& ProcessConfig::define_args(CLI::App& app) {
  value_option(app, "seed", "seed", "SEED", "Random seed", "42", kProcessHeading)
      ->check(unsigned_check<std::uint64_t>(0, kU64Max));
  value_option(app, "start_iter", "start-iter", "START_ITER", "Iteration to resume from", "0", kProcessHeading)
      ->check(unsigned_check<std::uint32_t>(0, kU32Max));
  // An interval of 0 steps is refused here, unlike start-iter and profile-every, where 0 is a
  // meaningful value.
  value_option(app, "eval_every", "eval-every", "EVAL_EVERY", "Eval every this many steps", "1000", kProcessHeading)
      ->check(unsigned_check<std::uint32_t>(1, kU32Max));
  // The flag stands alone: its default flag value is a control character no argument word holds,
  // so with overrides disabled "--eval-save-to-disk=<anything>" is refused.
  app.add_flag("--eval-save-to-disk{\x1f}")
      ->description("Save the rendered eval images to disk. Uses export-path for the file location")
      ->group(kProcessHeading)
      ->disable_flag_override();
  value_option(app, "export_every", "export-every", "EXPORT_EVERY", "Export every this many steps", "5000",
               kProcessHeading)
      ->check(unsigned_check<std::uint32_t>(1, kU32Max));
  // The {dataset} placeholder is stored as written; from_matches copies the text without expanding
  // it.
  value_option(app, "export_path", "export-path", "EXPORT_PATH",
               "Location to put exported files. Supports {dataset} interpolation for the dataset folder name. Path "
               "is relative to the dataset's parent directory (or CWD if unavailable). Use \"./{dataset}/\" to "
               "export inside the dataset folder",
               "./{dataset}_exports/", kProcessHeading);
  value_option(app, "export_name", "export-name", "EXPORT_NAME", "Filename of exported ply file", "export_{iter}.ply",
               kProcessHeading);
  value_option(app, "profile_every", "profile-every", "PROFILE_EVERY",
               "Emit per-phase timing diagnostics every this many training steps. 0 disables", "0", kProcessHeading)
      ->check(unsigned_check<std::uint32_t>(0, kU32Max));
  return app;
}

// Expects an app that went through define_args and has already parsed its words; on an app that
// lacks an option, the result is the error for a missing argument.
std::expected<ProcessConfig, std::string> ProcessConfig::from_matches(const CLI::App& app) {
  ProcessConfig c;
  auto seed = read_unsigned<std::uint64_t>(app, "seed", "seed", 0, kU64Max);
  if (!seed) return std::unexpected(seed.error());
  c.seed = *seed;
  auto start = read_unsigned<std::uint32_t>(app, "start_iter", "start-iter", 0, kU32Max);
  if (!start) return std::unexpected(start.error());
  c.start_iter = *start;
  auto eval = read_unsigned<std::uint32_t>(app, "eval_every", "eval-every", 1, kU32Max);
  if (!eval) return std::unexpected(eval.error());
  c.eval_every = *eval;
  // A flag has no value to read, so only its number of occurrences matters. Null means that the
  // flag was never defined, which is different from not being given.
  const CLI::Option* flag = app.get_option_no_throw("--eval-save-to-disk");
  if (flag == nullptr) return std::unexpected(missing("eval_save_to_disk"));
  c.eval_save_to_disk = flag->count() > 0;
  auto export_every = read_unsigned<std::uint32_t>(app, "export_every", "export-every", 1, kU32Max);
  if (!export_every) return std::unexpected(export_every.error());
  c.export_every = *export_every;
  auto path = option_text(app, "export-path");
  if (!path) return std::unexpected(missing("export_path"));
  c.export_path = *path;
  auto name = option_text(app, "export-name");
  if (!name) return std::unexpected(missing("export_name"));
  c.export_name = *name;
  auto profile = read_unsigned<std::uint32_t>(app, "profile_every", "profile-every", 0, kU32Max);
  if (!profile) return std::unexpected(profile.error());
  c.profile_every = *profile;
  return c;
}

CLI::App& ModelConfig::define_args(CLI::App& app) {
  // The bounds 0 and 4 appear again in from_matches and have to change together with these.
  value_option(app, "sh_degree", "sh-degree", "SH_DEGREE", "SH degree of splats", "3", kModelHeading)
      ->check(unsigned_check<std::uint32_t>(0, 4));
  return app;
}

std::expected<ModelConfig, std::string> ModelConfig::from_matches(const CLI::App& app) {
  auto degree = read_unsigned<std::uint32_t>(app, "sh_degree", "sh-degree", 0, 4);
  if (!degree) return std::unexpected(degree.error());
  return ModelConfig{.sh_degree = *degree};
}

namespace {
constexpr const char* kVisualLogHeading = "Visual log options";
}

CLI::App& VisualLogConfig::define_args(CLI::App& app) {
  app.add_flag("--vislog-enabled{\x1f}")
      ->description("Enable the visual log for this run: a viewer is started and training progress is sent to it")
      ->group(kVisualLogHeading)
      ->disable_flag_override();
  value_option(app, "vislog_log_train_stats_every", "vislog-log-train-stats-every", "VISLOG_LOG_TRAIN_STATS_EVERY",
               "How often to log basic training statistics", "50", kVisualLogHeading)
      ->check(unsigned_check<std::uint32_t>(1, kU32Max));
  // Registered by hand rather than through value_option because it has no default: leaving it out
  // means that no interval was chosen.
  app.add_option("--vislog-log-splats-every")
      ->description("How often to log the full splat point cloud to the viewer. This is heavy")
      ->type_name("VISLOG_LOG_SPLATS_EVERY")
      ->group(kVisualLogHeading)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
      ->check(unsigned_check<std::uint32_t>(1, kU32Max));
  value_option(app, "vislog_log_distribution_every", "vislog-log-distribution-every", "VISLOG_LOG_DISTRIBUTION_EVERY",
               "How often to log the splat scale/opacity/anisotropy distribution stats", "1000", kVisualLogHeading)
      ->check(unsigned_check<std::uint32_t>(1, kU32Max));
  value_option(app, "vislog_max_img_size", "vislog-max-img-size", "VISLOG_MAX_IMG_SIZE",
               "Maximum size of the dataset images logged to the viewer (0: full size)", "512", kVisualLogHeading)
      ->check(unsigned_check<std::uint32_t>(0, kU32Max));
  value_option(app, "vislog_viewer", "vislog-viewer", "VISLOG_VIEWER",
               "Viewer program started when the visual log is enabled", "vrenna-viewer", kVisualLogHeading);
  return app;
}

std::expected<VisualLogConfig, std::string> VisualLogConfig::from_matches(const CLI::App& app) {
  VisualLogConfig c;
  const CLI::Option* flag = app.get_option_no_throw("--vislog-enabled");
  if (flag == nullptr) return std::unexpected(missing("vislog_enabled"));
  c.enabled = flag->count() > 0;
  auto stats = read_unsigned<std::uint32_t>(app, "vislog_log_train_stats_every", "vislog-log-train-stats-every", 1,
                                            kU32Max);
  if (!stats) return std::unexpected(stats.error());
  c.log_train_stats_every = *stats;
  // Absence is allowed here, so read_unsigned, which reports a missing value as an error, does not
  // fit. Without the option, log_splats_every keeps its initial value; with it, the text must
  // still parse to at least 1.
  if (auto text = option_text(app, "vislog-log-splats-every")) {
    auto value = parse_unsigned<std::uint32_t>(*text, 1, kU32Max);
    if (!value) return std::unexpected("invalid value '" + *text + "' for '--vislog-log-splats-every'");
    c.log_splats_every = *value;
  }
  auto distribution = read_unsigned<std::uint32_t>(app, "vislog_log_distribution_every",
                                                   "vislog-log-distribution-every", 1, kU32Max);
  if (!distribution) return std::unexpected(distribution.error());
  c.log_distribution_every = *distribution;
  auto size = read_unsigned<std::uint32_t>(app, "vislog_max_img_size", "vislog-max-img-size", 0, kU32Max);
  if (!size) return std::unexpected(size.error());
  c.max_img_size = *size;
  auto viewer = option_text(app, "vislog-viewer");
  if (!viewer) return std::unexpected(missing("vislog_viewer"));
  c.viewer = *viewer;
  return c;
}

// Each call builds a fresh parser, so no results from an earlier parse can leak into the next one.
std::unique_ptr<CLI::App> TrainStreamConfig::command() {
  auto app = std::make_unique<CLI::App>("", "vrenna-process");
  define_args(*app);
  return app;
}

// All groups share one app, so their option names must not clash; CLI11 throws when the same name
// is added twice.
CLI::App& TrainStreamConfig::define_args(CLI::App& app) {
  train::TrainConfig::define_args(app);
  ModelConfig::define_args(app);
  dataset::LoadDatasetConfig::define_args(app);
  ProcessConfig::define_args(app);
  VisualLogConfig::define_args(app);
  return app;
}

// Reads the groups in the order in which they were defined. With mistakes in several groups, only
// the first group's message is returned, and no partly filled config gets out.
std::expected<TrainStreamConfig, std::string> TrainStreamConfig::from_matches(const CLI::App& app) {
  TrainStreamConfig c;
  auto training = train::TrainConfig::from_matches(app);
  if (!training) return std::unexpected(training.error());
  c.training = *std::move(training);
  auto model = ModelConfig::from_matches(app);
  if (!model) return std::unexpected(model.error());
  c.model = *model;
  auto data = dataset::LoadDatasetConfig::from_matches(app);
  if (!data) return std::unexpected(data.error());
  c.dataset = *std::move(data);
  auto process = ProcessConfig::from_matches(app);
  if (!process) return std::unexpected(process.error());
  c.process = *std::move(process);
  auto visual = VisualLogConfig::from_matches(app);
  if (!visual) return std::unexpected(visual.error());
  c.visual_log = *std::move(visual);
  return c;
}

// The first word stands for the program name, as in argv, and is not read as an option: {"x",
// "--seed", "7"} sets the seed, while {"--seed", "7"} would lose its first word.
std::expected<TrainStreamConfig, std::string> TrainStreamConfig::parse_from_args(const std::vector<std::string>& words) {
  auto app = command();
  std::vector<const char*> argv;
  argv.reserve(words.size() + 1);
  // argv only borrows the characters, so words must stay unchanged until parse has returned.
  for (const auto& w : words) argv.push_back(w.c_str());
  // The parser still needs a program name in first place, so an empty list behaves like {""} and
  // yields the defaults.
  if (argv.empty()) argv.push_back("");
  try {
    app->parse(static_cast<int>(argv.size()), argv.data());
  } catch (const CLI::ParseError& e) {
    // Mistakes the parser finds itself, such as unknown options or values refused by a validator,
    // end here; from_matches reports what is left.
    return std::unexpected(std::string(e.what()));
  }
  auto config = from_matches(*app);
  if (!config) {
    // With the usage line of a fresh option set, as the parser formats its own errors.
    return std::unexpected(config.error() + "\n\nUsage: " + command()->get_display_name() + " [OPTIONS]");
  }
  return config;
}

TrainStreamConfig TrainStreamConfig::default_config() {
  // Parses an empty command line, so the default config comes from the same default texts as a
  // real run and cannot drift away from what the help shows.
  auto config = parse_from_args({""});
  // No user input is involved at this point, so a failure can only come from the option
  // definitions; it is thrown as a logic error rather than returned.
  if (!config) throw std::logic_error("the built-in defaults do not parse: " + config.error());
  return *std::move(config);
}

}  // namespace vrenna::process
