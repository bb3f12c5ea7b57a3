/*
 * Shares a fixed number of bytes among concurrent decodes: reserve blocks until its request fits
 * and returns a Reservation for the amount, and release returns bytes and wakes the waiters.
 */
#include "app/media/decode_memory_budget.h"

#include <algorithm>

namespace ot {

DecodeMemoryBudget& DecodeMemoryBudget::shared() {
  // Two of the largest whole decodes (512 MiB of pixels each) at once, and many small ones.
  static DecodeMemoryBudget budget(std::uint64_t{1} << 30);
  return budget;
}

DecodeMemoryBudget::Reservation DecodeMemoryBudget::reserve(std::uint64_t bytes, const CancellationToken& cancel) {
  // A request above the capacity could never fit and would wait forever. Cut to the capacity, it
  // waits until nothing else is reserved and then runs alone.
  bytes = std::min(bytes, capacity_);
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

void DecodeMemoryBudget::release(std::uint64_t bytes) {
  if (lender_) lender_->giveBack(bytes);
  {
    std::lock_guard lock(mutex_);
    reserved_ -= bytes;
  }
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
