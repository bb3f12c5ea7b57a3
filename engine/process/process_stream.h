#pragma once
// The process entry: the stream a run of the engine pulls. It mounts the data source, reads the
// dataset's settings file "args.txt", and then either trains (the source holds anything besides
// PLY files) or loads the PLY files in natural order into the shared splat slot for viewing.
//
// The stream is pull-based: its body runs only inside the consumer's `next()`, suspending at
// every message, so the process never runs ahead of its consumer. A failure that ends the
// process is thrown from `next()` as a ProcessError (its last item); dropping the stream cancels
// the process and releases the slot's writer.

#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "engine/async/generator.h"
#include "engine/dataset/vfs.h"
#include "engine/process/config.h"
#include "engine/process/messages.h"
#include "engine/process/slot.h"
#include "engine/render/gaussian_splats.h"

namespace vrenna::process {

using Slot = BasicSlot<render::Splats>;
using SlotSender = BasicSlotSender<render::Splats>;
using ProcessStream = async::Generator<ProcessMessage>;

// Called at most once with the candidate configuration (the settings file's, else the
// defaults); none means that no training is to run.
using ConfigFn = std::function<std::optional<TrainStreamConfig>(TrainStreamConfig candidate)>;

// The training road: takes the mounted dataset, the slot's writer and the run's configuration.
using TrainStreamFn =
    std::function<ProcessStream(std::shared_ptr<const dataset::VrennaVfs>, SlotSender, TrainStreamConfig)>;

ProcessStream process_stream(dataset::DataSource source, ConfigFn config_fn, SlotSender slot_sender,
                             TrainStreamFn train = {});

// Starts a process for the C interface: a new empty slot, a configuration function that returns
// `config` whatever the settings file holds, and the stream with the slot's reader.
// Nothing runs until the stream is first pulled.
std::pair<ProcessStream, Slot> start_process_stream(dataset::DataSource source, TrainStreamConfig config,
                                                    TrainStreamFn train = {});

namespace args_file {
// The settings of a top-level "args.txt", or none. Never fails: open and read failures are
// logged as warnings, an empty file and a parse error give none.
std::optional<TrainStreamConfig> read_settings_file(const dataset::VrennaVfs& vfs);
}  // namespace args_file

}  // namespace vrenna::process
