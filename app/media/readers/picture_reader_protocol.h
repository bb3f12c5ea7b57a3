#pragma once
// The lines the application and its picture-reader processes exchange. A request goes to the
// reader's stdin, its answers come back on the reader's stdout, one line each, fields separated
// by single spaces. A field that may hold any byte (a path, a maker's name, a reason) is
// percent-escaped, so it never holds a space or a line break. The reader's stdin is a socket:
// with a request that names a file the application sends the file's descriptor (opened by the
// application, without following a link), which the reader reads the file through. Pixels do
// not travel in lines: once decoded, the reader asks for memory to hand them over in ("handover
// W H"); the application checks the size against what the request allows, makes memory of
// exactly that size for this request alone (sealed against growing and shrinking), and sends
// its descriptor with the line "region" (or "refused"); the reader writes the pixels into it and
// answers with their size, which must be the size it asked for.
//
// A video is read over several requests to one reader: "video-open" opens it (the reader keeps
// it open, so frames asked for in increasing times are decoded on from where the last one was;
// the request says how many videos the readers decode at once, which share the cores),
// "video-frame" asks for one frame, whose pixels go to the request's pixel file as a picture's
// do, and "video-close" lets it go. Any other request closes an open video first. A player asks
// with "video-seek" for the frame shown at a time and then with "video-next" for the frames after
// it, one each, decoded on without seeking; both answer with the frame's presentation time
// ("frame"), and "video-next" past the last frame with "end".
//
// While it decodes, a reader asks for memory from the one budget all readers share ("reserve N",
// answered "granted" on its stdin) and gives it back ("release N"); a decode larger than the whole
// budget the reader refuses itself. Whatever it holds when it goes back to the pool (a lease's
// end), or when it dies, the application gives back for it.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/media/pictures/image_io.h"
#include "app/media/readers/picture_reader.h"
#include "app/media/video/video_codec.h"
#include "app/media/video/video_frames.h"

namespace ot::picture_reader {

std::string escapeField(std::string_view text);
std::optional<std::string> unescapeField(std::string_view field);

struct Request {
  enum class Kind { header, pixels, videoOpen, videoFrame, videoClose, videoSeek, videoNext };
  Kind kind = Kind::header;
  std::uint64_t id = 0;  // the one its answer carries
  std::filesystem::path file;
  // With pixels: the longer side at most, and the turn.
  std::optional<int> maxPixelSize;
  ImageOrientation orientation = ImageOrientation::upright;
  // With videoOpen: how many videos the readers decode at once, this one included.
  int videosDecoding = 1;
  // With videoFrame and videoSeek: the time in the video and the box the frame
  // is fitted to; with videoNext the box alone.
  double seconds = 0;
  int maxWidth = 0;
  int maxHeight = 0;

  bool operator==(const Request&) const = default;
};

// The reader is up and waits for requests.
struct Ready {
  bool operator==(const Ready&) const = default;
};
// The reader sets memory aside from the shared budget (reserve) or gives it back.
struct BudgetChange {
  bool reserve = true;
  std::uint64_t bytes = 0;
  bool operator==(const BudgetChange&) const = default;
};
// The decoded pixels are in the memory the application handed over for them: width * height * 4
// bytes of RGBA.
struct PixelsWritten {
  int width = 0;
  int height = 0;
  bool operator==(const PixelsWritten&) const = default;
};
// The reader has decoded pixels of this size and asks for memory to hand them over in.
struct RegionAsked {
  PixelsWritten pixels;
  bool operator==(const RegionAsked&) const = default;
};

// The video of a "video-open" is open: its length, stored size, turn and frame count.
struct VideoOpened {
  std::optional<double> durationSeconds;  // absent when the file does not say
  int width = 0;                          // as stored, before the rotation
  int height = 0;
  int rotationDegrees = 0;  // clockwise, to show it upright
  std::optional<std::int64_t> frameCount;  // absent when unknown
  // The length the file states when its data ends before it (cut short); absent otherwise.
  std::optional<double> statedDurationSeconds;
  std::optional<VideoCodec> codec;  // absent from a reader that does not tell it
  // Where the video's clock jumps over time without a frame, in order (told with the codec).
  std::vector<VideoTimeSpan> clockJumps;
  // How many bytes at the file's start and at its end hold nothing that can be read, where no
  // clock of the container says how long the video they held ran; absent where there are none.
  std::optional<std::int64_t> unreadableStartBytes;
  std::optional<std::int64_t> unreadableEndBytes;
  bool operator==(const VideoOpened&) const = default;
};
// The open video's data holds no frame at the time asked for (the file is cut short there), or
// the frame there is damaged.
struct FrameMissing {
  std::string reason;
  bool damaged = false;
  bool operator==(const FrameMissing&) const = default;
};
// A player's frame is in the memory handed over for it, as with PixelsWritten; it is shown at
// `seconds` in the video.
struct FrameWritten {
  PixelsWritten pixels;
  double seconds = 0;
  bool operator==(const FrameWritten&) const = default;
};
// The open video has no frame after the last one handed to a player.
struct VideoEnded {
  bool operator==(const VideoEnded&) const = default;
};
// The open video is let go.
struct VideoClosed {
  bool operator==(const VideoClosed&) const = default;
};

using Answer = std::variant<Ready, BudgetChange, PictureHeader, PixelsWritten, PictureReadFailure, VideoOpened,
                            FrameMissing, VideoClosed, FrameWritten, VideoEnded, RegionAsked>;

inline bool isVideoRequest(const Request& request) {
  return request.kind == Request::Kind::videoOpen || request.kind == Request::Kind::videoFrame ||
         request.kind == Request::Kind::videoClose || request.kind == Request::Kind::videoSeek ||
         request.kind == Request::Kind::videoNext;
}

// Whether the reader answers the request with pixels (a picture's, a frame's), handed over in
// memory the application makes for the request.
inline bool handsOverPixels(const Request& request) {
  return request.kind == Request::Kind::pixels || request.kind == Request::Kind::videoFrame ||
         request.kind == Request::Kind::videoSeek || request.kind == Request::Kind::videoNext;
}

// A line a reader writes: the id of the request it answers (or asks memory for), and the answer.
struct Reply {
  std::uint64_t requestId = 0;
  Answer answer;
  bool operator==(const Reply&) const = default;
};

// Each with its line break. An answer's line alone (without the id that begins a reply) is
// encoded by encodeAnswer.
std::string encodeRequest(const Request& request);
std::string encodeAnswer(const Answer& answer);
std::string encodeReply(std::uint64_t requestId, const Answer& answer);
// A line without its line break; nothing when it is not one of the above.
std::optional<Request> decodeRequest(std::string_view line);
std::optional<Answer> decodeAnswer(std::string_view line);
std::optional<Reply> decodeReply(std::string_view line);

// The most characters of a reader's reason the application shows.
inline constexpr std::size_t kMaxReasonCharacters = 300;
// A reason a reader gave (for a file's failure, a frame's absence), as the application shows it:
// one line of at most kMaxReasonCharacters characters, cut with "…", in valid UTF-8, without
// control characters or the marks that turn the direction of text (a file's bytes may have
// chosen them, to make a name read as another), and with at most three combining marks on a
// letter (more would stack over the text above and below). Line breaks and tabs become spaces.
std::string boundedReason(std::string_view reason);

// How a reader's failure to hand over the pixels it decoded begins (the application had no memory
// for them): the file is not to blame.
inline constexpr std::string_view kHandoverFailure = "its pixels could not be handed over";

// Whether the request names a file, whose descriptor the application sends with it.
inline bool namesFile(const Request& request) {
  return request.kind == Request::Kind::header || request.kind == Request::Kind::pixels ||
         request.kind == Request::Kind::videoOpen;
}

// The application's answer to "reserve".
inline constexpr std::string_view kGranted = "granted";
// The application's answers to "handover": the memory's descriptor comes with kRegion.
inline constexpr std::string_view kRegion = "region";
inline constexpr std::string_view kRegionRefused = "refused";

}  // namespace ot::picture_reader
