/*
 * Chooses which scored video candidates to keep, and reads and writes the JSON record that says
 * why the others were left out. Selection is a pipeline: a quality gate narrows the candidates to
 * a pool, the pool is cut into stretches by summed motion, the best frame of each stretch wins,
 * and the winners are thinned to the budget, stripped of repeats, topped up from the pool and
 * stripped once more. The steps pass copies of the candidates along and recognise them by index,
 * so indices must be unique within a call. No state is kept between calls. The reasons in the
 * record are worked out afterwards from the same thresholds and winners, so a change to one step
 * has to be matched there.
 */
#include "app/media/extraction/keyframe_selection.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "app/common/atomic_file.h"
#include "app/common/json_record_codec.h"

namespace ot {

namespace {

// Read in both directions by a linear scan, so a new reason needs a row here to be written and
// read. The strings are stored in manifests: renaming one makes manifests that already hold it
// fail to decode.
constexpr std::pair<VideoKeyframeRejectionReason, std::string_view> kReasonNames[] = {
    {VideoKeyframeRejectionReason::blurry, "BLURRY"},
    {VideoKeyframeRejectionReason::clippedExposure, "CLIPPED_EXPOSURE"},
    {VideoKeyframeRejectionReason::lowTexture, "LOW_TEXTURE"},
    {VideoKeyframeRejectionReason::nearDuplicate, "NEAR_DUPLICATE"},
    {VideoKeyframeRejectionReason::lowerQualityInSegment, "LOWER_QUALITY_IN_SEGMENT"},
    {VideoKeyframeRejectionReason::overBudget, "OVER_BUDGET"},
};

const ImageQualityMetrics& metricsOf(const VideoKeyframeCandidate& c) { return c.measurement.metrics; }

// The three limits are repeated in rejectionReasons, which turns each failed one into a reason;
// change them in both places, or a frame kept out of the pool would be recorded without its cause.
// A score exactly at its limit passes.
bool passesQualityGate(const VideoKeyframeCandidate& c) {
  const auto& m = metricsOf(c);
  return m.exposureScore >= 0.16 && m.textureScore >= 0.10 && m.sharpnessScore >= 0.08;
}

// std::round takes halves away from zero whatever the floating-point rounding mode: 2.5 gives 3
// and -2.5 gives -3.
double roundHalfAway(double v) { return std::round(v); }

// Stable order by requested time. Sorting positions rather than the records keeps the (large)
// candidates from being shuffled through temporaries.
std::vector<VideoKeyframeCandidate> sortedByTime(std::vector<VideoKeyframeCandidate> list) {
  std::vector<std::size_t> order(list.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return list[a].requestedTimeSeconds < list[b].requestedTimeSeconds;
  });
  std::vector<VideoKeyframeCandidate> sorted;
  sorted.reserve(list.size());
  for (std::size_t i : order) sorted.push_back(std::move(list[i]));
  return sorted;
}

// A selected frame gets no reasons, even if it failed the quality gate and came in through the
// fallback pool. Other frames can collect several: a blurred near copy that won no segment gets
// blurry, nearDuplicate and lowerQualityInSegment.
std::vector<VideoKeyframeRejectionReason> rejectionReasons(
    const VideoKeyframeCandidate& c, const std::unordered_set<std::int64_t>& selected,
    const std::unordered_set<std::int64_t>& winners) {
  std::vector<VideoKeyframeRejectionReason> reasons;
  if (selected.contains(c.index)) return reasons;
  const auto& m = metricsOf(c);
  if (m.sharpnessScore < 0.08) reasons.push_back(VideoKeyframeRejectionReason::blurry);
  if (m.exposureScore < 0.16) reasons.push_back(VideoKeyframeRejectionReason::clippedExposure);
  if (m.textureScore < 0.10) reasons.push_back(VideoKeyframeRejectionReason::lowTexture);
  if (isNearDuplicate(c)) reasons.push_back(VideoKeyframeRejectionReason::nearDuplicate);
  // A segment winner left out is called over budget only when nothing else explains it. A winner
  // dropped as a repeat is itself a near duplicate, so it already has its reason by now. Frames
  // that never entered the pool won no segment either and take the other branch.
  if (winners.contains(c.index)) {
    if (reasons.empty()) reasons.push_back(VideoKeyframeRejectionReason::overBudget);
  } else {
    reasons.push_back(VideoKeyframeRejectionReason::lowerQualityInSegment);
  }
  return reasons;
}

// Whether two candidates look alike by their descriptors (hash and histogram), as a near
// duplicate looks like the frame before it; alike when either has none to compare.
bool lookAlike(const VideoKeyframeCandidate& a, const VideoKeyframeCandidate& b) {
  const auto& first = a.measurement.descriptor;
  const auto& second = b.measurement.descriptor;
  // Without descriptors the run of near duplicates alone decides in withoutRepeats, so answering
  // true lets the frame be dropped.
  if (!first || !second) return true;
  return keyframeDuplicateScore(first->averageHash, first->histogram, second->averageHash, second->histogram) > 0.96;
}

// The selection (in time order) without the frames that repeat the last one kept before them: a
// frame is a repeat when every candidate after the kept one up to it is a near duplicate of the
// one before it (nothing moved in between, however long the stretch: a still scene, a jump of
// the time stamps that sampled one frame over and over) and it still looks like the kept one.
// The one before it alone is not enough: a run of repeats carries no view of its own.
std::vector<VideoKeyframeCandidate> withoutRepeats(std::vector<VideoKeyframeCandidate> selection,
                                                   const std::vector<VideoKeyframeCandidate>& byTime) {
  std::unordered_map<std::int64_t, std::size_t> positionOfIndex;
  // moved[p]: how many of the candidates up to position p are no near duplicate.
  std::vector<std::size_t> moved(byTime.size());
  std::size_t count = 0;
  for (std::size_t p = 0; p < byTime.size(); ++p) {
    positionOfIndex.emplace(byTime[p].index, p);
    // With near-duplicate flags no, yes, yes, no, yes the counts are 1, 1, 1, 2, 2. Equal counts
    // at two positions mean that every candidate after the first, up to and including the second,
    // is a near duplicate: position 2 may repeat position 0, but position 4 may not.
    count += isNearDuplicate(byTime[p]) ? 0 : 1;
    moved[p] = count;
  }
  std::vector<VideoKeyframeCandidate> kept;
  std::optional<std::size_t> lastKept;
  for (auto& candidate : selection) {
    const auto at = positionOfIndex.find(candidate.index);
    // A frame that is not among the candidates has no position to compare, so it is kept and
    // lastKept stays where it was.
    if (at == positionOfIndex.end()) {
      kept.push_back(std::move(candidate));
      continue;
    }
    const std::size_t position = at->second;
    // The comparison is with the last kept frame, not the last one seen, and a dropped frame does
    // not move lastKept. A slow drift, where each frame resembles its neighbour, is therefore
    // still kept once it has moved far enough from the kept view.
    if (lastKept && *lastKept < position && moved[position] == moved[*lastKept] &&
        lookAlike(byTime[*lastKept], candidate))
      continue;
    lastKept = position;
    kept.push_back(std::move(candidate));
  }
  return kept;
}

}  // namespace

std::string_view rawValue(VideoKeyframeRejectionReason reason) {
  for (const auto& [value, name] : kReasonNames) {
    if (value == reason) return name;
  }
  return "";
}

std::optional<VideoKeyframeRejectionReason> rejectionReasonFromRaw(std::string_view raw) {
  for (const auto& [value, name] : kReasonNames) {
    if (name == raw) return value;
  }
  return std::nullopt;
}

// Both limits are strict and both must hold: a high likeness with a motion of 1.2 or more still
// counts as a new view.
bool isNearDuplicate(const VideoKeyframeCandidate& c) {
  return c.duplicateScore > 0.96 && c.motionScore < 1.2;
}

// At most one of the two penalties applies, since a near duplicate has a motion below 1.2 and the
// other needs more than 18. This is the value recorded as qualityScore, not the raw metric.
double adjustedQualityScore(const VideoKeyframeCandidate& c) {
  return metricsOf(c).qualityScore * (isNearDuplicate(c) ? 0.68 : 1.0) *
         (c.motionScore > 18.0 ? 0.84 : 1.0);
}

// Strong motion is penalised a second time for choosing: a raw quality of 0.5 at a motion of 20 is
// recorded as 0.42 but competes with 0.42 * 0.86 = 0.3612.
double keyframeSelectionScore(const VideoKeyframeCandidate& c) {
  return adjustedQualityScore(c) * (c.motionScore > 18.0 ? 0.86 : 1.0);
}

// Cuts the pool, in the order given, into consecutive segments. One closes at the candidate that
// brings its summed motion to the threshold, provided it is long enough, and that candidate stays
// in it as its last frame.
std::vector<KeyframeSegment> splitCandidatesByMotion(const std::vector<VideoKeyframeCandidate>& pool,
                                                     std::int64_t budget, double threshold) {
  const std::int64_t poolSize = static_cast<std::int64_t>(pool.size());
  // Half the average share of a budgeted frame, rounded down: 100 candidates and a budget of 10
  // give 100 / 20 = 5. This keeps a burst of motion from breaking into many tiny segments. The
  // inner maximum prevents a division by zero, the outer one a length of 0.
  const std::int64_t minimumLength =
      std::max<std::int64_t>(poolSize / std::max<std::int64_t>(2 * budget, 1), 1);
  std::vector<KeyframeSegment> segments;
  KeyframeSegment open;
  double sum = 0;
  for (const auto& candidate : pool) {
    open.push_back(candidate);
    sum += candidate.motionScore;
    if (static_cast<std::int64_t>(open.size()) >= minimumLength && sum >= threshold) {
      segments.push_back(std::move(open));
      // A moved-from vector has an unspecified content, so it is reset before the next segment is
      // gathered.
      open = {};
      sum = 0;
    }
  }
  // The tail becomes a segment even if it is short or still, so no candidate is lost. An empty
  // pool gives one empty segment, which pickSegmentWinners skips.
  if (!open.empty() || segments.empty()) segments.push_back(std::move(open));
  return segments;
}

// Searches for a motion threshold that gives a segment count near the budget, by splitting the
// whole pool again for each try.
std::vector<KeyframeSegment> segmentKeyframeCandidates(const std::vector<VideoKeyframeCandidate>& pool,
                                                       std::int64_t budget) {
  if (pool.size() < 2) return {pool};
  std::vector<double> motions;
  motions.reserve(pool.size());
  for (const auto& c : pool) motions.push_back(c.motionScore);
  std::sort(motions.begin(), motions.end());
  const auto last = static_cast<std::int64_t>(motions.size()) - 1;
  // The starting threshold comes from the motion 55 percent of the way up the sorted list. With 21
  // candidates that is position 11; a motion of 4.0 there gives 4.0 * 1.35 = 5.4. The floor of 1.8
  // keeps a nearly still video from being cut at every small change.
  const auto position = std::clamp<std::int64_t>(
      static_cast<std::int64_t>(roundHalfAway(0.55 * static_cast<double>(last))), 0, last);
  double threshold = std::max(motions[position] * 1.35, 1.8);
  auto segments = splitCandidatesByMotion(pool, budget, threshold);
  // A budget of 10 accepts 5 to 10 segments; a budget of 3 accepts 2 or 3, as half of it would
  // round down to 1. The steps up and down do not cancel (1.24 * 0.76 = 0.9424), so a search that
  // swings between too many and too few tries new values. After ten tries the last split is
  // returned even if it misses the range; thinning and topping up make up for that.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const auto count = static_cast<std::int64_t>(segments.size());
    if (count > budget) {
      threshold *= 1.24;
    } else {
      const bool enough = budget < 4 ? count >= 2 : count >= budget / 2;
      if (enough) break;
      threshold *= 0.76;
    }
    segments = splitCandidatesByMotion(pool, budget, threshold);
  }
  return segments;
}

// Takes one frame from each non-empty segment, in segment order. Without a budget all winners are
// returned, which selectVideoKeyframes uses to tell winners that were thinned out from frames that
// never won.
std::vector<VideoKeyframeCandidate> pickSegmentWinners(const std::vector<KeyframeSegment>& segments,
                                                       std::optional<std::int64_t> budget) {
  std::vector<VideoKeyframeCandidate> winners;
  for (const auto& segment : segments) {
    if (segment.empty()) continue;
    const std::size_t n = segment.size();
    std::size_t best = 0;
    double bestScore = -std::numeric_limits<double>::infinity();
    for (std::size_t k = 0; k < n; ++k) {
      double preference = 1.0;
      if (n >= 2) {
        const double relative = static_cast<double>(k) / static_cast<double>(n - 1);
        // Favours the middle of a segment, away from the cuts: the weight is 0.72 at both ends and
        // 1.0 at the centre. In a segment of five, the second frame has a relative place of 0.25
        // and a weight of 0.5 * 0.28 + 0.72 = 0.86. A single frame skips this, as n - 1 would be
        // 0.
        preference = (1.0 - 2.0 * std::abs(relative - 0.5)) * 0.28 + 0.72;
      }
      const double score = keyframeSelectionScore(segment[k]) * preference;
      // The strict comparison lets the earlier frame win a tie.
      if (k == 0 || score > bestScore) {
        best = k;
        bestScore = score;
      }
    }
    winners.push_back(segment[best]);
  }
  if (budget && static_cast<std::int64_t>(winners.size()) > *budget) {
    return thinToBudget(std::move(winners), *budget);
  }
  return winners;
}

// Keeps the best frame of each of `budget` equal slices of the time-ordered list, so that the
// frames stay spread over the video instead of gathering where scores are high. A list within the
// budget comes back in its own order, a thinned one in time order.
std::vector<VideoKeyframeCandidate> thinToBudget(std::vector<VideoKeyframeCandidate> list,
                                                 std::int64_t budget) {
  if (static_cast<std::int64_t>(list.size()) <= budget) return list;
  const auto ordered = sortedByTime(std::move(list));
  const auto n = static_cast<std::int64_t>(ordered.size());
  std::vector<VideoKeyframeCandidate> kept;
  for (std::int64_t k = 0; k < budget; ++k) {
    // Integer bounds make neighbouring slices meet without gaps or overlaps: 10 frames and a
    // budget of 4 give 0-2, 2-5, 5-7 and 7-10, the end excluded. As there are more frames than
    // slices here, each slice holds at least one.
    const std::int64_t start = k * n / budget;
    const std::int64_t end = std::min(std::max((k + 1) * n / budget, start + 1), n);
    if (start >= end) continue;
    std::int64_t best = start;
    double bestScore = keyframeSelectionScore(ordered[start]);
    for (std::int64_t i = start + 1; i < end; ++i) {
      const double score = keyframeSelectionScore(ordered[i]);
      if (score > bestScore) {
        best = i;
        bestScore = score;
      }
    }
    kept.push_back(ordered[best]);
  }
  return kept;
}

// Adds pool frames one at a time, each time the one with the best mix of score and distance from
// the frames already chosen. Additions go at the end, so the result is not in time order and the
// caller has to sort it.
std::vector<VideoKeyframeCandidate> backfillToBudget(std::vector<VideoKeyframeCandidate> selection,
                                                     const std::vector<VideoKeyframeCandidate>& pool,
                                                     std::int64_t budget) {
  if (static_cast<std::int64_t>(selection.size()) >= budget) return selection;
  const auto ordered = sortedByTime(pool);
  const std::size_t n = ordered.size();
  std::unordered_map<std::int64_t, std::size_t> positionOfIndex;
  positionOfIndex.reserve(n);
  for (std::size_t p = 0; p < n; ++p) positionOfIndex.emplace(ordered[p].index, p);

  // Each candidate keeps its distance (in time-order positions) to the nearest selected one, so
  // that adding a frame only has to lower the distances around it: linear work per addition.
  constexpr std::size_t kNoGap = std::numeric_limits<std::size_t>::max();
  std::vector<std::size_t> gap(n, kNoGap);
  std::vector<char> taken(n, 0);
  for (const auto& member : selection) {
    if (auto it = positionOfIndex.find(member.index); it != positionOfIndex.end()) {
      taken[it->second] = 1;
    }
  }
  {
    // One sweep finds the nearest selected frame on the left, the other lowers the value where the
    // right one is closer. With positions 1 and 5 of seven taken, the gaps become 1, 0, 1, 2, 1,
    // 0, 1. kNoGap is the largest value, so std::min replaces it with any real distance.
    std::size_t lastSelected = kNoGap;
    for (std::size_t p = 0; p < n; ++p) {
      if (taken[p]) lastSelected = p;
      if (lastSelected != kNoGap) gap[p] = p - lastSelected;
    }
    lastSelected = kNoGap;
    for (std::size_t p = n; p-- > 0;) {
      if (taken[p]) lastSelected = p;
      if (lastSelected != kNoGap) gap[p] = std::min(gap[p], lastSelected - p);
    }
  }
  std::vector<double> selectionScores(n);
  std::vector<char> eligible(n);
  for (std::size_t p = 0; p < n; ++p) {
    selectionScores[p] = keyframeSelectionScore(ordered[p]);
    // Near duplicates are never used to fill up, so the selection may stay below the budget.
    eligible[p] = !taken[p] && !isNearDuplicate(ordered[p]);
  }
  bool selectionEmpty = selection.empty();
  while (static_cast<std::int64_t>(selection.size()) < budget) {
    std::size_t best = kNoGap;
    double bestScore = 0;
    for (std::size_t p = 0; p < n; ++p) {
      if (!eligible[p]) continue;
      // Distance counts for more than quality: a score of 0.5 at a gap of 3 gives 0.8 * 3 = 2.4
      // and beats a score of 1.0 at a gap of 2, which gives 2.0. With nothing selected there is no
      // distance yet, and the score alone decides the first frame.
      const double score = selectionEmpty
                               ? selectionScores[p]
                               : (0.4 * selectionScores[p] + 0.6) * static_cast<double>(gap[p]);
      if (best == kNoGap || score > bestScore) {
        best = p;
        bestScore = score;
      }
    }
    if (best == kNoGap) break;
    selection.push_back(ordered[best]);
    eligible[best] = 0;
    selectionEmpty = false;
    for (std::size_t p = 0; p < n; ++p) {
      const std::size_t distance = p > best ? p - best : best - p;
      if (distance < gap[p]) gap[p] = distance;
    }
  }
  return selection;
}

// Returns the chosen frames in time order, along with one record per candidate in input order. Any
// non-empty input yields at least one frame, since the budget is at least 1 and withoutRepeats
// keeps the first frame it meets.
KeyframeSelection selectVideoKeyframes(const std::vector<VideoKeyframeCandidate>& candidates,
                                       std::int64_t targetCount) {
  if (candidates.empty()) return {};
  std::vector<VideoKeyframeCandidate> pool;
  for (const auto& c : candidates) {
    if (passesQualityGate(c)) pool.push_back(c);
  }
  // When no candidate passes the gate all of them compete, so a video that is dark or blurred
  // throughout still gives frames.
  if (pool.empty()) pool = candidates;
  const std::int64_t budget =
      std::min<std::int64_t>(static_cast<std::int64_t>(pool.size()), std::max<std::int64_t>(targetCount, 1));
  // The pool keeps the order of the input and is cut in that order, so candidates should arrive in
  // time order for a segment to be a stretch of the video.
  const auto segments = segmentKeyframeCandidates(pool, budget);
  // Built from all candidates, not just the pool: a blurred frame that shows a change between two
  // good ones must still count as movement when repeats are looked for.
  const auto byTime = sortedByTime(candidates);
  auto selection = thinToBudget(pickSegmentWinners(segments, budget), budget);
  // Repeats give their places to other frames; a frame topping up is no near duplicate, but it
  // may stand between a kept one and its repeats, which then repeat it.
  selection = withoutRepeats(sortedByTime(std::move(selection)), byTime);
  selection = backfillToBudget(std::move(selection), pool, budget);
  // There is no further top-up after this pass, so the final count can be lower than the budget.
  selection = withoutRepeats(sortedByTime(std::move(selection)), byTime);

  std::unordered_set<std::int64_t> selectedIndices;
  for (const auto& c : selection) selectedIndices.insert(c.index);
  std::unordered_set<std::int64_t> winnerIndices;
  // Picked again without a budget, so that a frame which won its segment but fell to thinning is
  // recorded as over budget and not as beaten within its segment.
  for (const auto& c : pickSegmentWinners(segments, std::nullopt)) winnerIndices.insert(c.index);

  KeyframeSelection result;
  result.frames.reserve(candidates.size());
  for (const auto& c : candidates) {
    const auto& m = metricsOf(c);
    result.frames.push_back({
        .candidateIndex = c.index,
        .requestedTimeSeconds = c.requestedTimeSeconds,
        .selected = selectedIndices.contains(c.index),
        .outputFileName = std::nullopt,
        .sharpnessScore = m.sharpnessScore,
        .laplacianVariance = m.laplacianVariance,
        .textureScore = m.textureScore,
        .exposureScore = m.exposureScore,
        .motionScore = c.motionScore,
        .duplicateScore = c.duplicateScore,
        .qualityScore = adjustedQualityScore(c),
        .selectionScore = keyframeSelectionScore(c),
        .rejectionReasons = rejectionReasons(c, selectedIndices, winnerIndices),
    });
  }
  result.selected = std::move(selection);
  return result;
}

template <>
struct JsonValueCoding<VideoKeyframeRejectionReason> {
  static Json encode(VideoKeyframeRejectionReason reason) { return std::string(rawValue(reason)); }
  static VideoKeyframeRejectionReason decode(const Json& value, std::string_view where) {
    const auto raw = decodeValue<std::string>(value, where);
    const auto reason = rejectionReasonFromRaw(raw);
    // An unknown name fails the decoding instead of being skipped, so a manifest with a reason
    // missing from kReasonNames cannot be read.
    if (!reason) throw JsonError("Unknown keyframe rejection reason \"" + raw + "\".");
    return *reason;
  }
};

// Pairs each JSON key with the member it fills; a member left out of this list does not reach the
// manifest. The reasons are converted through the coding above.
template <>
struct JsonFields<VideoKeyframeSelectionFrame> {
  using R = VideoKeyframeSelectionFrame;
  static constexpr std::string_view what = "keyframe selection frame";
  static constexpr std::tuple list{JsonField{"candidateIndex", &R::candidateIndex},
                                   JsonField{"requestedTimeSeconds", &R::requestedTimeSeconds},
                                   JsonField{"selected", &R::selected},
                                   JsonField{"outputFileName", &R::outputFileName},
                                   JsonField{"sharpnessScore", &R::sharpnessScore},
                                   JsonField{"laplacianVariance", &R::laplacianVariance},
                                   JsonField{"textureScore", &R::textureScore},
                                   JsonField{"exposureScore", &R::exposureScore},
                                   JsonField{"motionScore", &R::motionScore},
                                   JsonField{"duplicateScore", &R::duplicateScore},
                                   JsonField{"qualityScore", &R::qualityScore},
                                   JsonField{"selectionScore", &R::selectionScore},
                                   JsonField{"rejectionReasons", &R::rejectionReasons}};
};

template <>
struct JsonFields<VideoKeyframeSelectionManifest> {
  using R = VideoKeyframeSelectionManifest;
  static constexpr std::string_view what = "keyframe selection";
  static constexpr std::tuple list{JsonField{"schemaVersion", &R::schemaVersion},
                                   JsonField{"generatedAt", &R::generatedAt},
                                   JsonField{"videoPath", &R::videoPath},
                                   JsonField{"preset", &R::preset},
                                   JsonField{"durationSeconds", &R::durationSeconds},
                                   JsonField{"analyzedFrameCount", &R::analyzedFrameCount},
                                   JsonField{"selectedFrameCount", &R::selectedFrameCount},
                                   JsonField{"frames", &R::frames}};
};

// Encoding and decoding go through the same field list, so the keys written and the keys looked
// for cannot drift apart.
Json encodeKeyframeSelectionManifest(const VideoKeyframeSelectionManifest& manifest) {
  return encodeByFields(manifest);
}

VideoKeyframeSelectionManifest decodeKeyframeSelectionManifest(const Json& json) {
  return decodeByFields<VideoKeyframeSelectionManifest>(json);
}

void writeKeyframeSelectionManifest(const VideoKeyframeSelectionManifest& manifest,
                                    const std::filesystem::path& folder) {
  writeFileAtomically(folder / kKeyframeSelectionFileName,
                      encodeJson(encodeKeyframeSelectionManifest(manifest), JsonStyle::pretty));
}

VideoKeyframeSelectionManifest readKeyframeSelectionManifest(const std::filesystem::path& folder) {
  const auto path = folder / kKeyframeSelectionFileName;
  // The size passed to readFile is 256 * 1048576 = 268435456 bytes, or 256 MiB.
  return decodeKeyframeSelectionManifest(parseJson(readFile(path, 256u << 20), path.string()));
}

}  // namespace ot
