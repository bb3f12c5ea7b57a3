#include "app/media/video/video_damage.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace ot {

namespace {

// Enough packets to find the keyframe after a damaged one and every packet between (a long GOP
// of a camera's is a few hundred).
constexpr std::size_t kPacketsKept = 2048;
// How far back in decode order a frame's references are looked for: a stream reorders a few
// frames (x264's B-pyramid 3, HEVC's up to 16); packets further back that never came out are no
// reference a decoder still holds.
constexpr std::size_t kReorderWindow = 32;

double distance(std::int64_t a, std::int64_t b) { return std::abs(static_cast<double>(a) - static_cast<double>(b)); }

}  // namespace

void VideoDamageTracker::setPacketsInFlight(int packets) { inFlight_ = static_cast<std::size_t>(std::max(packets, 1)); }

void VideoDamageTracker::setFrameTicks(std::int64_t ticks) { frameTicks_ = std::max<std::int64_t>(ticks, 1); }

void VideoDamageTracker::restart(bool atStreamStart, bool afterBadData) {
  // Timed by frames, the damaged packets that gave no frame before the bad data are shown from the
  // last frame that came out on, up to where the bad data ends: the decoder has given what it held.
  if (afterBadData && timedByFrames_ && damagedUntilTrusted_)
    closeTimesWithoutFrameUpTo(*damagedUntilTrusted_, sent_.size());
  open_.reset();
  openFromNumber_ = 0;
  damagedPacketsFrom_.reset();
  damagedLeadingBefore_.reset();
  damagedUntilFrameOf_.reset();
  latestFrameOut_.reset();
  sent_.clear();
  keyframesSinceRestart_ = 0;
  trustedFrom_ = atStreamStart ? std::optional(std::numeric_limits<std::int64_t>::min()) : std::nullopt;
  trustedFromNumber_ = 0;
  if (!afterBadData) damagedUntilTrusted_.reset();
}

void VideoDamageTracker::notePacket(std::uint64_t number, std::int64_t pts, bool keyframe, bool cleanStart, bool timed,
                                    bool referenced) {
  if (keyframe) {
    if (open_) close(*open_, pts, openFromNumber_);
    open_.reset();
    openFromNumber_ = 0;
    ++keyframesSinceRestart_;
    if (!trustedFrom_ && (cleanStart || keyframesSinceRestart_ >= 2)) {
      trustedFrom_ = pts;
      trustedFromNumber_ = number;
      // Timed by frames, the keyframe's time is its frame's: its leading pictures, which the
      // decoder passes over, are shown up to then.
      if (timedByFrames_ && damagedUntilTrusted_) {
        damagedUntilFrameOf_ = number;
      } else {
        if (damagedUntilTrusted_) close(*damagedUntilTrusted_, pts);
        damagedUntilTrusted_.reset();
      }
    }
  } else if (open_) {
    open_ = std::min(*open_, pts);
  }
  sent_.push_back({number, pts, keyframe, keyframe && cleanStart, false, timed, false, referenced || keyframe});
  if (timedByFrames_ && damagedPacketsFrom_) {
    if (keyframe) {
      damagedPacketsFrom_.reset();
      damagedLeadingBefore_ = number;
    } else {
      sent_.back().damaged = true;
    }
  }
  if (sent_.size() > kPacketsKept) sent_.pop_front();
}

std::optional<std::size_t> VideoDamageTracker::find(std::uint64_t number, std::int64_t pts, bool notOutOnly) const {
  const auto it = std::find_if(sent_.rbegin(), sent_.rend(), [&](const Sent& s) {
    return number != 0 ? s.number == number : s.pts == pts && !(notOutOnly && s.out);
  });
  if (it == sent_.rend()) return std::nullopt;
  return static_cast<std::size_t>(sent_.rend() - it - 1);
}

void VideoDamageTracker::noteFrame(std::int64_t pts, std::uint64_t packet) {
  const auto position = find(packet, pts, true);
  // Timed by frames, a frame is shown at the time the decoder guesses for it, a few frames after
  // its packet's decode time at most. One made of a packet whose frame came out already, of none
  // decoded since decoding started over, or of one decoded long before (a reference the decoder
  // held through a stretch of packets it could not decode, given as it meets the keyframe after
  // them) is no frame of that time.
  if (timedByFrames_ && packet != 0 &&
      (!position || sent_[*position].out ||
       distance(sent_[*position].pts, pts) > static_cast<double>(kReorderWindow) * static_cast<double>(frameTicks_))) {
    if (position) sent_[*position].out = true;
    if (judges(pts) && pts < std::numeric_limits<std::int64_t>::max()) close(pts, pts + 1);
    return;
  }
  if (!position) return;
  Sent& frame = sent_[*position];
  frame.out = true;
  if (timedByFrames_ && !frame.timed && pts != std::numeric_limits<std::int64_t>::min()) {
    frame.pts = pts;
    frame.timed = frame.timedByItsFrame = true;
  }
  const auto it = sent_.begin() + static_cast<std::ptrdiff_t>(*position);
  const auto window = static_cast<std::ptrdiff_t>(std::min(*position, kReorderWindow));
  frame.shownBeforeEarlier = std::any_of(it - window, it, [](const Sent& s) { return !s.out && !s.lost; });
  // Frames come out in the order they are shown: one before it, of a packet decoded before it,
  // that has not come out never will.
  for (auto earlier = sent_.begin(); earlier != it; ++earlier) {
    if (!earlier->out && earlier->timed && earlier->pts < frame.pts) earlier->lost = true;
  }
  if (damagedUntilFrameOf_ && frame.number == *damagedUntilFrameOf_) {
    if (damagedUntilTrusted_) close(*damagedUntilTrusted_, frame.pts);
    damagedUntilTrusted_.reset();
    damagedUntilFrameOf_.reset();
  }
  if (damagedLeadingBefore_ && frame.number == *damagedLeadingBefore_) damagedLeadingBefore_.reset();
  if (damagedLeadingBefore_ && frame.number > *damagedLeadingBefore_) frame.damaged = true;
  if (frame.damaged) closeFrameOf(*position);
  if (std::exchange(frame.ownDamagePending, false)) damageFrom(*position, true);
  if (timedByFrames_ && frame.timed) closeTimesWithoutFrame(*position);
}

void VideoDamageTracker::closeTimesWithoutFrame(std::size_t position) {
  const std::int64_t pts = sent_[position].pts;
  if (pts == std::numeric_limits<std::int64_t>::min() || pts == std::numeric_limits<std::int64_t>::max()) return;
  if (latestFrameOut_ && pts - *latestFrameOut_ > frameTicks_) closeTimesWithoutFrameUpTo(pts, position);
  latestFrameOut_ = std::max(latestFrameOut_.value_or(pts), pts);
}

void VideoDamageTracker::closeTimesWithoutFrameUpTo(std::int64_t to, std::size_t decodedBefore) {
  if (!latestFrameOut_) return;
  const auto end = sent_.begin() + static_cast<std::ptrdiff_t>(std::min(decodedBefore, sent_.size()));
  if (std::none_of(sent_.begin(), end, [](const Sent& s) { return s.damaged && !s.out; })) return;
  // A time within half a frame of a frame that came out is that frame's.
  close(*latestFrameOut_ + frameTicks_ / 2 + 1, to - frameTicks_ / 2);
}

void VideoDamageTracker::closeFrameOf(std::size_t position) {
  const Sent& frame = sent_[position];
  if (frame.out && frame.timed && frame.pts < std::numeric_limits<std::int64_t>::max()) close(frame.pts, frame.pts + 1);
}

void VideoDamageTracker::damagePacketsFrom(std::size_t position) {
  std::size_t next = position;
  for (; next < sent_.size() && (next == position || !sent_[next].keyframe); ++next) {
    sent_[next].damaged = true;
    closeFrameOf(next);
  }
  if (next == sent_.size()) {
    damagedPacketsFrom_ = sent_[position].number;
    return;
  }
  // The keyframe's leading pictures come out before it: those out already, and those to come.
  for (std::size_t leading = next + 1; !sent_[next].out && leading < sent_.size(); ++leading) {
    if (sent_[leading].out) {
      sent_[leading].damaged = true;
      closeFrameOf(leading);
    }
  }
  if (!sent_[next].out) damagedLeadingBefore_ = sent_[next].number;
}

bool VideoDamageTracker::awaitsEarlierPackets(std::int64_t pts) const {
  const auto it = std::find_if(sent_.rbegin(), sent_.rend(), [pts](const Sent& s) { return s.out && s.pts == pts; });
  if (it == sent_.rend()) return false;
  const auto window = static_cast<std::ptrdiff_t>(std::min<std::size_t>(kReorderWindow, sent_.rend() - it - 1));
  return std::any_of(std::next(it), std::next(it, window + 1),
                     [pts](const Sent& s) { return !s.out && !s.lost && s.timed && s.pts > pts; });
}

bool VideoDamageTracker::lostFrameNearer(std::int64_t target, std::int64_t handed, std::int64_t apart) const {
  if (!trustedFrom_) return false;
  return std::ranges::any_of(sent_, [&](const Sent& s) {
    return s.lost && s.number >= trustedFromNumber_ && judges(s.pts) && distance(s.pts, target) < distance(handed, target) &&
           distance(s.pts, handed) >= static_cast<double>(apart);
  });
}

bool VideoDamageTracker::gaveNoFrameFrom(std::int64_t target) const {
  if (!trustedFrom_) return false;
  return std::ranges::any_of(sent_, [&](const Sent& s) {
    return !s.out && s.timed && s.number >= trustedFromNumber_ && s.pts >= target && judges(s.pts);
  });
}

void VideoDamageTracker::noteDamagedPacket(std::uint64_t number, bool ownDataOnly) {
  // Before the decoder is trusted, what it tells is of references it never had.
  if (!trustedFrom_ || number < trustedFromNumber_ || sent_.empty() || number > sent_.back().number) return;
  const auto it = std::find_if(sent_.begin(), sent_.end(), [number](const Sent& s) { return s.number >= number; });
  damageFrom(static_cast<std::size_t>(it - sent_.begin()), ownDataOnly && it->number == number);
}

void VideoDamageTracker::noteDamagedFrame(std::int64_t pts, bool ownDataOnly, std::uint64_t packet) {
  if (!trustedFrom_) return;
  if (const auto position = find(packet, pts, false)) {
    noteDamagedPacket(sent_[*position].number, ownDataOnly);
  } else {
    open(pts, 0);
  }
}

void VideoDamageTracker::noteError() {
  if (!trustedFrom_) return;
  // The earliest of the packets still in the decoder whose frame has not come out.
  const std::size_t first = sent_.size() > inFlight_ ? sent_.size() - inFlight_ : 0;
  // The packet may be an earlier one still held: the frames decoded before it keep no verdict
  // of their own.
  for (std::size_t i = first; i < sent_.size(); ++i) {
    if (!sent_[i].out) {
      if (sent_[i].number >= trustedFromNumber_) damageFrom(i, false, false);
      return;
    }
  }
  // Nothing in the decoder: the error is the next packet's.
  if (!open_) open(std::numeric_limits<std::int64_t>::max(), 0);
}

void VideoDamageTracker::noteSkipped(std::int64_t from, std::optional<std::int64_t> to) {
  if (!trustedFrom_) return;
  if (!to) {
    open(from, 0);  // to the end of the data
    return;
  }
  // The open stretch runs on to where the skip ends, sparing what it spared; what was skipped
  // spares nothing.
  if (open_) close(*open_, *to, openFromNumber_);
  close(from, *to);
  damagedUntilTrusted_ = *to;
}

bool VideoDamageTracker::holdsTime(std::int64_t pts) const {
  const bool inOpen = open_ && pts >= *open_ &&
                      !(openFromNumber_ != 0 &&
                        spares(framesDecodedBefore(openFromNumber_, *open_, std::numeric_limits<std::int64_t>::max()), pts));
  return inOpen || foundDamagedAt(pts);
}

bool VideoDamageTracker::foundDamagedAt(std::int64_t pts) const {
  return std::ranges::any_of(closed_, [this, pts](const Stretch& stretch) {
    return pts >= stretch.from && pts < stretch.to && !spares(stretch.spared, pts);
  });
}

bool VideoDamageTracker::lossBeginsBetween(std::int64_t after, std::int64_t upTo) const {
  const auto begins = [after, upTo](std::int64_t from) { return from > after && from <= upTo; };
  return (open_ && begins(*open_)) ||
         std::ranges::any_of(closed_, [&begins](const Stretch& stretch) { return begins(stretch.from); });
}

bool VideoDamageTracker::spares(const std::vector<std::int64_t>& spared, std::int64_t pts) const {
  return std::ranges::any_of(spared, [this, pts](std::int64_t frame) {
    return 2 * distance(frame, pts) < static_cast<double>(frameTicks_);
  });
}

std::vector<std::int64_t> VideoDamageTracker::framesDecodedBefore(std::uint64_t number, std::int64_t from,
                                                                  std::int64_t to) const {
  // Only frames shown at a time the container stores: the decoder's guesses name no packet.
  std::vector<std::int64_t> frames;
  for (const Sent& s : sent_) {
    if (s.number < number && s.timed && !s.lost && s.pts >= from && s.pts < to) frames.push_back(s.pts);
  }
  return frames;
}

void VideoDamageTracker::open(std::int64_t from, std::uint64_t number) {
  if (!open_) {
    open_ = from;
    openFromNumber_ = number;
    return;
  }
  open_ = std::min(*open_, from);
  openFromNumber_ = openFromNumber_ == 0 || number == 0 ? 0 : std::min(openFromNumber_, number);
}

void VideoDamageTracker::damageFrom(std::size_t position, bool ownDataOnly, bool spareEarlier) {
  const Sent& hit = sent_[position];
  const std::uint64_t firstNumber = spareEarlier ? hit.number : 0;
  // A picture none is predicted from, whose own data is what is damaged, costs itself: the time
  // it is shown at, up to the next tick (a time asked for near it is judged by the frame decoded
  // there). Its headers may be what is damaged: the container's times must show it reordered
  // too, shown before a picture decoded ahead of it, as the pictures between references are.
  const auto window = static_cast<std::ptrdiff_t>(std::min(position, kReorderWindow));
  const bool reordered = std::any_of(sent_.begin() + static_cast<std::ptrdiff_t>(position) - window,
                                     sent_.begin() + static_cast<std::ptrdiff_t>(position),
                                     [&hit](const Sent& s) { return s.timed && s.pts > hit.pts; });
  if (ownDataOnly && !hit.referenced) {
    // A container that stores no times (AVI) cannot show it reordered: its frame does, coming out
    // of the decoder ahead of a packet decoded before it. Until then what it costs waits.
    if (timedByFrames_ && !hit.out) {
      sent_[position].ownDamagePending = true;
      return;
    }
    if (hit.timed && (hit.timedByItsFrame ? hit.shownBeforeEarlier : reordered)) {
      if (hit.pts < std::numeric_limits<std::int64_t>::max()) close(hit.pts, hit.pts + 1);
      return;
    }
  }
  if (timedByFrames_) {
    damagePacketsFrom(position);
    return;
  }
  // A frame decoded after a clean start and shown before it (a leading B-frame, an HEVC CRA
  // picture's leading pictures) is predicted from what came before: its damage and that of the
  // leading frames predicted from it end where the keyframe is shown, which, with every frame
  // after it, refers to nothing before it.
  if (!sent_[position].keyframe) {
    std::size_t key = position;
    while (key > 0 && !sent_[key].keyframe) --key;
    const Sent& keyframe = sent_[key];
    if (keyframe.keyframe && keyframe.clean && sent_[position].pts < keyframe.pts) {
      std::int64_t start = sent_[position].pts;
      for (std::size_t next = position + 1; next < sent_.size() && !sent_[next].keyframe; ++next) {
        if (sent_[next].pts < keyframe.pts) start = std::min(start, sent_[next].pts);
      }
      close(start, keyframe.pts, firstNumber);
      return;
    }
  }
  std::int64_t start = sent_[position].pts;
  std::size_t next = position + 1;
  for (; next < sent_.size() && !sent_[next].keyframe; ++next) start = std::min(start, sent_[next].pts);
  if (next < sent_.size()) {
    close(start, sent_[next].pts, firstNumber);
  } else {
    open(start, firstNumber);
  }
}

// Keeps a stretch found, once: decoding a damaged stretch again after a seek finds it again. One
// that a kept stretch covers, sparing no frame this one does not, is known.
void VideoDamageTracker::close(std::int64_t from, std::int64_t to, std::uint64_t firstNumber) {
  if (from >= to) return;
  Stretch stretch{from, to, firstNumber != 0 ? framesDecodedBefore(firstNumber, from, to) : std::vector<std::int64_t>{}};
  const bool known = std::ranges::any_of(closed_, [&](const Stretch& kept) {
    return kept.from <= from && to <= kept.to && std::ranges::all_of(kept.spared, [&](std::int64_t frame) {
             return std::ranges::find(stretch.spared, frame) != stretch.spared.end();
           });
  });
  if (!known) closed_.push_back(std::move(stretch));
}

}  // namespace ot
