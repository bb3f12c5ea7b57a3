#pragma once
// The events of the training stream's messages: every process message becomes at most one
// event record for the caller.

#include <cstdint>
#include <string>

#include "engine/ffi/events.h"
#include "engine/process/messages.h"

namespace vrenna::ffi {

void translate_process_message(const EventSink& sink, std::uint32_t total_steps, process::ProcessMessage message);

// Whole milliseconds of a duration, fractions dropped, saturating; negative durations give 0.
std::uint64_t whole_milliseconds(std::chrono::nanoseconds duration);

// The photometric statistics as compact JSON with keys in ascending byte order; non-finite
// values are null.
std::string photometric_stats_json(const process::PhotometricStats& stats);

}  // namespace vrenna::ffi
