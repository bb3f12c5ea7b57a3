#pragma once
// One blocking training call: the options record and the environment turned into the run's
// configuration, and the run driver that pulls the training stream on the caller's thread,
// turning every message into events, honouring pause and cancel, pacing and making previews.

#include <cstdint>
#include <string>

#include "engine/dataset/vfs.h"
#include "engine/ffi/events.h"
#include "engine/include/orvale_vrenna.h"
#include "engine/process/config.h"
#include "engine/process/process_stream.h"

namespace vrenna::ffi {

// What the options record and the ORVALE_VRENNA_* variables make of a run. Reads the
// environment snapshot installed on this thread.
struct RunSettings {
  process::TrainStreamConfig config;
  bool max_splats_explicit = false;
  bool sh_degree_explicit = false;
  std::uint32_t total_steps = 0;
  std::uint64_t preview_max_points = 12000;
  std::uint32_t preview_every = 10;
};
RunSettings run_settings(const orvale_vrenna_options& options);

struct RunInputs {
  const process::TrainStreamConfig* config = nullptr;
  dataset::DataSource source;
  bool max_splats_explicit = false;
  bool sh_degree_explicit = false;
  EventSink sink;
  orvale_vrenna_training_control* control = nullptr;
  std::uint32_t total_steps = 0;
  std::uint64_t preview_max_points = 12000;
  std::uint32_t preview_every = 10;
  // The training road of the stream; empty takes the engine's own.
  process::TrainStreamFn train;
};

// Runs the whole training; true when it stopped early (cancelled, failed, preflight refused),
// false when the stream ended by itself. A fault (no compute device, an exception) propagates.
bool run_training(const RunInputs& inputs);

// The body of orvale_vrenna_train_blocking with an injectable training road: 0 finished,
// 1 failed, 2 cancelled. Never throws.
std::int32_t train_blocking(const char* dataset_path, const orvale_vrenna_options* options,
                            orvale_vrenna_event_callback callback, void* user_data,
                            const process::TrainStreamFn& train = {}) noexcept;

// The default preview view of n views: the middle one, the lower of two middles.
constexpr std::size_t default_preview_view(std::size_t n) { return n == 0 ? 0 : (n - 1) / 2; }

}  // namespace vrenna::ffi
