/*
 * Turns the expiry of a kernel timer descriptor into one `fired` signal: `start` arms it, the
 * notifier sees it become readable in the event loop, and `expire` reads it and emits.
 */
#include "app/account/boot_time_timer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

namespace ot {

BootTimeTimer::BootTimeTimer(QObject* parent) : QObject(parent) {
  descriptor_ = ::timerfd_create(CLOCK_BOOTTIME, TFD_NONBLOCK | TFD_CLOEXEC);
  if (descriptor_ < 0) throw std::runtime_error("The boot-time clock is not available.");
  notifier_ = std::make_unique<QSocketNotifier>(descriptor_, QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, &BootTimeTimer::expire);
}

BootTimeTimer::~BootTimeTimer() {
  // The notifier goes first, as it watches the descriptor closed next.
  notifier_.reset();
  if (descriptor_ >= 0) ::close(descriptor_);
}

void BootTimeTimer::start(std::chrono::milliseconds delay) {
  // A zero value would disarm the timer: the shortest delay is one nanosecond.
  const auto nanoseconds = std::max<std::int64_t>(1, std::chrono::nanoseconds(delay).count());
  itimerspec spec{};
  // 1500 ms become 1 second and 500,000,000 nanoseconds; tv_nsec must stay below one second.
  spec.it_value.tv_sec = static_cast<time_t>(nanoseconds / 1'000'000'000);
  spec.it_value.tv_nsec = static_cast<long>(nanoseconds % 1'000'000'000);
  ::timerfd_settime(descriptor_, 0, &spec, nullptr);
  active_ = true;
}

void BootTimeTimer::stop() {
  const itimerspec disarmed{};
  ::timerfd_settime(descriptor_, 0, &disarmed, nullptr);
  std::uint64_t expirations = 0;
  // Drains an expiry that has not been delivered yet.
  [[maybe_unused]] const auto ignored = ::read(descriptor_, &expirations, sizeof expirations);
  active_ = false;
}

void BootTimeTimer::expire() {
  std::uint64_t expirations = 0;
  if (::read(descriptor_, &expirations, sizeof expirations) != sizeof expirations) return;
  if (!active_) return;
  // Cleared before the signal, so that a slot may call `start` again.
  active_ = false;
  emit fired();
}

}  // namespace ot
