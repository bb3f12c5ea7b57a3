/*
 * Shares a fixed number of bytes among concurrent decodes and refuses a request larger than the
 * whole budget. Callers can wait without limit, wait until a deadline, or take memory only if it
 * is free now; a granted request is added to the shared count under the mutex and handed out as a
 * Reservation. Where a lender is set, it is told of the bytes after they are counted and before
 * they are released.
 */
#include "app/media/decoding/decode_memory_budget.h"

#include <fmt/format.h>

namespace ot {

std::string megabytesText(std::uint64_t bytes) {
  constexpr std::uint64_t kMegabyte = std::uint64_t{1} << 20;
  // Rounded up without adding first: a count near the largest would wrap to nothing.
  return fmt::format("{} MB", bytes / kMegabyte + (bytes % kMegabyte != 0 ? 1 : 0));
}

DecodeTooLargeError::DecodeTooLargeError(std::uint64_t bytes, std::uint64_t capacity)
    : MediaError(fmt::format("it is too large to decode: it would take {} of memory, more than the {} all decodes may "
                             "take at once",
                             megabytesText(bytes), megabytesText(capacity))) {}

DecodeMemoryBudget& DecodeMemoryBudget::shared() {
  // Two of the largest whole decodes (512 MiB of pixels each) at once, and many small ones.
  static DecodeMemoryBudget budget(std::uint64_t{1} << 30);
  return budget;
}

DecodeMemoryBudget::Reservation DecodeMemoryBudget::reserve(std::uint64_t bytes, const CancellationToken& cancel) {
  // Thrown before waiting, since no release could ever make such a request fit.
  if (bytes > capacity_) throw DecodeTooLargeError(bytes, capacity_);
  std::unique_lock lock(mutex_);
  ++waiting_;
  const bool fits = released_.wait(lock, cancel.stopToken(), [&] { return reserved_ + bytes <= capacity_; });
  --waiting_;
  if (!fits) throw CancellationError();
  reserved_ += bytes;
  lock.unlock();
  if (lender_) lender_->borrow(bytes);
  return Reservation(this, bytes);
}

std::optional<DecodeMemoryBudget::Reservation> DecodeMemoryBudget::reserveUntil(
    std::uint64_t bytes, std::chrono::steady_clock::time_point deadline, const CancellationToken& cancel) {
  if (bytes > capacity_) throw DecodeTooLargeError(bytes, capacity_);
  std::unique_lock lock(mutex_);
  ++waiting_;
  const bool fits =
      released_.wait_until(lock, cancel.stopToken(), deadline, [&] { return reserved_ + bytes <= capacity_; });
  --waiting_;
  // A false result can mean a stop or a passed deadline, so cancellation is tested first; it also
  // wins over a request that fits.
  if (cancel.isCancelled()) throw CancellationError();
  if (!fits) return std::nullopt;
  reserved_ += bytes;
  lock.unlock();
  if (lender_) lender_->borrow(bytes);
  return Reservation(this, bytes);
}

std::optional<DecodeMemoryBudget::Reservation> DecodeMemoryBudget::reserveIfFree(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    // The first test also keeps the sum from wrapping: a huge count added to reserved_ could come
    // out small and seem to fit.
    if (bytes > capacity_ || reserved_ + bytes > capacity_) return std::nullopt;
    reserved_ += bytes;
  }
  if (lender_) lender_->borrow(bytes);
  return Reservation(this, bytes);
}

void DecodeMemoryBudget::release(std::uint64_t bytes) {
  if (lender_) lender_->giveBack(bytes);
  {
    std::lock_guard lock(mutex_);
    reserved_ -= bytes;
  }
  // Wakes all waiters because they want different amounts: one woken alone might still not fit
  // while a smaller request would.
  released_.notify_all();
}

std::uint64_t DecodeMemoryBudget::reservedBytes() const {
  std::lock_guard lock(mutex_);
  return reserved_;
}

int DecodeMemoryBudget::waitingCount() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

}  // namespace ot
