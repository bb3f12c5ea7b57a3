#pragma once
// The training-control record shared between the caller's threads and a running training:
// pause and cancel flags (single-byte atomics) and the name of the view the image preview shows.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "engine/include/orvale_vrenna.h"

struct orvale_vrenna_training_control {
  std::atomic<std::uint8_t> paused{0};
  std::atomic<std::uint8_t> cancelled{0};

  // The preview-name lock is created on first use by whichever side comes first.
  struct PreviewNameLock {
    std::mutex mutex;
    bool broken = false;  // a fault happened while it was held: later updates are ignored
  };
  std::atomic<PreviewNameLock*> preview_name_lock{nullptr};
  std::optional<std::string> preview_image_name;  // guarded by the lock

  PreviewNameLock& lock();
};

namespace vrenna::ffi {

// The stored preview name, or nullopt when none is set or the lock is broken.
std::optional<std::string> preview_image_name(orvale_vrenna_training_control* control);

}  // namespace vrenna::ffi
