/*
 * Reduces a project's media to a few counts and a ratio of ordered file names, then picks
 * candidates from them. The project overload collects images and source counts and passes them to
 * the overload that fills the summary, which gets its ratio through computeOrderedNameRatio and
 * numericNameKey. isSequenceLike turns the summary into one yes or no, on which both
 * protectedBaselineCandidates and canShareSequenceWork depend. healthRepairBudget stands apart and
 * needs only an image count.
 */
#include "app/reconstruction/records/run_input.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "app/media/capture/capture_media.h"

namespace ot {

ReconstructionAutomaticCandidate manualReconstructionCandidate(ReconstructionMatchingMode mode,
                                                               const ReconstructionRunOptions& options) {
  // Indexed by the enum's value, so the order must follow ReconstructionMatchingMode: sequence has
  // value 2 and gets "Sequence". A new mode needs its title at the same position.
  static constexpr std::array<const char*, 4> titles{"Automatic", "Adaptive", "Sequence", "All Pairs"};
  return {.id = "manual-" + std::string(rawValue(mode)),
          .title = titles[static_cast<std::size_t>(mode)],
          .matchingMode = mode,
          .options = options,
          .role = ReconstructionAutomaticCandidateRole::speculative};
}

// One video or generated frame is enough. Otherwise the images must come from a single folder
// source with no loose files, number at least 24 and have mostly rising numbers. With 24 numbered
// names there are 23 neighbouring pairs: 17 rising give 0.739 and pass, 16 give 0.696 and fail.
bool ReconstructionRunInput::isSequenceLike() const {
  return videoSourceCount > 0 || generatedFrameCount > 0 ||
         (imageFolderSourceCount == 1 && imageFileSourceCount == 0 && imageCount >= 24 && orderedNameRatio >= 0.72);
}

ReconstructionRunInput makeReconstructionRunInput(const std::vector<ReconstructionRunInputImage>& images,
                                                  const ReconstructionRunInputSourceCounts& sources) {
  ReconstructionRunInput input{.videoSourceCount = sources.video,
                               .imageFolderSourceCount = sources.imageFolder,
                               .imageFileSourceCount = sources.imageFile};
  std::set<std::string> folders;
  std::vector<std::string> names;
  for (const auto& image : images) {
    ++input.imageCount;
    if (image.isGeneratedFrame) ++input.generatedFrameCount;
    // Made absolute and normalized first, so "a/x.jpg" and "./a/y.jpg" count as one directory.
    // This works on the text of the path alone; two links to the same folder still count as two.
    folders.insert(std::filesystem::absolute(image.file).lexically_normal().parent_path().string());
    // The order of the images is kept, since the ratio compares each numbered name with the one
    // before it.
    names.push_back(image.file.filename().string());
  }
  input.imageDirectoryCount = static_cast<std::int64_t>(folders.size());
  input.orderedNameRatio = computeOrderedNameRatio(names);
  return input;
}

ReconstructionRunInput makeReconstructionRunInput(const OrvaleProject& project) {
  std::vector<ReconstructionRunInputImage> images;
  for (const auto& item : makeCaptureMediaSnapshot(project.sources, project.url).items)
    if (item.kind == CapturePreviewItemKind::image) images.push_back({item.url, item.isGeneratedFrame});
  ReconstructionRunInputSourceCounts counts;
  // Generated frames have already entered through the snapshot's images, so leaving their folder
  // out here keeps them from also counting as an image folder source.
  for (const auto& source : project.sourcesExcludingExtractedFrames()) {
    switch (source.kind) {
      case CaptureSourceKind::video: ++counts.video; break;
      case CaptureSourceKind::imageFolder: ++counts.imageFolder; break;
      case CaptureSourceKind::imageFile: ++counts.imageFile; break;
    }
  }
  return makeReconstructionRunInput(images, counts);
}

std::optional<std::int64_t> numericNameKey(std::string_view name) {
  const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(name.data(), static_cast<int32_t>(name.size())));
  std::string best;
  int32_t bestLength = 0;
  std::string run;
  int32_t runLength = 0;
  const auto finishRun = [&] {
    // Length is counted in digits, not in UTF-8 bytes, and a tie goes to the later run:
    // "IMG_2024_0042" has two runs of four digits and gives 42.
    if (runLength > 0 && runLength >= bestLength) {
      best = run;
      bestLength = runLength;
    }
    run.clear();
    runLength = 0;
  };
  for (int32_t i = 0; i < text.length();) {
    const UChar32 c = text.char32At(i);
    if (u_charType(c) == U_DECIMAL_DIGIT_NUMBER) {
      icu::UnicodeString(c).toUTF8String(run);
      ++runLength;
    } else {
      finishRun();
    }
    i += U16_LENGTH(c);
  }
  // Closes a run that reaches the end of the name, which the loop leaves open.
  finishRun();
  if (bestLength == 0) return std::nullopt;
  // Only plain ASCII digit runs read as numbers; other decimal digits give no key.
  std::int64_t value = 0;
  const auto* end = best.data() + best.size();
  const auto [ptr, ec] = std::from_chars(best.data(), end, value);
  // The whole run must be read. A value above the 64-bit range, such as twenty nines, gives no
  // key, and no shorter run is tried in its place.
  if (ec != std::errc{} || ptr != end) return std::nullopt;
  return value;
}

// Names without a key are skipped, so the numbers on either side of one become neighbours. Equal
// numbers do not count as rising: keys 1, 2, 3, 4, 5, 6, 7, 7 give 6 of 7, about 0.86.
double computeOrderedNameRatio(const std::vector<std::string>& names) {
  std::vector<std::int64_t> keys;
  for (const auto& name : names)
    if (const auto key = numericNameKey(name)) keys.push_back(*key);
  // Also keeps the divisor below from reaching zero, or wrapping around for an empty list.
  if (keys.size() < 8) return 0;
  std::size_t increasing = 0;
  for (std::size_t i = 1; i < keys.size(); ++i)
    if (keys[i - 1] < keys[i]) ++increasing;
  return static_cast<double>(increasing) / static_cast<double>(keys.size() - 1);
}

// Options are spelled out even where they match the defaults, so a changed default does not alter
// this baseline. The designated initializers must keep the order in which ReconstructionRunOptions
// declares its fields.
ReconstructionAutomaticCandidate protectedSequenceBaseline() {
  return {.id = "protected-quality-sequence-global-first-v1",
          .title = "protected quality sequence (global first, incremental fallback)",
          .matchingMode = ReconstructionMatchingMode::sequence,
          .options = {.featureSettings = {.maxImageSize = 3200, .maxFeatureCount = 8192},
                      .mapperMode = ReconstructionMapperMode::global,
                      .viewGraphCalibrationEnabled = true,
                      .adaptiveRepairEnabled = false,
                      .adaptiveRescueEnabled = false,
                      .acceptancePolicy = ReconstructionAcceptancePolicy::fail,
                      .cameraGroupingMode = ReconstructionCameraGroupingMode::sharedSingleCamera,
                      .featureComputeMode = ReconstructionFeatureComputeMode::cpu,
                      .guidedMatchingEnabled = false,
                      .sequenceOverlap = 20,
                      .pairGraphAblationMode = ReconstructionPairGraphAblationMode::none,
                      .workCacheEnabled = true,
                      .resourceBudgetEnabled = false},
          .role = ReconstructionAutomaticCandidateRole::protectedBaseline};
}

// Differs from the sequence baseline's options in four places: mapper, view graph calibration,
// camera grouping and sequence overlap.
ReconstructionAutomaticCandidate protectedExhaustiveBaseline() {
  return {.id = "protected-quality-exhaustive-incremental-v1",
          .title = "protected quality exhaustive baseline",
          .matchingMode = ReconstructionMatchingMode::allPairs,
          .options = {.featureSettings = {.maxImageSize = 3200, .maxFeatureCount = 8192},
                      .mapperMode = ReconstructionMapperMode::incremental,
                      .viewGraphCalibrationEnabled = false,
                      .adaptiveRepairEnabled = false,
                      .adaptiveRescueEnabled = false,
                      .acceptancePolicy = ReconstructionAcceptancePolicy::fail,
                      .cameraGroupingMode = ReconstructionCameraGroupingMode::automatic,
                      .featureComputeMode = ReconstructionFeatureComputeMode::cpu,
                      .guidedMatchingEnabled = false,
                      .sequenceOverlap = 10,
                      .pairGraphAblationMode = ReconstructionPairGraphAblationMode::none,
                      .workCacheEnabled = true,
                      .resourceBudgetEnabled = false},
          .role = ReconstructionAutomaticCandidateRole::protectedBaseline};
}

std::vector<ReconstructionAutomaticCandidate> protectedBaselineCandidates(const ReconstructionRunInput& input) {
  if (input.imageCount <= 0) return {};
  // Tested before the size limit, so a long video still gets a baseline. The limit holds only for
  // all-pairs matching, whose work grows with the square of the count: 120 images make 7140 pairs.
  if (input.isSequenceLike()) return {protectedSequenceBaseline()};
  if (input.imageCount <= 120) return {protectedExhaustiveBaseline()};
  return {};
}

bool canShareSequenceWork(const ReconstructionRunInput& input,
                          const std::vector<ReconstructionAutomaticCandidate>& candidates) {
  // The empty test must come before front(), which is undefined on an empty vector.
  if (!input.isSequenceLike() || candidates.empty()) return false;
  const auto& first = candidates.front().options;
  // Compares the matching mode and the feature and matching options; candidates may still differ
  // in others, such as the mapper or the repair switches. The first candidate is included because
  // its matching mode needs checking too.
  return std::all_of(candidates.begin(), candidates.end(), [&](const auto& candidate) {
    const auto& options = candidate.options;
    return candidate.matchingMode == ReconstructionMatchingMode::sequence &&
           options.featureSettings == first.featureSettings && options.cameraGroupingMode == first.cameraGroupingMode &&
           options.featureComputeMode == first.featureComputeMode &&
           options.guidedMatchingEnabled == first.guidedMatchingEnabled &&
           options.sequenceOverlap == first.sequenceOverlap;
  });
}

std::int64_t healthRepairBudget(std::int64_t inputCount) {
  const std::int64_t n = std::max<std::int64_t>(inputCount, 1);
  const double keep = n <= 120 ? 0.9 : 0.82;
  // Rounding the kept share up favours keeping images: 25 images keep 23 and may lose 2, while 9
  // or fewer may lose none. The lower share makes the budget jump from 12 at 120 images to 21 at
  // 121.
  const auto kept = static_cast<std::int64_t>(std::ceil(keep * static_cast<double>(n)));
  return std::max<std::int64_t>(n - kept, 0);
}

}  // namespace ot
