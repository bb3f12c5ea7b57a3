#pragma once
// Bounds the memory that picture decodes running at once may set aside. Each decode knows after
// reading the header what it will allocate (the whole picture, a band of it, the compressed file)
// and reserves that much first; a decode that would overdraw the budget waits until enough is
// given back. A decode larger than the whole budget is refused before it allocates anything:
// holding all of the budget would not make it fit, only let it take memory nobody counted.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "app/common/cancellation.h"
#include "app/media/media_error.h"

namespace ot {

// A decode refused because it would take more than the whole budget (a very large raw or HEIF
// picture, a video of huge frames). Its text is the reason in a person's words.
class DecodeTooLargeError : public MediaError {
 public:
  DecodeTooLargeError(std::uint64_t bytes, std::uint64_t capacity);
};

// Where a budget draws from when it is one part of a budget that several processes share (the
// picture readers): each reservation is borrowed from it too, and given back with it.
// A size in a person's words: whole megabytes, rounded up, for any count of bytes.
std::string megabytesText(std::uint64_t bytes);

class DecodeMemoryLender {
 public:
  virtual ~DecodeMemoryLender() = default;
  // Blocks until the bytes are lent.
  virtual void borrow(std::uint64_t bytes) = 0;
  virtual void giveBack(std::uint64_t bytes) = 0;
};

class DecodeMemoryBudget {
 public:
  explicit DecodeMemoryBudget(std::uint64_t bytes) : capacity_(bytes) {}

  // The budget every decode of the process draws from.
  static DecodeMemoryBudget& shared();

  class Reservation {
   public:
    Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) { other.budget_ = nullptr; }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;
    Reservation& operator=(Reservation&&) = delete;
    ~Reservation() {
      if (budget_) budget_->release(bytes_);
    }
    std::uint64_t bytes() const { return bytes_; }

   private:
    friend class DecodeMemoryBudget;
    Reservation(DecodeMemoryBudget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    DecodeMemoryBudget* budget_;
    std::uint64_t bytes_;
  };

  // Blocks until `bytes` can be set aside; given back with the reservation. Never call it while
  // holding a reservation of the same budget. Throws DecodeTooLargeError at once when `bytes` is
  // more than the whole budget, and CancellationError when `cancel` is cancelled while it waits.
  Reservation reserve(std::uint64_t bytes, const CancellationToken& cancel = {});
  // As reserve, but gives up at `deadline`: nothing when the bytes were not free by then.
  std::optional<Reservation> reserveUntil(std::uint64_t bytes, std::chrono::steady_clock::time_point deadline,
                                          const CancellationToken& cancel = {});
  // Sets `bytes` aside when they fit now; nothing when that would wait (or they never fit).
  std::optional<Reservation> reserveIfFree(std::uint64_t bytes);

  // From now on every reservation is borrowed from `lender` as well (null: from nobody). Set it
  // before the first decode; the lender outlives the budget's use.
  void drawFrom(DecodeMemoryLender* lender) { lender_ = lender; }
  // The budget's size from now on, where it is a part of a larger one whose size is told at run
  // time (a picture reader's, the pool's). Set it before the first decode.
  void resize(std::uint64_t bytes) { capacity_ = bytes; }

  std::uint64_t capacity() const { return capacity_; }
  std::uint64_t reservedBytes() const;
  // Decodes blocked in reserve (what a test waits for).
  int waitingCount() const;

 private:
  void release(std::uint64_t bytes);

  std::uint64_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable_any released_;
  std::uint64_t reserved_ = 0;
  int waiting_ = 0;
  DecodeMemoryLender* lender_ = nullptr;
};

}  // namespace ot
