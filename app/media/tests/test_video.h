#pragma once
// Small videos made with libavcodec for the media tests and benchmarks: every frame carries its
// own number as a row of black and white blocks, a red marker in its bottom-left corner and a
// texture that moves with time, so a decoded frame tells which frame it is and which way is up.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "app/media/decoding/raster_image.h"

namespace ot::testing {

struct TestVideoSpec {
  int width = 192;
  int height = 108;
  int fps = 30;
  int frameCount = 60;
  std::string codec = "mpeg4";     // or "libx264", "mjpeg", "png"
  int gopSize = 12;
  int displayRotationClockwise = 0;  // stored in the display matrix
  // Stored mirrored left to right, the display matrix mirroring it back (after its rotation).
  bool mirrored = false;
  bool withAudio = false;            // an AAC track of a quiet tone as long as the video
  double audioExtraSeconds = 0;      // ... and this much longer
  int videoTrackCount = 1;           // the same pictures on this many video tracks
  double startSeconds = 0;           // the first frame's time stamp (may be negative)
  bool indexFirst = false;           // the index before the frames' data, as players stream it (MP4)
  std::string container = "mp4";     // or "matroska", "avi", "mpegts"
  int solidGrey = -1;                // 0..255: every frame that one flat grey, not the numbered picture
  int numberedFromFrame = -1;        // with solidGrey: the frames from this one on numbered again
  // ... or only the frames from `greyFrom` up to `greyTo` (a scene without detail, whose frames
  // take a few bytes each).
  int greyFrom = 0;
  int greyTo = std::numeric_limits<int>::max();
  int maxBFrames = 0;                // B-frames between references (MPEG-4 part 2; x264 chooses its own)
  // x264's own settings ("intra-refresh=1", "open-gop=1"), joined by ':'; none for other codecs.
  std::string x264Params;
  // x265's own settings ("keyint=60:min-keyint=60:bframes=2:open-gop=1"), joined by ':'.
  std::string x265Params;
  // The time stamps of the frames from `jumpAtFrame` on jump ahead by this much (a camera clock
  // set, a recording resumed).
  int jumpAtFrame = -1;
  double jumpSeconds = 0;
  // The encoder's own options ("deadline=realtime:cpu-used=8"), joined by ':', given as it opens.
  std::string encoderOptions;
  // The muxer's own options ("movflags=frag_keyframe+empty_moov", a fragmented MP4), joined by ':'.
  std::string muxerOptions;
};

// Writes the video file; throws std::runtime_error on failure.
void writeTestVideo(const std::filesystem::path& path, const TestVideoSpec& spec);

// Cuts the file off where the data of video frame `frame` (in decode order) begins, as a copy or
// a download that stopped there leaves it: with the index first, the index still lists every
// frame. Throws std::runtime_error when the file has no such frame.
void cutTestVideoBeforeFrame(const std::filesystem::path& path, int frame);

// Changes bytes inside the coded data of the video frames shown from `fromSeconds` up to
// `toSeconds`, every packet kept whole and in its place, as a bad disk sector or a damaged
// transfer leaves a file. Throws std::runtime_error when no frame is shown there.
void damageTestVideo(const std::filesystem::path& path, double fromSeconds, double toSeconds);

// Overwrites the whole coded data of the video frames shown from `fromSeconds` up to `toSeconds`
// with zero bytes, every packet kept in its place, as a pre-allocated download that never got
// there or an overwritten stretch leaves a file. Throws std::runtime_error when no frame is there.
void zeroTestVideo(const std::filesystem::path& path, double fromSeconds, double toSeconds);

// Overwrites every byte of the file from where the first video frame shown at `fromSeconds` or
// later is stored to the end of the last one shown before `toSeconds` with zero bytes, the
// container's own structure in between too (its clusters' or packets' headers, the audio), as a
// pre-allocated download that never filled that range leaves a file. Throws std::runtime_error
// when no frame is there.
void zeroTestVideoBytes(const std::filesystem::path& path, double fromSeconds, double toSeconds);

// The same stretch of bytes as zeroTestVideoBytes overwritten with seeded random bytes instead, as
// another file's data written over it leaves a file.
void randomizeTestVideoBytes(const std::filesystem::path& path, double fromSeconds, double toSeconds, std::uint32_t seed = 1);

// Replaces the whole coded data of the video frames shown from `fromSeconds` up to `toSeconds`
// with seeded random bytes, every packet kept in its place, as a stretch overwritten by another
// file's data leaves it. Throws std::runtime_error when no frame is there.
void garbleTestVideo(const std::filesystem::path& path, double fromSeconds, double toSeconds, std::uint32_t seed = 1);

// Flips one bit in the middle of the coded data of each of the video frames `frames` (numbers in
// decode order). Throws std::runtime_error when the file has fewer frames.
void flipBitInTestVideoFrames(const std::filesystem::path& path, const std::vector<int>& frames);

// Flips one bit in each of `count` video frames chosen by `seed` (never the first in decode
// order), at a place and bit the seed chooses in the middle half of the frame's coded data, past
// its headers, as a bad sector or a transfer error leaves a file. Gives the frames' numbers in
// decode order. Throws std::runtime_error when the file has too few frames.
std::vector<int> flipSeededBitsInTestVideo(const std::filesystem::path& path, int count, std::uint32_t seed);
// The same for the frames `frames` (numbers in decode order): each frame's bit is the one the
// seed chooses for it above.
void flipSeededBitsInTestVideoFrames(const std::filesystem::path& path, const std::vector<int>& frames, std::uint32_t seed);

// Every frame of the video as FFmpeg's decoder alone makes it of the data (with the checks the
// reader opens it with, see strictErrorChecks), decoded in order on one thread from the start: the bytes of its picture's planes, by its frame number counted at
// `fps` from the first frame's time (none where no frame of that time came out). What a damaged
// copy gives is compared with the clean file's so. And the packets (numbers in decode order) the
// decoder told of as damaged: it logged an error for one, refused it, or marked its frame.
struct DecodedFrames {
  std::vector<std::optional<std::string>> frames;
  std::vector<int> toldDamaged;
};
DecodedFrames decodeEveryFrame(const std::filesystem::path& path, int fps);

// Flips the bits `mask` of byte `offset` of the coded data of the video frame shown at
// `seconds` (a frame's headers: an MP4's H.264 packet has its first unit's header at 4). Throws
// std::runtime_error when no frame is shown there or its data is shorter.
void flipBitsInTestVideoFrameShownAt(const std::filesystem::path& path, double seconds, int offset, std::uint8_t mask);

// Overwrites `bytes` bytes from the start of the header of a fragmented MP4's `fragment`th
// fragment (from 1) with seeded random bytes. Throws std::runtime_error when it has no such one.
void overwriteMp4FragmentHeader(const std::filesystem::path& path, int fragment, std::size_t bytes, std::uint32_t seed = 1);

// Appends `bytes` bytes of seeded random data to the file, as a copy that ran on into another
// file's data leaves it.
void appendRandomBytes(const std::filesystem::path& path, std::uint64_t bytes, std::uint32_t seed = 1);

// Headers that tell more than the data holds, as damaged or made-up files have them.
// The MP4's movie header (written after the data) claims `seconds` as the movie's length.
void setMp4MovieDuration(const std::filesystem::path& path, double seconds);
// The MP4's first track gets an edit list of `entries` one-tick entries.
void addMp4EditList(const std::filesystem::path& path, int entries);
// The AVI's main header and its video stream's header claim `frames` frames.
void setAviFrameCount(const std::filesystem::path& path, std::uint32_t frames);
// The Matroska file's segment Duration becomes `value` (NaN, say).
void setMatroskaDuration(const std::filesystem::path& path, double value);

// The Matroska file's Cues (its index of keyframes, written last) become a Void element of the
// same size, as in a file whose recorder stopped before writing them or that never wrote any.
void removeMatroskaCues(const std::filesystem::path& path);

// The Matroska file's Segment declares no size (all ones), as a live recording's does: it runs
// to wherever its elements stop.
void setMatroskaSegmentSizeUnknown(const std::filesystem::path& path);

// Every position the Matroska file's Cues give of a cluster moves `bytes` bytes on (into the
// cluster it named), as in a file whose muxer counted its positions wrong. Throws
// std::runtime_error when it has no Cues or a moved position would not fit in its field.
void shiftMatroskaCueClusterPositions(const std::filesystem::path& path, std::int64_t bytes);

// Appends `count` clusters that hold nothing but their timestamp to the end of the Matroska
// file's segment (its size grown to hold them), as a muxer that opens a cluster for each packet of
// a stream with nothing to write leaves it.
void appendEmptyMatroskaClusters(const std::filesystem::path& path, std::int64_t count);

// The picture of frame `index` as the writer draws it.
RasterImage drawTestFrame(int width, int height, int index);

// Reads the frame number back from an upright, unscaled picture of a test frame (10 bits).
int readFrameNumber(const RasterImage& image);

// The frame number the test frame shown at `seconds` carries (its ten bits wrap).
inline int carriedFrameNumber(double seconds, int fps) { return static_cast<int>(std::llround(seconds * fps) % 1024); }

// The largest difference of a channel between two pictures of one size (256 when their sizes
// differ): how far a decoded frame is from the clean file's.
int largestDifference(const RasterImage& a, const RasterImage& b);

// Whether the pixel at (x, y) is clearly red.
bool isRedAt(const RasterImage& image, int x, int y);

// Overwrites `bytes` bytes of the file with zeros from where the first video frame shown at
// `fromSeconds` or later is stored, whatever lies there (the container's structure, other
// streams), as a bad stretch of a disk or a download leaves it. Throws std::runtime_error when no
// frame is shown there.
void zeroTestVideoBytesFrom(const std::filesystem::path& path, double fromSeconds, std::int64_t bytes);
// The same bytes overwritten with seeded random bytes instead, as another file's data written over
// them leaves the file.
void randomizeTestVideoBytesFrom(const std::filesystem::path& path, double fromSeconds, std::int64_t bytes,
                                 std::uint32_t seed = 1);

}  // namespace ot::testing
