#pragma once
// Which of a video's candidate frames a pass tries, and in what order, when its reader cannot
// read a stretch of them (each frame there stalls or ends its reader, and costs its reader's whole
// time limit twice before it counts as lost). The frames are tried in turn; after a few in a row
// that cannot be read, the frames after them are passed over, each try twice as far on as the one
// before, until one reads, and then halfway back, until the first that reads after the stretch is
// found, where the pass goes on in turn. A stretch of n frames costs a few tries and about twice
// log2(n) more, never one try per frame. Pure bookkeeping, so the rule is tested alone.
#include <cstdint>
#include <optional>

namespace ot {

// Frames in a row that cannot be read before the frames after them are passed over: one or two
// are a frame's own fault, which the next frame does not share.
inline constexpr int kUnreadableFramesBeforeSkipping = 3;

class UnreadableStretchSearch {
 public:
  // Frames [from, to) passed over in a stretch: none of them was taken.
  struct PassedOver {
    std::int64_t from = 0;
    std::int64_t to = 0;
    bool operator==(const PassedOver&) const = default;
  };

  explicit UnreadableStretchSearch(std::int64_t count) : count_(count) {}

  // The frame to try next; nothing when every frame is settled.
  std::optional<std::int64_t> next() const;
  // Whether that try only looks for the stretch's end: its frame is not kept (it comes again in
  // turn once the end is found).
  bool probing() const { return mode_ != Mode::inTurn; }
  // The frame tried was read, or the reader answered that it has none there: no stretch of the
  // reader's holds it.
  PassedOver answered();
  // The frame tried could not be read. Tried in turn, it is the caller's to name; the frames
  // passed over come back from here once the stretch's end is found.
  PassedOver unreadable();
  // Frames in a row tried in turn that could not be read.
  int unreadableInARow() const { return inARow_; }

 private:
  enum class Mode { inTurn, onwards, back };
  PassedOver endStretchAt(std::int64_t firstRead);
  void probeBetween();

  std::int64_t count_;
  Mode mode_ = Mode::inTurn;
  std::int64_t at_ = 0;  // the frame to try
  int inARow_ = 0;
  std::int64_t stretchFrom_ = 0;  // the first frame passed over
  std::int64_t lastUnreadable_ = 0;
  std::int64_t firstRead_ = 0;  // with Mode::back: the first frame after the stretch known to read
  std::int64_t step_ = 1;
};

}  // namespace ot
