/*
 * Turns a data source into a lazy sequence of messages. One coroutine mounts the source, collects
 * its paths, counts the PLY files to choose between training and viewing, and then either forwards
 * another stream's messages or imports splats itself. The slot's writer travels with that choice:
 * the viewing loop publishes through it, while the training road hands it on to the inner stream.
 * Errors from mounting, opening or importing are turned into ProcessError, whereas trouble with
 * the settings file only costs the settings.
 */
#include "engine/process/process_stream.h"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "engine/core/environment.h"
#include "engine/dataset/log.h"
#include "engine/process/args_file.h"
#include "engine/splat-files/io.h"
#include "engine/splat-files/ply_import.h"
#include "engine/splat-files/splats_convert.h"

namespace vrenna::process {
namespace {

constexpr const char* kTarget = "vrenna_process";
constexpr const char* kArgsTarget = "vrenna_process::args_file";

// Settings files are a few lines; anything this large is not one.
constexpr std::size_t kMaxSettingsBytes = 1 << 20;

// Lowercases ASCII letters only, so the result does not depend on the locale: "scene.PLY" gives
// "ply". A name without an extension gives an empty string, and so does a file named just ".ply",
// because std::filesystem takes a leading dot as part of the stem.
std::string lowercase_extension(const std::filesystem::path& path) {
  std::string ext = path.extension().string();
  if (!ext.empty() && ext.front() == '.') ext.erase(0, 1);
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return ext;
}

// Without a train stream the training road cannot run; say so rather than end quietly.
ProcessStream missing_train_stream(std::shared_ptr<const dataset::VrennaVfs>, SlotSender, TrainStreamConfig) {
  throw ProcessError("Training is not available in this engine build");
  // Never reached, but its presence makes this function a coroutine. The throw above therefore
  // happens when the stream is pulled, not when the stream is created.
  co_return;
}

}  // namespace

namespace args_file {

std::optional<TrainStreamConfig> read_settings_file(const dataset::VrennaVfs& vfs) {
  // Looking through the entries first lets a dataset without settings return none quietly; the
  // warnings below are kept for a file that is listed but cannot be used.
  bool present = false;
  for (const auto& entry : vfs.entries())
    if (entry.path.filename() == "args.txt") present = true;
  if (!present) return std::nullopt;

  auto reader = vfs.open_reader("args.txt");
  if (!reader) {
    dataset::log_warn(kArgsTarget, fmt::format("Failed to open args: {}", reader.error().message));
    return std::nullopt;
  }
  auto bytes = splat_files::read_to_end(**reader, kMaxSettingsBytes);
  if (!bytes) {
    dataset::log_warn(kArgsTarget, fmt::format("Failed to read args: {}", bytes.error().message));
    return std::nullopt;
  }
  const std::string text(bytes->begin(), bytes->end());
  if (!core::is_valid_utf8(text)) {
    dataset::log_warn(kArgsTarget, "Failed to read args: stream did not contain valid UTF-8");
    return std::nullopt;
  }
  std::vector<std::string> words = split_args_words(text);
  if (words.empty()) return std::nullopt;
  dataset::log_info(kArgsTarget, "Loaded settings from args");
  // The parser gets a command line, so a program name goes in front of the file's words. It must
  // be added after the empty check, which could otherwise never be true.
  words.insert(words.begin(), "vrenna");
  auto parsed = TrainStreamConfig::parse_from_args(words);
  if (!parsed) return std::nullopt;  // the defaults serve instead
  return *std::move(parsed);
}

}  // namespace args_file

// The arguments are taken by value because the body first runs inside next(), when the caller's
// own objects may already be gone.
ProcessStream process_stream(dataset::DataSource source, ConfigFn config_fn, SlotSender slot_sender,
                             TrainStreamFn train) {
  // Coroutine parameters live as long as the suspended frame; a local is released when the body
  // ends, so the slot closes as soon as the stream is finished.
  SlotSender sender = std::move(slot_sender);
  dataset::log_info(kTarget, fmt::format("Starting process with source {}", source.to_string()));
  // Sent before mounting, so the consumer sees the start even when the source cannot be mounted;
  // that failure then surfaces on the following pull.
  ProcessMessage first = ProcessStarted{};
  co_yield std::move(first);

  auto mounted = source.mount();
  if (!mounted) throw ProcessError(mounted.error().message());
  std::shared_ptr<const dataset::VrennaVfs> vfs = *std::move(mounted);
  // With no files both counts below would be 0, which would select viewing and finish with zero
  // frames instead of an error.
  if (vfs->file_count() == 0) throw ProcessError("No files found.");

  const std::size_t file_count = vfs->file_count();
  std::vector<std::filesystem::path> file_list;
  file_list.reserve(file_count);
  std::size_t ply_count = 0;
  for (const auto& entry : vfs->entries()) {
    file_list.push_back(entry.path);
    if (lowercase_extension(entry.path) == "ply") ++ply_count;
  }
  dataset::log_info(kTarget, fmt::format("Mounted VFS with {} files. (plys: {})", file_count, ply_count));
  // One file of another kind is enough to select training: three PLY files beside an args.txt give
  // 4 != 3, so the run trains. Three PLY files alone give 3 == 3 and are viewed.
  const bool training = file_count != ply_count;
  const auto base_path = vfs->base_path();
  std::string name = source_display_name(base_path, file_list, training);
  // Read on both roads, though only training uses the result.
  std::optional<TrainStreamConfig> settings = args_file::read_settings_file(*vfs);

  {
    // g++ 12 may destroy aggregate temporaries of a co_yield expression twice; yield named values.
    ProcessMessage started = LoadingStarted{.source = std::move(source), .name = std::move(name),
                                            .base_path = base_path, .training = training};
    co_yield std::move(started);
  }

  if (training) {
    TrainStreamConfig candidate = settings ? *std::move(settings) : TrainStreamConfig::default_config();
    settings.reset();
    // Only the training road asks for a configuration. A refusal is no error: the stream ends
    // without a further message, and the slot closes as the local writer is released.
    std::optional<TrainStreamConfig> config = config_fn(std::move(candidate));
    if (!config) {
      dataset::log_info(kTarget, "config_fn returned None — aborting before training");
      co_return;
    }
    if (!train) train = missing_train_stream;
    // The writer moves into the inner stream, which from here decides when the slot closes; the
    // emptied local has nothing left to close. Exceptions from inner.next() pass through this body
    // to the consumer.
    ProcessStream inner = train(vfs, std::move(sender), *std::move(config));
    while (auto message = inner.next()) co_yield std::move(*message);
    co_return;
  }

  // Viewing road: the PLY files in natural order, each partial and complete set into its frame.
  const auto device = gpu::Device::shared();
  // Frame numbers are positions in this sorted list, so sorting must come before the count and the
  // loop.
  sort_paths_naturally(file_list);
  const auto total_frames = static_cast<std::uint32_t>(file_list.size());
  for (std::uint32_t frame = 0; frame < total_frames; ++frame) {
    dataset::log_info(kTarget, "Loading single ply file");
    auto reader = vfs->open_reader(file_list[frame]);
    if (!reader) throw ProcessError(reader.error().message);
    auto import = splat_files::import_splat_ply(*std::move(reader), std::nullopt, true);
    while (auto update = import.next()) {
      // Two layers are unwrapped here: an empty optional ends the loop, while a filled one may
      // still hold an import error, which ends the whole process.
      if (!*update) throw ProcessError(update->error().message);
      splat_files::SplatImportUpdate record = *std::move(*update);
      const auto render_mode = record.render_mode.value_or(splat_files::SplatRenderMode::Default);
      auto splats = splat_files::splats_from_splat_data(std::move(record.data), render_mode, device);
      if (!splats) throw ProcessError(splats.error());
      // Both numbers are read before the splats move into the slot, since the message below still
      // needs them.
      const std::uint32_t splat_count = splats->num_splats();
      const std::uint32_t sh_degree = splats->sh_degree();
      // Every update of frame 0 empties the slot and stores element 0 anew. For a later frame the
      // first update appends its element and further updates replace it, so readers see a file
      // fill in progressively.
      if (frame == 0) sender.clear();
      sender.set(frame, *std::move(splats));
      ProcessMessage updated = SplatsUpdated{.up_axis = record.up_axis, .frame = frame, .total_frames = total_frames,
                                             .splat_count = splat_count, .sh_degree = sh_degree};
      co_yield std::move(updated);
    }
  }
  ProcessMessage done = LoadingDone{};
  co_yield std::move(done);
}

std::pair<ProcessStream, Slot> start_process_stream(dataset::DataSource source, TrainStreamConfig config,
                                                    TrainStreamFn train) {
  auto [sender, slot] = make_slot<render::Splats>();
  // The run's own configuration wins over whatever the dataset's settings file holds.
  ConfigFn config_fn = [config = std::move(config)](TrainStreamConfig) -> std::optional<TrainStreamConfig> {
    // Returns a copy, as the captured value is const inside the lambda; the candidate passed in is
    // ignored.
    return config;
  };
  // The writer waits in the stream's frame until the first pull, so dropping an unpulled stream
  // also closes the slot.
  return {process_stream(std::move(source), std::move(config_fn), std::move(sender), std::move(train)),
          std::move(slot)};
}

}  // namespace vrenna::process
