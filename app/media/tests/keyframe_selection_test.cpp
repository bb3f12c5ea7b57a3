/*
 * Tests how video frames are chosen as keyframes, and the JSON manifest that records the choice.
 * Synthetic candidates carry only scores, times and sometimes a descriptor, so no video is
 * decoded. Some tests run selectVideoKeyframes as a whole; others call its steps alone: thinning
 * to a budget, splitting by motion, picking segment winners and topping up, the last compared with
 * a slow reference version. The manifest tests write a sample to disk, read it back, and damage
 * its JSON one key at a time.
 */
#include "app/media/extraction/keyframe_selection.h"

#include "app/common/atomic_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <unistd.h>

namespace ot {
namespace {

// The defaults describe a good frame that passes the quality gates and is no near duplicate, so a
// test names only the scores it is about.
struct Spec {
  double quality = 0.8;
  double sharpness = 0.5;
  double texture = 0.5;
  double exposure = 0.9;
  double motion = 3.0;
  double duplicate = 0.5;
};

// The index identifies a candidate in the results, while the time gives its place in the video;
// the two are set separately so that tests can make them differ.
VideoKeyframeCandidate candidate(std::int64_t index, double time, Spec s = {}) {
  VideoKeyframeCandidate c;
  c.index = index;
  c.requestedTimeSeconds = time;
  c.measurement.metrics.qualityScore = s.quality;
  c.measurement.metrics.sharpnessScore = s.sharpness;
  c.measurement.metrics.textureScore = s.texture;
  c.measurement.metrics.exposureScore = s.exposure;
  c.motionScore = s.motion;
  c.duplicateScore = s.duplicate;
  return c;
}

std::vector<std::int64_t> indices(const std::vector<VideoKeyframeCandidate>& list) {
  std::vector<std::int64_t> out;
  for (const auto& c : list) out.push_back(c.index);
  return out;
}

using R = VideoKeyframeRejectionReason;

TEST(KeyframeSelection, NoCandidatesGiveNothing) {
  const auto result = selectVideoKeyframes({}, 10);
  EXPECT_TRUE(result.selected.empty());
  EXPECT_TRUE(result.frames.empty());
}

TEST(KeyframeSelection, SingleCandidateIsSelectedWithoutReasons) {
  const auto result = selectVideoKeyframes({candidate(0, 0.5)}, 5);
  ASSERT_EQ(result.selected.size(), 1u);
  ASSERT_EQ(result.frames.size(), 1u);
  EXPECT_TRUE(result.frames[0].selected);
  EXPECT_TRUE(result.frames[0].rejectionReasons.empty());
}

TEST(KeyframeSelection, NonPositiveTargetCountsAsOne) {
  std::vector<VideoKeyframeCandidate> list;
  for (int i = 0; i < 6; ++i) list.push_back(candidate(i, i * 0.5, {.motion = 10}));
  EXPECT_EQ(selectVideoKeyframes(list, 0).selected.size(), 1u);
  EXPECT_EQ(selectVideoKeyframes(list, -4).selected.size(), 1u);
}

TEST(KeyframeSelection, EveryCandidateFailingTheGateStillSelects) {
  std::vector<VideoKeyframeCandidate> list;
  for (int i = 0; i < 8; ++i) {
    list.push_back(candidate(i, i, {.quality = 0.1, .sharpness = 0.01, .texture = 0.05,
                                    .exposure = 0.1, .motion = 5}));
  }
  const auto result = selectVideoKeyframes(list, 2);
  EXPECT_EQ(result.selected.size(), 2u);
  // Each frame not chosen fails all three quality gates and lost its segment to the one chosen.
  const std::vector<R> rejected = {R::blurry, R::clippedExposure, R::lowTexture, R::lowerQualityInSegment};
  ASSERT_EQ(result.frames.size(), 8u);
  for (const auto& frame : result.frames) {
    if (frame.selected) {
      // A chosen frame carries no reasons even here, where its own scores fail the same gates as
      // the others.
      EXPECT_TRUE(frame.rejectionReasons.empty());
    } else {
      EXPECT_EQ(frame.rejectionReasons, rejected) << "candidate " << frame.candidateIndex;
    }
  }
}

TEST(KeyframeSelection, GateFailuresAlsoCarryLowerQualityInSegment) {
  std::vector<VideoKeyframeCandidate> list;
  for (int i = 0; i < 10; ++i) list.push_back(candidate(i, i, {.motion = 4}));
  list[3] = candidate(3, 3, {.sharpness = 0.01, .motion = 4});
  const auto result = selectVideoKeyframes(list, 10);
  EXPECT_FALSE(result.frames[3].selected);
  EXPECT_EQ(result.frames[3].rejectionReasons, (std::vector<R>{R::blurry, R::lowerQualityInSegment}));
  // The budget of 10 equals the number of candidates, yet topping up does not bring the blurry
  // frame back: the result stays one short.
  EXPECT_EQ(result.selected.size(), 9u);
}

TEST(KeyframeSelection, StaticVideoTopsUpByDistanceAndSkipsNearDuplicates) {
  // All motion 0: one segment, its winner near the middle, then the farthest candidates.
  std::vector<VideoKeyframeCandidate> list;
  for (int i = 0; i < 9; ++i) list.push_back(candidate(i, i, {.motion = 0, .duplicate = 0.5}));
  auto result = selectVideoKeyframes(list, 3);
  // All scores are equal, so distance decides. The winner is 4; candidates 0 and 8 are both 4
  // places away, the earlier is added first, and 8 is then still 4 places from its nearest chosen
  // frame. The result comes back in time order.
  EXPECT_EQ(indices(result.selected), (std::vector<std::int64_t>{0, 4, 8}));

  // Near duplicates (duplicate > 0.96, motion < 1.2) are never added by topping up.
  for (auto& c : list) c.duplicateScore = 0.99;
  result = selectVideoKeyframes(list, 3);
  // The one frame left is itself a near duplicate by its scores: it stands as the winner of its
  // segment, and the rule only bars additions.
  EXPECT_EQ(result.selected.size(), 1u);
  for (const auto& frame : result.frames) {
    if (!frame.selected) {
      EXPECT_EQ(frame.rejectionReasons, (std::vector<R>{R::nearDuplicate, R::lowerQualityInSegment}));
    }
  }
}

// A still stretch sampled over and over (a jump of the time stamps left an hour with one frame
// in it): each candidate is a near duplicate of the one before it, and the first of them was kept.
// None of the later ones is kept beside it, however far in time they are.
TEST(KeyframeSelection, ARunOfRepeatsGivesOneViewHoweverLong) {
  // The histogram is the same flat one for each picture, so only the hash tells two pictures
  // apart.
  const auto picture = [](std::uint64_t hash) {
    CompactImageDescriptor d;
    d.averageHash = hash;
    d.histogram = std::vector<double>(16, 1.0 / 16);
    return d;
  };
  std::vector<VideoKeyframeCandidate> list;
  for (int i = 0; i < 6; ++i) list.push_back(candidate(i, i * 1.0, {.motion = 6}));
  // 6.2 s: a new picture; then the same picture until 1800 s.
  list.push_back(candidate(6, 6.21, {.motion = 6}));
  // These 33 repeats run from 60.21 s to 1788.21 s. Their quality of 0.9 beats the 0.8 of the
  // moving frames, so neither quality nor distance in time would keep them out; only the duplicate
  // rule can.
  for (int i = 7; i < 40; ++i) list.push_back(candidate(i, 6.21 + (i - 6) * 54.0, {.quality = 0.9, .motion = 0, .duplicate = 1.0}));
  for (int i = 40; i < 46; ++i) list.push_back(candidate(i, 1800.0 + i, {.motion = 6}));
  // Multiplying by an odd constant modulo 2^64 maps different indices to different hashes, so each
  // candidate starts out as its own picture.
  for (auto& c : list) c.measurement.descriptor = picture(static_cast<std::uint64_t>(c.index) * 0x9E3779B97F4A7C15ull);
  // The repeats take over the hash of candidate 6, which makes their descriptors equal to that of
  // the first still frame.
  for (int i = 7; i < 40; ++i) list[static_cast<std::size_t>(i)].measurement.descriptor = picture(6 * 0x9E3779B97F4A7C15ull);

  // The budget of 16 is larger than the 13 distinct views (12 moving frames and one still), so
  // there are free places that topping up could wrongly fill with repeats.
  const auto result = selectVideoKeyframes(list, 16);
  int fromTheStill = 0;
  for (const auto& c : result.selected) fromTheStill += c.index >= 6 && c.index < 40;
  EXPECT_EQ(fromTheStill, 1) << "selected: " << ::testing::PrintToString(indices(result.selected));
  for (const auto& frame : result.frames) {
    if (frame.candidateIndex > 6 && frame.candidateIndex < 40 && !frame.selected) {
      // Only the first reason is checked, as further reasons may follow it.
      EXPECT_EQ(frame.rejectionReasons.front(), R::nearDuplicate) << "candidate " << frame.candidateIndex;
    }
  }
  // The moving frames on either side are all still there.
  for (const std::int64_t index : {0, 1, 2, 3, 4, 5, 40, 41, 42, 43, 44, 45}) {
    EXPECT_TRUE(result.frames[static_cast<std::size_t>(index)].selected) << "candidate " << index;
  }
}

TEST(KeyframeSelection, DerivedScores) {
  const auto fast = candidate(0, 0, {.quality = 1.0, .motion = 19});
  EXPECT_DOUBLE_EQ(adjustedQualityScore(fast), 0.84);
  // 0.7224 is 0.84 * 0.86: the selection score of this fast frame lies below its adjusted quality.
  // For the slow duplicate below, the two scores are equal.
  EXPECT_DOUBLE_EQ(keyframeSelectionScore(fast), 0.7224);
  const auto duplicate = candidate(1, 0, {.quality = 0.5, .motion = 1.0, .duplicate = 0.97});
  // Both conditions hold: 0.97 is above 0.96 and motion 1.0 is below 1.2.
  EXPECT_TRUE(isNearDuplicate(duplicate));
  EXPECT_DOUBLE_EQ(adjustedQualityScore(duplicate), 0.34);
  EXPECT_DOUBLE_EQ(keyframeSelectionScore(duplicate), 0.34);
  // Both thresholds are strict.
  EXPECT_FALSE(isNearDuplicate(candidate(2, 0, {.motion = 1.2, .duplicate = 0.99})));
  // The duplicate score sits exactly on its threshold while the motion is well inside, so this
  // fails only if the comparison admits equality. The case before does the same for motion.
  EXPECT_FALSE(isNearDuplicate(candidate(3, 0, {.motion = 0.5, .duplicate = 0.96})));
}

TEST(KeyframeSelection, ThinningUsesTimeSlices) {
  // 10 candidates to 4: slices 0-1, 2-4, 5-6, 7-9; the best of each is the last.
  std::vector<VideoKeyframeCandidate> list;
  // The list is built latest first, so thinning must order it by time before slicing; the
  // candidate with index i sits at list[9 - i].
  for (int i = 9; i >= 0; --i) list.push_back(candidate(i, i, {.quality = 0.1 + 0.01 * i}));
  list[0].measurement.metrics.qualityScore = 0.9;  // index 9
  for (int i : {1, 4, 6}) list[9 - i].measurement.metrics.qualityScore = 0.9;
  EXPECT_EQ(indices(thinToBudget(list, 4)), (std::vector<std::int64_t>{1, 4, 6, 9}));
  // Equal scores keep the earliest of each slice.
  for (auto& c : list) c.measurement.metrics.qualityScore = 0.5;
  // The earliest means earliest in time, not first in the input, which runs backwards here. The
  // answers are the starts of the four slices.
  EXPECT_EQ(indices(thinToBudget(list, 4)), (std::vector<std::int64_t>{0, 2, 5, 7}));
  // A budget equal to the count leaves the list whole.
  EXPECT_EQ(thinToBudget(list, 10).size(), 10u);
}

TEST(KeyframeSelection, MinimumSegmentLength) {
  // 100 candidates, budget 10: a segment needs 5 candidates before it can close.
  std::vector<VideoKeyframeCandidate> pool;
  for (int i = 0; i < 100; ++i) pool.push_back(candidate(i, i, {.motion = 100}));
  // Motion 100 passes the threshold of 1.0 at the very first candidate, so the minimum length
  // alone holds a segment open: 100 candidates in fives make 20 segments.
  const auto segments = splitCandidatesByMotion(pool, 10, 1.0);
  ASSERT_EQ(segments.size(), 20u);
  for (const auto& s : segments) EXPECT_EQ(s.size(), 5u);
  // An empty pool gives one empty segment; a short tail is kept as the last segment.
  EXPECT_EQ(splitCandidatesByMotion({}, 3, 1.0).size(), 1u);
  pool.resize(12);
  // Motion adds up within a segment: one candidate gives 100, below 150, and the second gives 200,
  // which closes it. Twelve candidates therefore make 6 pairs.
  const auto tail = splitCandidatesByMotion(pool, 3, 150.0);  // min length 2, closes every 2
  ASSERT_EQ(tail.size(), 6u);
}

TEST(KeyframeSelection, SegmentationStopsWhenTheCountIsEnough) {
  // Motion 1 each, T starts at 1.8 (quantile 1 x 1.35 < 1.8): pairs close, 10 segments of 2.
  std::vector<VideoKeyframeCandidate> pool;
  for (int i = 0; i < 20; ++i) pool.push_back(candidate(i, i, {.motion = 1}));
  EXPECT_EQ(segmentKeyframeCandidates(pool, 10).size(), 10u);  // within 5..10: kept
  // Budget 3: 10 segments are too many, T grows until at most 3 remain but at least 2.
  const auto three = segmentKeyframeCandidates(pool, 3);
  // A range is checked instead of an exact count, because the outcome depends on the steps in
  // which T grows.
  EXPECT_GE(three.size(), 2u);
  EXPECT_LE(three.size(), 3u);
}

TEST(KeyframeSelection, EqualSegmentScoresKeepTheEarlierCandidate) {
  // Positions 1 and 3 of a 5-long segment have the same preference (0.86).
  KeyframeSegment segment;
  for (int i = 0; i < 5; ++i) segment.push_back(candidate(i, i, {.quality = 0.1}));
  // Positions 1 and 3 are equally far from the middle, and 0.9 against 0.1 keeps the middle
  // candidate from winning on its place alone. With the two tied, the order of scanning decides.
  segment[1].measurement.metrics.qualityScore = 0.9;
  segment[3].measurement.metrics.qualityScore = 0.9;
  EXPECT_EQ(indices(pickSegmentWinners({segment}, std::nullopt)), (std::vector<std::int64_t>{1}));
}

// The straightforward form of topping up: rescan every candidate's distance per addition.
std::vector<VideoKeyframeCandidate> referenceBackfill(std::vector<VideoKeyframeCandidate> selection,
                                                      std::vector<VideoKeyframeCandidate> pool,
                                                      std::int64_t budget) {
  // The pools of this test are built in time order already.
  while (static_cast<std::int64_t>(selection.size()) < budget) {
    // Chosen frames are found in the pool by index, because distance is counted in pool positions
    // and not in seconds. A chosen frame that is not in the pool adds no position.
    std::vector<std::size_t> positions;
    for (const auto& s : selection)
      for (std::size_t p = 0; p < pool.size(); ++p)
        if (pool[p].index == s.index) positions.push_back(p);
    // -1 means nothing found yet, so the first eligible candidate is taken whatever its score,
    // even zero.
    int best = -1;
    double bestScore = 0;
    for (std::size_t p = 0; p < pool.size(); ++p) {
      bool taken = false;
      for (auto q : positions) taken |= q == p;
      if (taken || isNearDuplicate(pool[p])) continue;
      double score = keyframeSelectionScore(pool[p]);
      if (!positions.empty()) {
        double gap = 1e18;
        for (auto q : positions) gap = std::min(gap, std::abs(double(p) - double(q)));
        // For scores from 0 to 1 the factor runs from 0.6 to 1, so distance dominates: score 0.8
        // at gap 4 gives 0.92 * 4 = 3.68, while score 0 at gap 7 gives 4.2 and wins. With nothing
        // chosen yet there is no distance, and the score stands alone.
        score = (0.4 * score + 0.6) * gap;
      }
      // The strict comparison keeps the earlier of two equal candidates; the tested function must
      // break ties the same way for the lists to match.
      if (best < 0 || score > bestScore) {
        best = static_cast<int>(p);
        bestScore = score;
      }
    }
    // The candidates left are all taken or near duplicates, so the selection ends below the budget
    // instead of looping forever.
    if (best < 0) break;
    selection.push_back(pool[best]);
  }
  return selection;
}

TEST(KeyframeSelection, TopUpMatchesTheDirectDefinition) {
  // A fixed seed makes each run draw the same pools, so a failing round can be repeated.
  std::mt19937 rng(42);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  for (int round = 0; round < 20; ++round) {
    std::vector<VideoKeyframeCandidate> pool;
    const int n = 5 + static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) {
      // The jitter stays below the 0.25 s spacing, so times rise with the index, as
      // referenceBackfill requires. Duplicate scores from 0.9 to 1 and motion from 0 to 3 fall on
      // both sides of the near-duplicate thresholds, so pools mix eligible and barred candidates.
      pool.push_back(candidate(i, i * 0.25 + unit(rng) * 0.2,
                               {.quality = unit(rng), .motion = unit(rng) * 3,
                                .duplicate = 0.9 + unit(rng) * 0.1}));
    }
    // About one candidate in seven is chosen beforehand. The seed may be empty, which exercises
    // the choice by score alone, or already exceed the budget, in which case nothing is added.
    std::vector<VideoKeyframeCandidate> seed;
    for (int i = 0; i < n; ++i)
      if (rng() % 7 == 0) seed.push_back(pool[i]);
    const std::int64_t budget = 1 + rng() % n;
    // The lists are compared unsorted, so the order of the additions must agree as well as the
    // set.
    EXPECT_EQ(indices(backfillToBudget(seed, pool, budget)), indices(referenceBackfill(seed, pool, budget)))
        << "round " << round;
  }
}

TEST(KeyframeSelection, ResultIsSortedByTimeAndRecordsFollowInputOrder) {
  std::mt19937 rng(9);
  std::vector<VideoKeyframeCandidate> list;
  for (int i = 0; i < 90; ++i) {
    // Indices go up in twos so that an index never equals its list position after the first; code
    // that mixes up the two would fail the checks below.
    list.push_back(candidate(i * 2, i * 0.2, {.quality = 0.3 + (rng() % 50) / 100.0,
                                              .motion = double(rng() % 12)}));
  }
  const auto result = selectVideoKeyframes(list, 15);
  EXPECT_EQ(result.selected.size(), 15u);
  for (std::size_t i = 1; i < result.selected.size(); ++i)
    EXPECT_LT(result.selected[i - 1].requestedTimeSeconds, result.selected[i].requestedTimeSeconds);
  ASSERT_EQ(result.frames.size(), list.size());
  std::size_t selected = 0;
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(result.frames[i].candidateIndex, list[i].index);
    selected += result.frames[i].selected;
    // Selected and without reasons must go together in both directions: a rejected frame always
    // says why.
    EXPECT_EQ(result.frames[i].selected, result.frames[i].rejectionReasons.empty());
  }
  EXPECT_EQ(selected, 15u);
}

VideoKeyframeSelectionManifest sampleManifest() {
  VideoKeyframeSelectionManifest m;
  // The time is a whole second, so the text form loses nothing and the manifest read back can
  // compare equal.
  m.generatedAt = *parseIsoDate("2026-12-17T10:11:12Z");
  m.videoPath = "/captures/IMG_0042.MOV";
  m.preset = "balanced";
  m.durationSeconds = 10.5;
  m.analyzedFrameCount = 2;
  m.selectedFrameCount = 1;
  // The two entries cover both shapes: a chosen frame with a file name and no reasons, and a
  // rejected one with reasons and no file name. The indices 0 and 2 leave a gap, so an index
  // cannot be rebuilt from the position.
  m.frames = {
      {.candidateIndex = 0, .requestedTimeSeconds = 0.25, .selected = true,
       .outputFileName = "frame_00001.jpg", .sharpnessScore = 0.5, .laplacianVariance = 120,
       .textureScore = 0.4, .exposureScore = 1, .motionScore = 0, .duplicateScore = 0,
       .qualityScore = 0.7, .selectionScore = 0.7},
      {.candidateIndex = 2, .requestedTimeSeconds = 0.75, .selected = false,
       .sharpnessScore = 0.01, .laplacianVariance = 0.5, .textureScore = 0.05,
       .exposureScore = 0.9, .motionScore = 2.5, .duplicateScore = 0.4, .qualityScore = 0.1,
       .selectionScore = 0.1, .rejectionReasons = {R::blurry, R::lowerQualityInSegment}},
  };
  return m;
}

TEST(KeyframeManifest, FileFormAndRoundTrip) {
  // The process id keeps test processes running side by side out of each other's folder; clearing
  // it first removes what an earlier process with the same id may have left.
  const auto dir = std::filesystem::path(::testing::TempDir()) / ("manifest-form-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto manifest = sampleManifest();
  writeKeyframeSelectionManifest(manifest, dir);
  const auto text = readFile(dir / "keyframe-selection.json");
  const Json json = parseJson(text);
  std::vector<std::string> keys;
  for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(it.key());
  // The whole list is compared, so an extra top-level key fails just as a missing one does.
  EXPECT_EQ(keys, (std::vector<std::string>{"analyzedFrameCount", "durationSeconds", "frames",
                                            "generatedAt", "preset", "schemaVersion",
                                            "selectedFrameCount", "videoPath"}));
  EXPECT_EQ(json["generatedAt"], "2026-12-17T10:11:12Z");
  EXPECT_TRUE(json["schemaVersion"].is_number_integer());
  EXPECT_TRUE(json["frames"][0]["rejectionReasons"].is_array());
  // No reasons are written as an empty array, whereas an absent file name leaves its key out
  // altogether. Readers of the file can rely on the array being there.
  EXPECT_TRUE(json["frames"][0]["rejectionReasons"].empty());
  EXPECT_FALSE(json["frames"][1].contains("outputFileName"));
  EXPECT_EQ(json["frames"][1]["rejectionReasons"][1], "LOWER_QUALITY_IN_SEGMENT");
  EXPECT_NE(text.find("\n  \"analyzedFrameCount\": 2,"), std::string::npos);  // pretty-printed
  EXPECT_EQ(readKeyframeSelectionManifest(dir), manifest);
}

TEST(KeyframeManifest, StrictDecoding) {
  const Json good = encodeKeyframeSelectionManifest(sampleManifest());
  // Each case below changes a fresh copy of this valid document in one place, so the error can
  // only come from that change.
  Json unknownReason = good;
  unknownReason["frames"][1]["rejectionReasons"][0] = "SOMETHING_ELSE";
  EXPECT_THROW(decodeKeyframeSelectionManifest(unknownReason), JsonError);
  for (const char* key : {"schemaVersion", "generatedAt", "videoPath", "frames"}) {
    Json missing = good;
    missing.erase(key);
    EXPECT_THROW(decodeKeyframeSelectionManifest(missing), JsonError) << key;
  }
  Json missingFrameKey = good;
  missingFrameKey["frames"][0].erase("selectionScore");
  EXPECT_THROW(decodeKeyframeSelectionManifest(missingFrameKey), JsonError);
  Json badDate = good;
  badDate["generatedAt"] = "yesterday";
  EXPECT_THROW(decodeKeyframeSelectionManifest(badDate), JsonError);
}

}  // namespace
}  // namespace ot
