/*
 * Runs the search as a state machine: the caller takes a frame from next(), then reports it
 * through answered() or unreadable(), which moves at_. A non-empty PassedOver comes back only from
 * the report that settles where a stretch ends.
 */
#include "app/media/extraction/unreadable_stretch.h"

#include <algorithm>

namespace ot {

std::optional<std::int64_t> UnreadableStretchSearch::next() const {
  if (at_ >= count_) return std::nullopt;
  return at_;
}

UnreadableStretchSearch::PassedOver UnreadableStretchSearch::endStretchAt(std::int64_t firstRead) {
  const PassedOver passed{stretchFrom_, firstRead};
  mode_ = Mode::inTurn;
  inARow_ = 0;
  at_ = firstRead;
  return passed;
}

// Both callers first rule out neighbours, so the midpoint lies strictly between the two bounds and
// each probe narrows the gap.
void UnreadableStretchSearch::probeBetween() { at_ = lastUnreadable_ + (firstRead_ - lastUnreadable_) / 2; }

UnreadableStretchSearch::PassedOver UnreadableStretchSearch::answered() {
  switch (mode_) {
    case Mode::inTurn:
      inARow_ = 0;
      ++at_;
      return {};
    case Mode::onwards:
    case Mode::back:
      firstRead_ = at_;
      if (firstRead_ == lastUnreadable_ + 1) return endStretchAt(firstRead_);
      mode_ = Mode::back;
      probeBetween();
      return {};
  }
  return {};
}

UnreadableStretchSearch::PassedOver UnreadableStretchSearch::unreadable() {
  lastUnreadable_ = at_;
  switch (mode_) {
    case Mode::inTurn:
      ++at_;
      if (++inARow_ < kUnreadableFramesBeforeSkipping || at_ >= count_) return {};
      stretchFrom_ = at_;
      step_ = 1;
      mode_ = Mode::onwards;
      [[fallthrough]];
    case Mode::onwards:
      if (lastUnreadable_ + 1 >= count_) return endStretchAt(count_);
      // Twice as far on as the last try, and the last frame before the end is tried too: the
      // stretch may end anywhere before it.
      step_ = std::min<std::int64_t>(step_ * 2, count_);
      // With 100 frames and 10 to 29 unreadable, 10, 11 and 12 fail in turn, then 14, 18, 26 and
      // 42 are tried; halving over 34, 30, 28 and 29 returns {13, 30}.
      at_ = std::min(lastUnreadable_ + step_, count_ - 1);
      return {};
    case Mode::back:
      if (firstRead_ == lastUnreadable_ + 1) return endStretchAt(firstRead_);
      probeBetween();
      return {};
  }
  return {};
}

}  // namespace ot
