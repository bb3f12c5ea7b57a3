/*
 * Turns a duty percentage into waits between training steps and resolves the caller's preview
 * request to a view index. The delay works on running totals of busy and wall time, so a wait cut
 * at the 2 s cap is made up after later steps.
 */
#include "engine/ffi/pacing.h"

#include <algorithm>

#include "engine/ffi/training_control.h"
#include "engine/splat-files/io.h"

namespace vrenna::ffi {

std::optional<double> pacing_duty(std::optional<std::uint32_t> percent) {
  if (!percent || *percent < 1 || *percent > 99) return std::nullopt;
  return static_cast<double>(*percent) / 100.0;
}

std::optional<std::chrono::nanoseconds> pacing_delay(std::chrono::nanoseconds busy, std::chrono::nanoseconds elapsed,
                                                     double duty) {
  if (busy.count() == 0 || !(duty > 0.0)) return std::nullopt;
  // With 3 s busy, a duty of 0.5 and 5 s elapsed, 3 / 0.5 - 5 leaves a wait of 1 s.
  const double target = std::chrono::duration<double>(busy).count() / duty -
                        std::chrono::duration<double>(elapsed).count();
  if (target <= 0.005) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::min(target, 2.0)));
}

std::string normalize_view_name(std::string_view bytes) {
  std::string name = splat_files::utf8_lossy(bytes);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

std::size_t select_preview_view(std::span<const std::string> view_names, std::size_t default_index,
                                orvale_vrenna_training_control* control) {
  auto requested = preview_image_name(control);
  if (!requested) return default_index;
  std::replace(requested->begin(), requested->end(), '\\', '/');
  // The first match wins, so when two folders hold a photo of the same file name, the bare name
  // picks the earlier view.
  for (std::size_t i = 0; i < view_names.size(); ++i) {
    const std::string_view name = view_names[i];
    const auto slash = name.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? name : name.substr(slash + 1);
    if (name == *requested || file == *requested) return i;
  }
  return default_index;
}

}  // namespace vrenna::ffi
