#pragma once
// Between training steps: the duty-cycle pacing that caps the engine's share of compute time,
// and the choice of the view that the image preview shows.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "engine/include/orvale_vrenna.h"

namespace vrenna::ffi {

// Duty from ORVALE_VRENNA_PACE_DUTY_PERCENT: 1..99 percent, anything else switches pacing off.
std::optional<double> pacing_duty(std::optional<std::uint32_t> percent);

// How long to wait after a step so that the wall time since pacing began stays at least
// busy / duty; nothing below 5 ms, never more than 2 s at once.
std::optional<std::chrono::nanoseconds> pacing_delay(std::chrono::nanoseconds busy, std::chrono::nanoseconds elapsed,
                                                     double duty);

// A view's image path as the preview names it: lenient UTF-8, backslashes turned into slashes.
std::string normalize_view_name(std::string_view bytes);

// The index of the view the control's preview name asks for (exact name, or the part after
// the last slash), else `default_index`.
std::size_t select_preview_view(std::span<const std::string> view_names, std::size_t default_index,
                                orvale_vrenna_training_control* control);

}  // namespace vrenna::ffi
