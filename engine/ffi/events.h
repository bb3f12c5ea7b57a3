#pragma once
// Every report of a training call leaves the engine as one 224-byte event record handed to the
// caller's callback on the calling thread. The record and its texts live on this side only
// until the callback returns.

#include <cstdint>
#include <string_view>

#include "engine/include/orvale_vrenna.h"

namespace vrenna::ffi {

// A callback with its user data; a null callback drops every event.
struct EventSink {
  orvale_vrenna_event_callback callback = nullptr;
  void* user_data = nullptr;

  // Hands `event` to the callback (if any).
  void deliver(const orvale_vrenna_event& event) const;
};

// A record with every field zero (the two padding gaps are left as they are).
orvale_vrenna_event zero_event(std::uint32_t kind);

// Text events: the text goes out NUL-terminated as `detail`; a text that itself holds a NUL byte
// would be cut short silently, so it goes out as "Vrenna event" instead.
void emit_message_event(const EventSink& sink, std::uint32_t kind, std::string_view text);
void emit_count_event(const EventSink& sink, std::uint32_t kind, std::uint32_t step, std::uint32_t total_steps,
                      std::string_view text);
void emit_timing_event(const EventSink& sink, std::uint32_t step, std::uint32_t total_steps, std::string_view text,
                       std::uint64_t milliseconds);

// Delivers `event` with `detail` set to `text` (NUL rule above).
void emit_with_detail(const EventSink& sink, orvale_vrenna_event event, std::string_view text);

}  // namespace vrenna::ffi
