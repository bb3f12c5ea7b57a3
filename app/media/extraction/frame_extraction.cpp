#include "app/media/extraction/frame_extraction.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <random>
#include <ranges>
#include <system_error>

#include <fmt/format.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include "app/common/ascii_text.h"
#include "app/common/item_identity.h"
#include "app/common/logger.h"
#include "app/common/number_format.h"
#include "app/common/path_swap.h"
#include "app/media/pictures/image_io.h"
#include "app/media/media_error.h"
#include "app/media/extraction/unreadable_stretch.h"
#include "app/media/video/video_clock_jumps.h"
#include "app/media/video/video_frame_count.h"
#include "app/media/readers/video_reader.h"

namespace fs = std::filesystem;

namespace ot {

namespace {

constexpr int kCandidateMaxSide = 720;
constexpr int kAnalysisWidth = 160;
constexpr int kFinalMaxWidth = 3840;
constexpr int kFinalMaxHeight = 2160;
constexpr int kJpegQuality = 92;
constexpr std::string_view kCandidateDetail = "candidate frames";
constexpr std::string_view kSelectedDetail = "selected frames";

bool isPositiveFinite(double d) { return std::isfinite(d) && d > 0; }

// A length a reader states may be any double: a count past what an integer holds stays at the
// largest a double counts exactly, which every bound on what a file holds then cuts down.
std::int64_t ceilAtLeastOne(double value) {
  constexpr double kLargestCount = 9007199254740992.0;  // 2^53
  if (!(value > 1)) return 1;
  return static_cast<std::int64_t>(std::ceil(std::min(value, kLargestCount)));
}

// Letters, marks and numbers of any script count as name characters.
bool isNameCharacter(UChar32 c) {
  return (U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK)) != 0;
}

std::uint64_t fingerprint(std::string_view text) {
  std::uint64_t hash = 0xcbf29ce484222325ull;  // FNV-1a, stable across runs and builds
  for (unsigned char c : text) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

std::string newUuidText() {
  std::random_device device;
  std::uint8_t bytes[16];
  for (int i = 0; i < 16; i += 4) {
    const std::uint32_t r = device();
    for (int k = 0; k < 4; ++k) bytes[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
  }
  bytes[6] = (bytes[6] & 0x0F) | 0x40;
  bytes[8] = (bytes[8] & 0x3F) | 0x80;
  std::string text;
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += fmt::format("{:02X}", bytes[i]);
  }
  return text;
}

void report(const VideoFrameExtractionProgressHandler& progress, std::int64_t done, std::int64_t total,
            std::string_view detail) {
  if (progress) progress({.completedFrames = done, .totalFrames = total, .detail = std::string(detail)});
}

// Measures one sampled frame and, when it can be measured, appends it as a candidate scored
// against the reference (the last measured frame), which it then becomes.
void appendCandidate(std::vector<VideoKeyframeCandidate>& candidates,
                     std::optional<CompactImageDescriptor>& reference, std::int64_t index, double time,
                     const RasterImage& image) {
  auto measurement = measureImageQuality(image, kAnalysisWidth);
  if (!measurement.descriptor) return;
  auto& descriptor = *measurement.descriptor;
  VideoKeyframeCandidate candidate;
  candidate.index = index;
  candidate.requestedTimeSeconds = time;
  const auto scores = compareKeyframes(reference ? &*reference : nullptr, descriptor);
  candidate.motionScore = scores.motionScore;
  candidate.duplicateScore = scores.duplicateScore;
  reference = descriptor;
  // Stored candidates drop their pixels; only the reference keeps a full luma grid.
  descriptor.lumaGrid.clear();
  descriptor.lumaGrid.shrink_to_fit();
  candidate.measurement = std::move(measurement);
  candidates.push_back(std::move(candidate));
}

// The candidates' equal slices of the time the video's frames span: where its clock jumps over
// time without a frame, the slices pass over the jump, so that no candidate asks for the frame
// held across it again and again.
class CandidateSlices {
 public:
  CandidateSlices(const HeldTimeline& timeline, std::int64_t count) : timeline_(timeline), count_(count) {}
  // The time asked for slice `i`: its middle.
  double middle(std::int64_t i) const {
    return timeline_.clockSeconds(timeline_.heldSeconds() * ((static_cast<double>(i) + 0.5) / static_cast<double>(count_)));
  }
  double start(std::int64_t i) const { return timeline_.clockSeconds(fraction(i), true); }
  double end(std::int64_t i) const { return timeline_.clockSeconds(fraction(i + 1)); }

 private:
  double fraction(std::int64_t i) const {
    return timeline_.heldSeconds() * static_cast<double>(i) / static_cast<double>(count_);
  }
  const HeldTimeline& timeline_;
  std::int64_t count_;
};

// Adds slice `i` to the stretches, joined to the last one where they meet: each sampled time
// stands for its slice.
void addSlice(std::vector<VideoTimeSpan>& spans, std::int64_t& lastSlice, std::int64_t i, const CandidateSlices& slices) {
  if (!spans.empty() && lastSlice == i - 1) {
    spans.back().endSeconds = slices.end(i);
  } else {
    spans.push_back({slices.start(i), slices.end(i)});
  }
  lastSlice = i;
}

// A plan over a single frame at 0 s still takes that frame.
constexpr double kShortestPlannedSeconds = 1e-3;

// The frames a file can hold: every frame's data takes some bytes of it, whatever length or
// count a reader states.
std::int64_t framesTheFileCanHold(const fs::path& video) {
  std::error_code error;
  const auto bytes = fs::file_size(video, error);
  if (error) return std::numeric_limits<std::int64_t>::max();
  return std::max<std::int64_t>(static_cast<std::int64_t>(bytes / kLeastVideoFrameBytes), 1);
}

std::string timeText(double seconds) {
  if (seconds < 60) return fmt::format("{:.1f} s", seconds);
  const auto whole = static_cast<long long>(std::lround(seconds));
  if (whole < 3600) return fmt::format("{}m {:02}s", whole / 60, whole % 60);
  return fmt::format("{}h {:02}m {:02}s", whole / 3600, whole / 60 % 60, whole % 60);
}

// "from 1.0 s to 2.0 s", "from 1.0 s to 2.0 s and from 3.0 s to 4.0 s", ...
std::string spansText(const std::vector<VideoTimeSpan>& spans) {
  std::string where;
  for (std::size_t i = 0; i < spans.size(); ++i) {
    if (i > 0) where += i + 1 == spans.size() ? " and " : ", ";
    where += fmt::format("from {} to {}", timeText(spans[i].startSeconds), timeText(spans[i].endSeconds));
  }
  return where;
}

const Logger& log() {
  static const Logger logger("media", "frame-extraction");
  return logger;
}

// Why a frame its reader could not give was lost, in the reader's few words.
std::string unreadableReason(const MediaError& error) {
  if (const auto* unreadable = dynamic_cast<const VideoFrameUnreadableError*>(&error)) return unreadable->reason();
  return error.what();
}

// Of the frames kept fewer than asked for: how many candidates were left out for a fault of
// their own, each by the one that says most (a near copy, blurred, too dark or bright, plain).
VideoKeyframeShortfall shortfallOf(const std::vector<VideoKeyframeSelectionFrame>& frames, std::int64_t asked,
                                   std::int64_t kept) {
  VideoKeyframeShortfall shortfall{.asked = asked, .kept = kept, .lookedAt = static_cast<std::int64_t>(frames.size())};
  for (const auto& frame : frames) {
    if (frame.selected) continue;
    // A copy of a kept frame says most: a flat picture is blurred and plain too.
    const std::pair<VideoKeyframeRejectionReason, std::int64_t*> causes[] = {
        {VideoKeyframeRejectionReason::nearDuplicate, &shortfall.nearCopies},
        {VideoKeyframeRejectionReason::blurry, &shortfall.blurred},
        {VideoKeyframeRejectionReason::clippedExposure, &shortfall.badlyExposed},
        {VideoKeyframeRejectionReason::lowTexture, &shortfall.plain},
    };
    for (const auto& [reason, count] : causes) {
      if (std::ranges::find(frame.rejectionReasons, reason) == frame.rejectionReasons.end()) continue;
      ++*count;
      break;
    }
  }
  return shortfall;
}

}  // namespace

std::optional<RasterImage> frameIfPresent(VideoFrameSource& video, double seconds, int maxWidth, int maxHeight,
                                          const CancellationToken& token) {
  try {
    return video.frameAt(seconds, maxWidth, maxHeight, token);
  } catch (const VideoFrameMissingError&) {
    return std::nullopt;
  }
}

const std::vector<VideoFrameExtractionPreset>& allVideoFrameExtractionPresets() {
  static const std::vector<VideoFrameExtractionPreset> all = {
      VideoFrameExtractionPreset::automatic, VideoFrameExtractionPreset::fewer,
      VideoFrameExtractionPreset::balanced, VideoFrameExtractionPreset::more};
  return all;
}

std::string_view rawValue(VideoFrameExtractionPreset preset) {
  switch (preset) {
    case VideoFrameExtractionPreset::automatic: return "auto";
    case VideoFrameExtractionPreset::fewer: return "fewer";
    case VideoFrameExtractionPreset::balanced: return "balanced";
    case VideoFrameExtractionPreset::more: return "more";
  }
  return "auto";
}

std::optional<VideoFrameExtractionPreset> videoFrameExtractionPresetFromRaw(std::string_view raw) {
  for (auto preset : allVideoFrameExtractionPresets()) {
    if (rawValue(preset) == raw) return preset;
  }
  return std::nullopt;
}

std::int64_t autoTargetFrameCount(double d) {
  if (!isPositiveFinite(d)) return 1;
  if (d <= 120) return ceilAtLeastOne(1.5 * d);
  if (d <= 600) return ceilAtLeastOne((d - 120) * 0.5 + 180);
  return ceilAtLeastOne((d - 600) * 0.15 + 420);
}

std::int64_t targetFrameCount(VideoFrameExtractionPreset preset, double d,
                              std::optional<std::int64_t> maxFrameCount) {
  if (!isPositiveFinite(d)) return 1;
  std::int64_t budget = 1;
  switch (preset) {
    case VideoFrameExtractionPreset::automatic: budget = autoTargetFrameCount(d); break;
    case VideoFrameExtractionPreset::fewer: budget = ceilAtLeastOne(d * 1.0); break;
    case VideoFrameExtractionPreset::balanced: budget = ceilAtLeastOne(d * 1.5); break;
    case VideoFrameExtractionPreset::more: budget = ceilAtLeastOne(d * 2.0); break;
  }
  if (maxFrameCount) budget = std::min(budget, std::max<std::int64_t>(*maxFrameCount, 1));
  return budget;
}

std::int64_t candidateFrameCount(VideoFrameExtractionPreset preset, std::int64_t budget, double d) {
  if (!isPositiveFinite(d)) return std::max<std::int64_t>(budget, 1);
  const std::int64_t factor = preset == VideoFrameExtractionPreset::automatic ? 3 : 2;
  return std::max(budget * factor, budget);
}

VideoFrameExtractionError::VideoFrameExtractionError(VideoFrameExtractionErrorCode code)
    : std::runtime_error(description(code)), code_(code) {}

std::string VideoFrameExtractionError::description(VideoFrameExtractionErrorCode code) {
  switch (code) {
    case VideoFrameExtractionErrorCode::unreadableVideo: return "The video could not be read.";
    case VideoFrameExtractionErrorCode::cannotWriteFrame: return "A frame could not be saved.";
  }
  return "The video could not be read.";
}

fs::path framesRootPath(const fs::path& projectPath) { return projectPath / "Media" / "Frames"; }

std::string videoFramesFolderName(const fs::path& videoPath) {
  const std::string stem = videoPath.stem().string();
  std::vector<std::string> pieces(1);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(stem.data());
  const int32_t length = static_cast<int32_t>(stem.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    if (c >= 0 && isNameCharacter(c)) {
      pieces.back().append(stem, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
    } else if (!pieces.back().empty()) {
      pieces.emplace_back();
    }
  }
  std::string joined;
  for (const auto& piece : pieces) {
    if (piece.empty()) continue;
    if (!joined.empty()) joined += '-';
    joined += piece;
  }
  if (joined.empty()) joined = "video";
  const std::uint64_t hash = fingerprint(fs::absolute(videoPath).lexically_normal().string());
  return fmt::format("{}-{:08x}-frames", joined, static_cast<std::uint32_t>(hash ^ (hash >> 32)));
}

fs::path videoFramesFolderPath(const fs::path& videoPath, const fs::path& projectPath) {
  return framesRootPath(projectPath) / videoFramesFolderName(videoPath);
}

std::int64_t countExtractedFrames(const fs::path& videoPath, const fs::path& projectPath) {
  std::error_code ec;
  fs::directory_iterator it(videoFramesFolderPath(videoPath, projectPath), ec);
  if (ec) return 0;
  std::int64_t count = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    const std::string name = it->path().filename().string();
    if (name.starts_with('.') || !name.starts_with("frame_")) continue;
    if (equalsIgnoringAsciiCase(it->path().extension().string(), ".jpg")) ++count;
  }
  return count;
}

void removeScopedItemIfExists(const fs::path& item, const fs::path& scope) {
  // The scope names what the caller may touch; a path that leads out of it ("..", another
  // folder) is refused rather than deleted.
  const fs::path inner = fs::absolute(item).lexically_normal();
  const fs::path outer = fs::absolute(scope).lexically_normal();
  const auto relative = inner.lexically_relative(outer);
  if (relative.empty() || *relative.begin() == "..") {
    throw fs::filesystem_error("Refusing to remove an item outside its scope", item, scope,
                               std::make_error_code(std::errc::operation_not_permitted));
  }
  if (itemThere(item)) fs::remove_all(item);
}

void removeAllExtractedFrames(const fs::path& projectPath) {
  removeScopedItemIfExists(framesRootPath(projectPath), projectPath);
}

void writeJpegFrame(const RasterImage& image, const fs::path& path) {
  try {
    writeJpeg(image, path, kJpegQuality);
  } catch (const MediaError&) {
    throw VideoFrameExtractionError(VideoFrameExtractionErrorCode::cannotWriteFrame);
  }
}

std::string lostVideoSpansText(const std::vector<VideoTimeSpan>& spans) {
  if (spans.empty()) return {};
  return fmt::format("The video is damaged {}: no frames could be taken from there.", spansText(spans));
}

std::string damagedVideoSpansText(const std::vector<VideoTimeSpan>& spans) {
  if (spans.empty()) return {};
  return fmt::format("The video's frames {} are damaged: none was taken from there.", spansText(spans));
}

std::string cutOffVideoText(const std::optional<VideoTimeSpan>& cutOff) {
  if (!cutOff) return {};
  // The reader knows where the data ends, not why: the file may have been cut short, or its last
  // bytes overwritten where they lie (zeros left by a copy that stopped).
  return fmt::format("The file's video data ends at {}, though its video runs to {}: the rest is missing from the "
                     "file, and no frame could be taken from there.",
                     timeText(cutOff->startSeconds), timeText(cutOff->endSeconds));
}

std::string unborneLengthText(const std::optional<VideoTimeSpan>& length) {
  if (!length) return {};
  return fmt::format("The file says its video runs to {}, but its frames end at {}: frames were taken up to there "
                     "alone.",
                     timeText(length->endSeconds), timeText(length->startSeconds));
}

std::string unreadableVideoBytesText(std::optional<std::int64_t> startBytes, std::optional<std::int64_t> endBytes) {
  std::vector<std::string> parts;
  for (const auto& [bytes, where] : {std::pair(startBytes, "first"), std::pair(endBytes, "last")}) {
    if (bytes && *bytes > 0)
      parts.push_back(fmt::format("The {} {} of the file could not be read: its frames there are lost.", where,
                                  byteCountText(static_cast<std::uint64_t>(*bytes))));
  }
  return fmt::format("{}", fmt::join(parts, " "));
}

std::string unreadableVideoSpansText(const std::vector<VideoTimeSpan>& spans, const std::string& reason) {
  if (spans.empty()) return {};
  return fmt::format("The video's frames {} could not be read ({}): none was taken from there.", spansText(spans),
                     reason);
}

std::string clockJumpsText(const std::vector<VideoTimeSpan>& jumps) {
  if (jumps.empty()) return {};
  return fmt::format("The video's clock jumps {} (its recording paused, or its clock was set): no frame lies {}, so "
                     "none was asked for there.",
                     spansText(jumps), jumps.size() == 1 ? "between" : "in those stretches");
}

std::string framesNotReadAgainText(std::int64_t count) {
  if (count <= 0) return {};
  if (count == 1) return "One frame chosen could not be read again and was left out.";
  return fmt::format("{} frames chosen could not be read again and were left out.", count);
}

std::string shortfallText(const std::optional<VideoKeyframeShortfall>& shortfall) {
  if (!shortfall || shortfall->kept >= shortfall->asked) return {};
  std::vector<std::string> causes;
  const auto add = [&](std::int64_t count, std::string_view one, std::string_view many) {
    if (count == 1) causes.push_back(fmt::format("1 {}", one));
    else if (count > 1) causes.push_back(fmt::format("{} {}", count, many));
  };
  add(shortfall->nearCopies, "was a near copy of a frame before it", "were near copies of the frames before them");
  add(shortfall->blurred, "was blurred", "were blurred");
  add(shortfall->badlyExposed, "was too dark or too bright", "were too dark or too bright");
  add(shortfall->plain, "showed too little detail", "showed too little detail");
  std::string text = fmt::format("Only {} of the {} frames asked for {} kept", shortfall->kept, shortfall->asked,
                                 shortfall->kept == 1 ? "was" : "were");
  std::string listed;
  for (std::size_t i = 0; i < causes.size(); ++i) {
    if (i > 0) listed += i + 1 == causes.size() ? " and " : ", ";
    listed += causes[i];
  }
  // Fewer frames looked at than asked for: the causes tell of those looked at alone, and the
  // count of them says why the rest were not kept.
  if (shortfall->lookedAt < shortfall->asked) {
    text += fmt::format(": only {} {} of the video could be looked at", shortfall->lookedAt,
                        shortfall->lookedAt == 1 ? "frame" : "frames");
    if (!causes.empty()) text += ", and of those not kept, " + listed;
    return text + ".";
  }
  if (causes.empty()) return text + ": the video holds no more that could be read.";
  return text + ": of the other frames looked at, " + listed + ".";
}

std::string videoSpansText(const VideoFrameExtractionResult& result) {
  std::string text;
  for (const std::string& part :
       {cutOffVideoText(result.cutOff), unborneLengthText(result.unborneLength),
        unreadableVideoBytesText(result.unreadableStartBytes, result.unreadableEndBytes),
        lostVideoSpansText(result.lostSpans), damagedVideoSpansText(result.damagedSpans),
        unreadableVideoSpansText(result.unreadableSpans, result.unreadableReason), clockJumpsText(result.clockJumps),
        framesNotReadAgainText(result.framesNotReadAgain), shortfallText(result.shortfall)}) {
    if (!part.empty()) text += (text.empty() ? "" : " ") + part;
  }
  return text;
}

std::vector<VideoKeyframeCandidate> sampleUniformKeyframeCandidates(VideoFrameSource& video, std::int64_t count,
                                                                    double duration,
                                                                    const CancellationToken& token) {
  std::vector<VideoKeyframeCandidate> candidates;
  std::optional<CompactImageDescriptor> reference;
  const HeldTimeline timeline(duration, video.clockJumps());
  const CandidateSlices slices(timeline, count);
  for (std::int64_t i = 0; i < count; ++i) {
    const double time = slices.middle(i);
    if (auto image = frameIfPresent(video, time, kCandidateMaxSide, kCandidateMaxSide, token))
      appendCandidate(candidates, reference, i, time, *image);
  }
  return candidates;
}

VideoFrameExtractionResult extractVideoKeyframes(const fs::path& videoPath, const fs::path& projectPath,
                               VideoFrameExtractionPreset preset, std::optional<std::int64_t> maxFrameCount,
                               const VideoFrameExtractionProgressHandler& progress,
                               const CancellationToken& token) {
  VideoReader video(videoPath, token);
  return extractVideoKeyframes(video, videoPath, projectPath, preset, maxFrameCount, progress, token);
}

VideoFrameExtractionResult extractVideoKeyframes(VideoFrameSource& video, const fs::path& videoPath,
                                                 const fs::path& projectPath, VideoFrameExtractionPreset preset,
                                                 std::optional<std::int64_t> maxFrameCount,
                                                 const VideoFrameExtractionProgressHandler& progress,
                                                 const CancellationToken& token) {
  const double statedLength = video.durationSeconds();
  if (!isPositiveFinite(statedLength)) {
    throw VideoFrameExtractionError(VideoFrameExtractionErrorCode::unreadableVideo);
  }
  // The frames are asked for over the length they bear out: a reader's length that runs far past
  // its last frame would have every candidate past that frame ask for nothing, or for it again.
  double duration = statedLength;
  std::optional<VideoTimeSpan> unborneLength;
  if (const auto last = video.lastFrameSeconds(token); last && !lastFrameBearsOut(*last, statedLength)) {
    duration = std::max(*last, kShortestPlannedSeconds);
    unborneLength = VideoTimeSpan{*last, statedLength};
  }
  const fs::path folder = videoFramesFolderPath(videoPath, projectPath);
  const fs::path root = folder.parent_path();
  const fs::path work = root / ("." + folder.filename().string() + "-extracting-" + newUuidText());
  fs::create_directories(root);
  fs::create_directories(work);
  try {
    // No more frames are asked for than the video holds, nor than its file can hold whatever
    // length is stated: more would be copies of its frames, or requests for nothing.
    const std::int64_t held = std::min(video.frameCount().value_or(std::numeric_limits<std::int64_t>::max()),
                                       framesTheFileCanHold(videoPath));
    // The budget follows the time the frames span: a jump in the clock holds no frame.
    const HeldTimeline timeline(duration, video.clockJumps());
    const double framesTime = timeline.heldSeconds();
    const std::int64_t budget = std::min(targetFrameCount(preset, framesTime, maxFrameCount), held);
    const std::int64_t candidateCount = std::min(candidateFrameCount(preset, budget, framesTime), held);
    const CandidateSlices slices(timeline, candidateCount);

    std::vector<VideoKeyframeCandidate> candidates;
    std::optional<CompactImageDescriptor> reference;
    // A damaged file loses the frames its data no longer holds, or holds damaged, not the others.
    std::vector<VideoTimeSpan> missing;
    std::vector<VideoTimeSpan> damaged;
    // A frame its reader could not give (it stalled or ended on it twice) is that frame's loss.
    std::vector<VideoTimeSpan> unreadable;
    std::string unreadableWhy;
    std::int64_t lastMissing = -2;
    std::int64_t lastDamaged = -2;
    std::int64_t lastUnreadable = -2;
    std::int64_t decoded = 0;
    UnreadableStretchSearch hardStretch(candidateCount);
    std::exception_ptr firstMissing;
    report(progress, 0, candidateCount, kCandidateDetail);
    // A stretch the reader cannot read, or holds no frame of (damaged or missing data), is passed
    // over once a few candidates in a row give none: an hour of bad data answered "damaged" a
    // few seconds a candidate, a request after a request. The candidates passed over are named
    // with the stretch, by what the frames before it said: none is taken from there.
    enum class Lost { unreadable, damaged, missing };
    Lost stretchKind = Lost::unreadable;
    int hardInARow = 0;
    const auto passOver = [&](UnreadableStretchSearch::PassedOver passed) {
      for (std::int64_t k = passed.from; k < passed.to; ++k) {
        if (stretchKind == Lost::damaged) addSlice(damaged, lastDamaged, k, slices);
        else if (stretchKind == Lost::missing) addSlice(missing, lastMissing, k, slices);
        else addSlice(unreadable, lastUnreadable, k, slices);
        report(progress, k + 1, candidateCount, kCandidateDetail);
      }
    };
    while (const auto next = hardStretch.next()) {
      token.throwIfCancelled();
      const std::int64_t i = *next;
      const double time = slices.middle(i);
      if (hardStretch.probing()) {
        // Looking for the stretch's end: a stretch the reader cannot read ends where it answers
        // at all, one of damaged or missing data where a frame comes (the reader tells frames
        // in an hour of garbage damaged or missing as it finds them).
        std::optional<Lost> lost;
        try {
          static_cast<void>(video.frameAt(time, kCandidateMaxSide, kCandidateMaxSide, token));
        } catch (const VideoFrameDamagedError&) {
          lost = Lost::damaged;
        } catch (const VideoFrameMissingError&) {
          lost = Lost::missing;
        } catch (const MediaError& error) {
          log().notice(videoPath.filename().string() + ": a frame could not be read: " + error.what());
          lost = Lost::unreadable;
        }
        const bool stretchGoesOn = stretchKind == Lost::unreadable ? lost == Lost::unreadable : lost.has_value();
        passOver(stretchGoesOn ? hardStretch.unreadable() : hardStretch.answered());
        continue;
      }
      UnreadableStretchSearch::PassedOver passed;
      try {
        appendCandidate(candidates, reference, i, time, video.frameAt(time, kCandidateMaxSide, kCandidateMaxSide, token));
        ++decoded;
        hardInARow = 0;
        passed = hardStretch.answered();
      } catch (const VideoFrameDamagedError&) {
        stretchKind = Lost::damaged;
        hardInARow = 0;
        passed = hardStretch.unreadable();
        addSlice(damaged, lastDamaged, i, slices);
        if (!firstMissing) firstMissing = std::current_exception();
      } catch (const VideoFrameMissingError&) {
        stretchKind = Lost::missing;
        hardInARow = 0;
        passed = hardStretch.unreadable();
        addSlice(missing, lastMissing, i, slices);
        if (!firstMissing) firstMissing = std::current_exception();
      } catch (const MediaError& error) {
        log().notice(videoPath.filename().string() + ": a frame could not be read: " + error.what());
        stretchKind = Lost::unreadable;
        passed = hardStretch.unreadable();
        // A video none of whose first frames can be read is no video to wait on frame by frame:
        // it fails with the reader's words. After a frame has read, a stretch is passed over.
        if (decoded == 0 && ++hardInARow >= kUnreadableFramesBeforeSkipping) throw;
        addSlice(unreadable, lastUnreadable, i, slices);
        if (unreadableWhy.empty()) unreadableWhy = unreadableReason(error);
        if (!firstMissing) firstMissing = std::current_exception();
      }
      report(progress, i + 1, candidateCount, kCandidateDetail);
      passOver(passed);
    }
    // Not one frame in the file: the decoder's own words say why.
    if (firstMissing && decoded == 0) std::rethrow_exception(firstMissing);
    if (candidates.empty()) candidates = sampleUniformKeyframeCandidates(video, budget, duration, token);
    // A video in which no frame can be measured gives no keyframes; replacing earlier frames
    // with an empty folder would lose them for nothing.
    if (candidates.empty()) throw VideoFrameExtractionError(VideoFrameExtractionErrorCode::unreadableVideo);

    auto selection = selectVideoKeyframes(candidates, budget);
    const auto selectedCount = static_cast<std::int64_t>(selection.selected.size());
    std::unordered_map<std::int64_t, std::string> fileNames;
    std::int64_t notReadAgain = 0;
    report(progress, 0, selectedCount, kSelectedDetail);
    for (std::int64_t j = 0; j < selectedCount; ++j) {
      token.throwIfCancelled();
      const auto& chosen = selection.selected[static_cast<std::size_t>(j)];
      // Decoded once already at this time; a frame that still will not come is passed over, and
      // counted.
      std::optional<RasterImage> image;
      try {
        image = frameIfPresent(video, chosen.requestedTimeSeconds, kFinalMaxWidth, kFinalMaxHeight, token);
      } catch (const MediaError& error) {
        log().notice(videoPath.filename().string() + ": a chosen frame could not be read again: " + error.what());
      }
      if (image) {
        const std::string name = fmt::format("frame_{:05d}.jpg", fileNames.size() + 1);
        writeJpegFrame(*image, work / name);
        fileNames[chosen.index] = name;
      } else {
        ++notReadAgain;
      }
      report(progress, j + 1, selectedCount, kSelectedDetail);
    }
    if (fileNames.empty()) throw VideoFrameExtractionError(VideoFrameExtractionErrorCode::unreadableVideo);

    VideoKeyframeSelectionManifest manifest;
    manifest.schemaVersion = 1;
    manifest.generatedAt = std::chrono::system_clock::now();
    manifest.videoPath = videoPath.string();
    manifest.preset = std::string(rawValue(preset));
    manifest.durationSeconds = duration;
    manifest.analyzedFrameCount = static_cast<std::int64_t>(selection.frames.size());
    manifest.selectedFrameCount = static_cast<std::int64_t>(fileNames.size());
    manifest.frames = std::move(selection.frames);
    // The record says what was written: a chosen frame that did not come again is not selected.
    for (auto& frame : manifest.frames) {
      if (auto it = fileNames.find(frame.candidateIndex); it != fileNames.end()) {
        frame.outputFileName = it->second;
      } else {
        frame.selected = false;
      }
    }
    writeKeyframeSelectionManifest(manifest, work);
    // The frames are flushed and swapped in whole; old frames that cannot be removed afterwards
    // are logged, not reported as a failed extraction.
    installPreparedItem(work, folder);
    VideoFrameExtractionResult result{folder, std::move(missing), std::move(damaged)};
    result.unreadableSpans = std::move(unreadable);
    result.unreadableReason = std::move(unreadableWhy);
    result.framesNotReadAgain = notReadAgain;
    result.clockJumps = timeline.jumps();
    if (const auto kept = static_cast<std::int64_t>(fileNames.size()); kept < budget)
      result.shortfall = shortfallOf(manifest.frames, budget, kept);
    if (const auto stated = video.statedDurationSeconds(); stated && *stated > statedLength)
      result.cutOff = VideoTimeSpan{statedLength, *stated};
    result.unborneLength = unborneLength;
    result.unreadableStartBytes = video.unreadableStartBytes();
    result.unreadableEndBytes = video.unreadableEndBytes();
    if (const std::string spans = videoSpansText(result); !spans.empty())
      log().notice(videoPath.filename().string() + ": " + spans);
    return result;
  } catch (...) {
    std::error_code ignored;
    fs::remove_all(work, ignored);
    throw;
  }
}

}  // namespace ot
