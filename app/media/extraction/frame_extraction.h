#pragma once
// Turns a video into a folder of still keyframes inside the project: a frame budget from the
// duration and a preset, a candidate pass of small scored frames, keyframe selection, and a
// final pass that writes the chosen frames as JPEG files with "keyframe-selection.json". All
// files are written into a hidden sibling folder that replaces the frames folder only when
// complete, so a failed or cancelled extraction leaves the earlier frames as they were.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/common/cancellation.h"
#include "app/media/extraction/keyframe_selection.h"
#include "app/media/video/video_frames.h"

namespace ot {

// `automatic` is the preset whose raw value is "auto" (a C++ keyword).
enum class VideoFrameExtractionPreset { automatic, fewer, balanced, more };

const std::vector<VideoFrameExtractionPreset>& allVideoFrameExtractionPresets();
std::string_view rawValue(VideoFrameExtractionPreset preset);
// Exact, case-sensitive match of the four raw values.
std::optional<VideoFrameExtractionPreset> videoFrameExtractionPresetFromRaw(std::string_view raw);

// Frame budget: at least 1; 1 for a duration that is not a positive finite number.
std::int64_t targetFrameCount(VideoFrameExtractionPreset preset, double durationSeconds,
                              std::optional<std::int64_t> maxFrameCount);
std::int64_t autoTargetFrameCount(double durationSeconds);
std::int64_t candidateFrameCount(VideoFrameExtractionPreset preset, std::int64_t budget,
                                 double durationSeconds);

struct VideoFrameExtractionProgress {
  std::int64_t completedFrames = 0;
  std::int64_t totalFrames = 0;
  std::string detail;  // "candidate frames" or "selected frames"

  bool operator==(const VideoFrameExtractionProgress&) const = default;
};

enum class VideoFrameExtractionErrorCode { unreadableVideo, cannotWriteFrame };

class VideoFrameExtractionError : public std::runtime_error {
 public:
  explicit VideoFrameExtractionError(VideoFrameExtractionErrorCode code);
  VideoFrameExtractionErrorCode code() const { return code_; }
  static std::string description(VideoFrameExtractionErrorCode code);

 private:
  VideoFrameExtractionErrorCode code_;
};

// The project's folder of all frames folders: project / "Media" / "Frames".
std::filesystem::path framesRootPath(const std::filesystem::path& projectPath);

// The frames folder name of a video: the letters and digits of its file name without the
// extension, joined by "-", then a short fingerprint of the video's full path and "-frames"
// ("IMG_0042.MOV" in /captures gives "IMG-0042-<8 hex digits>-frames"). The fingerprint keeps
// videos apart whose names differ only in separators or extension, or that share a name in
// two folders. Pure computation.
std::string videoFramesFolderName(const std::filesystem::path& videoPath);
std::filesystem::path videoFramesFolderPath(const std::filesystem::path& videoPath,
                                            const std::filesystem::path& projectPath);

// Files named "frame_*" with the extension "jpg" in any case, hidden entries skipped; 0 when the
// folder cannot be listed.
std::int64_t countExtractedFrames(const std::filesystem::path& videoPath,
                                  const std::filesystem::path& projectPath);

// Removes the file or folder (with its contents) when something is at the path, a dangling
// link included; nothing there is no error. An item outside the scope folder (the scope itself
// counts as inside) is refused. Throws std::filesystem::filesystem_error.
void removeScopedItemIfExists(const std::filesystem::path& item, const std::filesystem::path& scope);
void removeAllExtractedFrames(const std::filesystem::path& projectPath);

using VideoFrameExtractionProgressHandler = std::function<void(const VideoFrameExtractionProgress&)>;

// Fewer frames kept than the budget asked for, and why: how many of the candidates left out were
// near copies of the frame before them, blurred, too dark or bright, or showed too little detail.
struct VideoKeyframeShortfall {
  std::int64_t asked = 0;
  std::int64_t kept = 0;
  std::int64_t lookedAt = 0;  // the candidates measured, the kept ones among them
  std::int64_t nearCopies = 0;
  std::int64_t blurred = 0;
  std::int64_t badlyExposed = 0;
  std::int64_t plain = 0;
  bool operator==(const VideoKeyframeShortfall&) const = default;
};

struct VideoFrameExtractionResult {
  std::filesystem::path folder;
  // Where the video's frames are missing from its file (the file cut short, its data broken
  // off): no frame comes from there. Empty for a whole video.
  std::vector<VideoTimeSpan> lostSpans;
  // Where the decoder reports the video's frames damaged (their data changed, or decoded from
  // frames that are): no frame comes from there either. Empty for a sound video.
  std::vector<VideoTimeSpan> damagedSpans;
  // Where the file's data ends (its start) before the end of the length it states (its end): the
  // file was cut short, and the rest of its video is not in it. Nothing for a whole file.
  std::optional<VideoTimeSpan> cutOff;
  // Where the video's last frame is (its start) long before the length its reader gives (its
  // end): the frames do not bear that length out, and were asked for up to the last one alone.
  std::optional<VideoTimeSpan> unborneLength;
  // How many bytes at the file's start, and at its end, hold nothing that can be read, where no
  // clock of its container says how long the video there ran (a transport stream's): its frames
  // there are lost. Nothing where there are none.
  std::optional<std::int64_t> unreadableStartBytes;
  std::optional<std::int64_t> unreadableEndBytes;
  // Where its reader could not give the frames (it stalled or ended on each twice), and why, in
  // the reader's words: those frames are lost, the others kept.
  std::vector<VideoTimeSpan> unreadableSpans;
  std::string unreadableReason;
  // Where the video's clock jumps over time that holds no frame (a recording paused, a clock
  // set): the frames were taken on either side, none asked for in between.
  std::vector<VideoTimeSpan> clockJumps;
  // Frames chosen that did not come again for writing.
  std::int64_t framesNotReadAgain = 0;
  // Set when fewer frames were kept than the budget asked for.
  std::optional<VideoKeyframeShortfall> shortfall;
};

// What a person reads about the lost stretches after an extraction: "The video is damaged from
// 1.0 s to 2.0 s: no frames could be taken from there." Empty when nothing was lost.
std::string lostVideoSpansText(const std::vector<VideoTimeSpan>& spans);
// The same of the damaged stretches: "The video's frames from 5.0 s to 8.0 s are damaged: none
// was taken from there." Empty when none is.
std::string damagedVideoSpansText(const std::vector<VideoTimeSpan>& spans);
// The same of a file whose data ends before its video: "The file's video data ends at 9.9 s,
// though its video runs to 20.0 s: the rest is missing from the file, and no frame could be taken
// from there." Empty for a whole file.
std::string cutOffVideoText(const std::optional<VideoTimeSpan>& cutOff);
// The same of a length the frames do not bear out: "The file says its video runs to 27500h 00m
// 00s, but its frames end at 1.0 s: frames were taken up to there alone." Empty where they do.
std::string unborneLengthText(const std::optional<VideoTimeSpan>& length);
// The same of the bytes lost at the file's ends: "The first 480 KB of the file could not be read:
// its frames there are lost." Empty where none are.
std::string unreadableVideoBytesText(std::optional<std::int64_t> startBytes, std::optional<std::int64_t> endBytes);
// The same of frames the reader could not give: "The video's frames from 0.3 s to 0.5 s could not
// be read (it took longer than 20 seconds to read): none was taken from there."
std::string unreadableVideoSpansText(const std::vector<VideoTimeSpan>& spans, const std::string& reason);
// The same of the clock's jumps: "The video's clock jumps from 10.0 s to 50m 10s (its recording
// paused, or its clock was set): no frame lies between, so none was asked for there."
std::string clockJumpsText(const std::vector<VideoTimeSpan>& jumps);
// "Only 1 of the 90 frames asked for was kept: of the other frames looked at, 269 were near copies
// of the frames before them." Where fewer were looked at than asked for, it says how many were:
// "Only 1 of the 218 frames asked for was kept: only 2 frames of the video could be looked at, and
// of those not kept, 1 was a near copy of a frame before it." Empty when the budget was met.
std::string shortfallText(const std::optional<VideoKeyframeShortfall>& shortfall);
// All of them, the cut first, joined by spaces; empty for a whole, sound video whose budget was met.
std::string videoSpansText(const VideoFrameExtractionResult& result);

// Extracts, scores, selects and writes the keyframes of a video into its frames folder.
// Frames missing from a damaged file, or damaged in it, are passed over and their stretches
// returned; only a video of which no frame decodes fails. Throws VideoFrameExtractionError, MediaError (the video cannot
// be opened or decoded), std::filesystem::filesystem_error / std::system_error (folders, files)
// or CancellationError.
// The video is decoded in a picture reader, which the token stops when it is cancelled.
VideoFrameExtractionResult extractVideoKeyframes(const std::filesystem::path& videoPath,
                                                 const std::filesystem::path& projectPath,
                                                 VideoFrameExtractionPreset preset,
                                                 std::optional<std::int64_t> maxFrameCount,
                                                 const VideoFrameExtractionProgressHandler& progress = {},
                                                 const CancellationToken& token = {});
// The same with the video's frames taken from `video`.
VideoFrameExtractionResult extractVideoKeyframes(VideoFrameSource& video, const std::filesystem::path& videoPath,
                                                 const std::filesystem::path& projectPath,
                                                 VideoFrameExtractionPreset preset,
                                                 std::optional<std::int64_t> maxFrameCount,
                                                 const VideoFrameExtractionProgressHandler& progress = {},
                                                 const CancellationToken& token = {});

// The fallback candidate pass: `count` frames at the middles of equal slices, measured and
// scored, without progress reports; frames missing from the file are passed over.
std::vector<VideoKeyframeCandidate> sampleUniformKeyframeCandidates(VideoFrameSource& video,
                                                                    std::int64_t count,
                                                                    double durationSeconds,
                                                                    const CancellationToken& token = {});

// Writes a frame as a JPEG file at quality 0.92; throws VideoFrameExtractionError
// (cannotWriteFrame) when the file cannot be created or completed.
void writeJpegFrame(const RasterImage& image, const std::filesystem::path& path);

}  // namespace ot
