// The exported functions of the training-control record and the version queries. Faults here
// end the process (the functions are noexcept): nothing may unwind into a C caller.
#include "engine/ffi/training_control.h"

#include "engine/core/environment.h"
#include "engine/splat-files/io.h"

orvale_vrenna_training_control::PreviewNameLock& orvale_vrenna_training_control::lock() {
  PreviewNameLock* existing = preview_name_lock.load(std::memory_order_acquire);
  if (existing) return *existing;
  auto* created = new PreviewNameLock;
  if (preview_name_lock.compare_exchange_strong(existing, created, std::memory_order_acq_rel)) return *created;
  delete created;  // the other side won the race
  return *existing;
}

namespace vrenna::ffi {

std::optional<std::string> preview_image_name(orvale_vrenna_training_control* control) {
  if (!control) return std::nullopt;
  auto& lock = control->lock();
  std::lock_guard guard(lock.mutex);
  if (lock.broken) return std::nullopt;
  return control->preview_image_name;
}

}  // namespace vrenna::ffi

extern "C" {

const char* orvale_vrenna_engine_version(void) noexcept { return "orvale-tamrik-vrenna 0.2.1 ABI8"; }

size_t orvale_vrenna_event_size(void) noexcept { return sizeof(orvale_vrenna_event); }

orvale_vrenna_training_control* orvale_vrenna_training_control_create(void) noexcept {
  return new orvale_vrenna_training_control;
}

void orvale_vrenna_training_control_destroy(orvale_vrenna_training_control* control) noexcept {
  if (!control) return;
  if (auto* lock = control->preview_name_lock.load(std::memory_order_acquire)) {
    if (lock->mutex.try_lock()) {
      lock->mutex.unlock();
      delete lock;
    }  // a lock still held is left allocated rather than destroyed under its holder
  }
  delete control;
}

void orvale_vrenna_training_control_set_paused(orvale_vrenna_training_control* control, bool paused) noexcept {
  if (control) control->paused.store(paused ? 1 : 0, std::memory_order_release);
}

void orvale_vrenna_training_control_cancel(orvale_vrenna_training_control* control) noexcept {
  if (!control) return;
  control->cancelled.store(1, std::memory_order_release);
  control->paused.store(0, std::memory_order_release);  // a paused run wakes and sees the cancel
}

bool orvale_vrenna_training_control_is_paused(const orvale_vrenna_training_control* control) noexcept {
  return control && control->paused.load(std::memory_order_acquire) != 0;
}

bool orvale_vrenna_training_control_is_cancelled(const orvale_vrenna_training_control* control) noexcept {
  return control && control->cancelled.load(std::memory_order_acquire) != 0;
}

void orvale_vrenna_training_control_set_preview_image_name(orvale_vrenna_training_control* control,
                                                           const char* name) noexcept {
  if (!control) return;
  std::optional<std::string> value;
  if (name) {
    const std::string decoded = vrenna::splat_files::utf8_lossy(name);
    const auto trimmed = vrenna::core::trim_unicode_whitespace(decoded);
    if (!trimmed.empty()) value = std::string(trimmed);
  }
  auto& lock = control->lock();
  std::lock_guard guard(lock.mutex);
  if (lock.broken) return;
  control->preview_image_name = std::move(value);
}

}  // extern "C"
