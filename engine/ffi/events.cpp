/*
 * Builds event records and hands them to the caller's callback. The emit functions start from a
 * zeroed record, fill in the fields they were given and pass it to one function that attaches the
 * text and delivers it. A field that no step sets therefore reaches the callback as zero.
 */
#include "engine/ffi/events.h"

#include <cstring>
#include <string>

namespace vrenna::ffi {

void EventSink::deliver(const orvale_vrenna_event& event) const {
  if (callback != nullptr) callback(&event, user_data);
}

orvale_vrenna_event zero_event(std::uint32_t kind) {
  orvale_vrenna_event event;
  // Field by field rather than memset: the padding gaps are documented as never written.
  event.kind = kind;
  event.step = 0;
  event.total_steps = 0;
  event.train_view_count = 0;
  event.eval_view_count = 0;
  event.splat_count = 0;
  event.elapsed_ms = 0;
  event.detail = nullptr;
  event.preview_point_count = 0;
  event.preview_points = nullptr;
  event.preview_width = 0;
  event.preview_height = 0;
  event.preview_rgba_len = 0;
  event.preview_rgba = nullptr;
  event.psnr = 0.0f;
  event.ssim = 0.0f;
  // total_splats .. total_splats_after: 34 consecutive u32 fields.
  static_assert(offsetof(orvale_vrenna_event, total_splats_after) - offsetof(orvale_vrenna_event, total_splats) ==
                33 * sizeof(std::uint32_t));
  // One memset clears 34 neighbouring fields, 136 bytes. The assert above ties it to the layout:
  // the last field must start 132 bytes after the first, so a u32 added between them stops the
  // build.
  std::memset(&event.total_splats, 0, 34 * sizeof(std::uint32_t));
  return event;
}

void emit_with_detail(const EventSink& sink, orvale_vrenna_event event, std::string_view text) {
  // A string_view need not end in NUL, hence the copy. It must stay alive until deliver returns,
  // because detail only points into it.
  const std::string owned = text.find('\0') == std::string_view::npos ? std::string(text) : std::string("Vrenna event");
  event.detail = owned.c_str();
  sink.deliver(event);
}

void emit_message_event(const EventSink& sink, std::uint32_t kind, std::string_view text) {
  emit_with_detail(sink, zero_event(kind), text);
}

void emit_count_event(const EventSink& sink, std::uint32_t kind, std::uint32_t step, std::uint32_t total_steps,
                      std::string_view text) {
  orvale_vrenna_event event = zero_event(kind);
  event.step = step;
  event.total_steps = total_steps;
  emit_with_detail(sink, event, text);
}

void emit_timing_event(const EventSink& sink, std::uint32_t step, std::uint32_t total_steps, std::string_view text,
                       std::uint64_t milliseconds) {
  orvale_vrenna_event event = zero_event(ORVALE_VRENNA_EVENT_PHASE_TIMING);
  event.step = step;
  event.total_steps = total_steps;
  event.elapsed_ms = milliseconds;
  emit_with_detail(sink, event, text);
}

}  // namespace vrenna::ffi
