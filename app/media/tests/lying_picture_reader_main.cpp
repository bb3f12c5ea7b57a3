// A stand-in picture reader for the pool's tests that speaks the protocol itself and decodes
// nothing: it answers each request with a 2 x 2 picture (or a video of 16 x 16 pixels, whose
// frame at T seconds has every byte 1 + T * 10, rounded), handed over as the real reader hands
// pixels over, except that it lies, or misbehaves, as a reader whose decoder went wrong might,
// when the file's name (for a video's frames, the opened video's name) holds one of these words
// (those that end "-once" do so in the first reader only, which leaves FILE.once beside the file):
//   oversize   asks for memory for a picture of 150000 x 150000 pixels, and states it
//   otherside  hands over a 2 x 2 picture and states one of 3 x 3
//   unhanded   states a picture without having asked for memory for it
//   twice      asks for memory twice for one picture
//   garbage    answers with a line that is no answer
//   unasked    answers with an answer of another request ("closed")
//   endless    writes 64 MiB without a line break
//   greedy     reserves more than half the decode budget, twice, before it answers
//   frames-crash  opens the video, and dies on each of its frames
//   frames-break-out  opens the video, and on its first frame tries what "escape" tries
//   fidget     reserves and gives back a little memory every 100 ms, 30 times, before it answers
//   flood-release  writes a million "release 1" lines before it answers
//   flood-reserve  writes "reserve 0" lines without end, and never reads what it is granted
//   idle-flood  answers, then writes a million "release 1" lines while no request waits
//   open-flood, open-flood-once  opens the video, then writes a million "ready" lines while no
//              request waits
//   frames-stall, frames-stall-once  stalls on a video's frames from 0.15 s on, never answering
//   lag-once   answers a video's third frame with its answer to the second (an extra answer),
//              and each request after with the answer to the one before
//   reason-huge  fails with a reason of 10 MB; reason-long with one of 100 KB; reason-marks with
//              one of several lines holding control characters and marks that turn the text;
//              reason-stacked with one whose letters each carry 20 combining marks (a video's
//              opening fails so too)
//   close-term, close-abort  ends by SIGTERM, or by abort, as its video is closed
//   keep-region  hands the picture over, keeps the memory's descriptor and writes into it again
//              after it answered
//   hard-frames  hands a video's frames as pictures of 64 x 36 pixels with a pattern that moves
//              with time; stalls on every frame from 0.35 s to 0.5 s, in every reader, and on
//              each from 0.5 s to 0.65 s the first time it is asked (FILE-<ms>.once beside it)
//   length-1e10, length-1e300  states that length in seconds, and 32400 frames, for its video
//   length-9.9e7  states 9.9e7 s and 32400 frames (with "uncounted", no frame count), though its
//              frames, as hard-frames' are, span a second: a frame asked for past it is missing,
//              and the frame shown there is the last, at 29/30 s
//   time-minus, time-1e300, time-2e63ns  states a player's frames at -1 s, at 1e300 s, and at
//              2^63 ns
//   escape     confines itself as the real reader does, then tries what a decoder taken over by
//              a file might: to start a process (one that leaves the reader's session and
//              outlives it); should that be let through, to run a program, to open a socket and
//              to signal the application, and it fails with a reason saying how each went
//   hold-wait  reserves 40% of the decode budget, then 40% more while holding it, before it
//              answers; reserve-max reserves 2^64-1 bytes
//   reason-joined  fails with a reason whose letter carries marks joined by ZERO WIDTH JOINERs;
//              reason-cut with one whose 4,800th byte is inside a character
// As the real reader does, it answers a video's frames only while it holds the video open (a
// fresh reader holds none), and it hands pixels over as that one does; unlike that
// one it confines itself only for "escape" and "frames-break-out", as its lies need more than
// decoding does.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <thread>
#include <string>
#include <string_view>
#include <vector>

#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>

#include "app/media/readers/picture_reader_confinement.h"
#include "app/media/readers/picture_reader_protocol.h"
#include "app/media/readers/pixel_handover.h"
#include "app/media/readers/reader_input.h"

namespace {

namespace fs = std::filesystem;
namespace protocol = ot::picture_reader;

constexpr int kStatedSide = 150000;
// The last frame of a video whose frames span a second, at 30 frames a second.
constexpr double kLastFrameSeconds = 29.0 / 30;

std::uint64_t answering = 0;  // the id of the request answered

void say(const protocol::Answer& answer) {
  std::cout << protocol::encodeReply(answering, answer) << std::flush;
}

// The application's lines, and the descriptors that come with them.
ot::ReaderInput input(STDIN_FILENO);

// Memory asked for as the real reader asks for it.
class AskedRegions final : public ot::PixelRegions {
 public:
  int ask(const protocol::PixelsWritten& size) override {
    say(protocol::RegionAsked{size});
    while (const auto line = input.next()) {
      if (*line == protocol::kRegion) return input.takeDescriptor();
      if (*line == protocol::kRegionRefused) return -1;
    }
    std::_Exit(0);
  }
};
AskedRegions regions;

// A reservation as a real decode makes, which the pool grants before the pixels come.
void reserve(std::uint64_t bytes) {
  say(protocol::BudgetChange{true, bytes});
  while (const auto line = input.next())
    if (*line == protocol::kGranted) return;
}

void writeFile(const fs::path& file, std::size_t bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string pixels(bytes, '\x7f');
  (void)!::write(fd, pixels.data(), pixels.size());
  ::close(fd);
}

bool has(const std::string& name, const char* word) { return name.find(word) != std::string::npos; }

// Whether this is the first reader to get here for `file`: it marks the file so.
bool firstTime(const fs::path& file) {
  const fs::path mark = file.string() + ".once";
  if (fs::exists(mark)) return false;
  writeFile(mark, 1);
  return true;
}

ot::PixelHandover honestHandover(regions);
int keptRegion = -1;  // for "keep-region"

// A picture of 2 x 2 pixels, every byte `value`, handed over as the real reader does.
protocol::Answer handOverHonestly(unsigned char value) {
  ot::RasterImage image{.width = 2, .height = 2};
  image.rgba.assign(16, value);
  return honestHandover.handOver(image);
}

// Hands the pixels of a picture over (or fails to) as `name` says, and states its size.
protocol::Answer handOver(const std::string& name, unsigned char value = 0x7f) {
  if (has(name, "oversize")) {
    const int region = regions.ask({kStatedSide, kStatedSide});
    if (region >= 0) ::close(region);
    return protocol::PixelsWritten{kStatedSide, kStatedSide};
  }
  if (has(name, "unhanded")) return protocol::PixelsWritten{2, 2};
  if (has(name, "twice")) {
    const int region = regions.ask({2, 2});
    if (region >= 0) ::close(region);
  }
  if (has(name, "keep-region")) {
    const int region = regions.ask({2, 2});
    if (region < 0) return ot::PictureReadFailure{"no memory was given"};
    (void)!::pwrite(region, std::string(16, static_cast<char>(value)).data(), 16, 0);
    // Kept, and written again once the request was answered (see main).
    keptRegion = region;
    return protocol::PixelsWritten{2, 2};
  }
  auto handed = handOverHonestly(value);
  if (has(name, "otherside") && std::holds_alternative<protocol::PixelsWritten>(handed))
    return protocol::PixelsWritten{3, 3};
  return handed;
}

// A million budget lines of the request being answered, written in large pieces (a reader that
// floods writes as fast as the pipe takes it).
void flood(const std::string& line) {
  std::string piece;
  for (int i = 0; i < 1000; ++i) piece += line;
  for (int i = 0; i < 1000; ++i) std::cout << piece;
  std::cout << std::flush;
}

// How a call that should be refused went: "refused" when it failed with EPERM.
std::string verdict(bool failed) {
  if (!failed) return "done";
  return errno == EPERM ? "refused" : std::string("failed (") + std::strerror(errno) + ")";
}

// For "escape": what came of each attempt, in one line.
std::string escape() {
  if (const auto confined = ot::confinePictureReader(); !confined) return "not confined: " + confined.error();
  std::string report = "process: ";
  const pid_t child = ::fork();
  if (child == 0) {
    // Out of the reader's process group, so signalling the group would not end it.
    ::setsid();
    for (const int fd : {0, 1, 2}) ::close(fd);
    std::this_thread::sleep_for(std::chrono::seconds(5));
    std::_Exit(0);
  }
  report += verdict(child < 0);
  // A program that does not exist: a refused call fails before the path is looked up.
  const char* arguments[] = {"/nonexistent/program", nullptr};
  ::execv(arguments[0], const_cast<char* const*>(arguments));
  report += "; program: " + (errno == EPERM ? std::string("refused") : std::string("allowed"));
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  report += "; socket: " + verdict(socket < 0);
  if (socket >= 0) ::close(socket);
  report += "; signal: " + verdict(::kill(::getppid(), 0) != 0);
  report += "; own signal: " + verdict(::kill(::getpid(), 0) != 0);
  return report;
}

std::string reasonFor(const std::string& name) {
  if (has(name, "escape")) return escape();
  if (has(name, "reason-huge")) return std::string(10 << 20, 'x');
  if (has(name, "reason-joined")) {
    std::string reason = "e";
    for (int i = 0; i < 30; ++i) reason += "\u0301\u0316\u200D";  // marks, joined on
    return reason + " end";
  }
  if (has(name, "reason-cut")) {
    // A letter, then characters that are not shown up to a two-byte letter across byte 4,800,
    // where a reason is first cut.
    std::string reason = "x" + std::string(4798, '\x01');
    while (reason.size() < (10 << 10)) reason += "\u00e9";
    return reason;
  }
  if (has(name, "reason-stacked")) {
    std::string reason;
    for (const char* letter : {"d", "a", "m", "a", "g", "e", "d"}) {
      reason += letter;
      for (int i = 0; i < 10; ++i) reason += "\u0301\u0316";  // an acute above, a grave below
    }
    return reason;
  }
  if (has(name, "reason-long")) {
    std::string reason;
    while (reason.size() < (100 << 10)) reason += "damaged ";
    return reason;
  }
  return "line one\n\x1b[31mred\x1b[0m\ttab\r\nfrom \u202ELTR\u202C and \u2067isolated\u2069 \u200Fmarks\u200E\x7f\u0085end";
}

// A video frame's pixels: every byte tells its time.
unsigned char frameValue(double seconds) { return static_cast<unsigned char>(1 + std::lround(seconds * 10)); }

// For "hard-frames": a frame with detail enough to be measured, its first byte telling its time
// as frameValue does, its pattern moving with it.
protocol::Answer handOverTextured(double seconds) {
  ot::RasterImage image{.width = 64, .height = 36};
  image.rgba.resize(64 * 36 * 4);
  const int shift = static_cast<int>(std::lround(seconds * 100));
  for (int y = 0; y < 36; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint32_t h = static_cast<std::uint32_t>(x + shift) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
      h = (h ^ (h >> 13)) * 1274126177u;
      unsigned char* pixel = &image.rgba[static_cast<std::size_t>(y * 64 + x) * 4];
      pixel[0] = pixel[1] = pixel[2] = static_cast<unsigned char>(40 + (h >> 16) % 176);
      pixel[3] = 255;
    }
  }
  image.rgba[0] = frameValue(seconds);
  return honestHandover.handOver(image);
}

// Whether this is the first reader asked for the frame at `seconds` of `file`: it marks it so.
bool firstTimeAt(const fs::path& file, double seconds) {
  return firstTime(file.string() + "-" + std::to_string(std::lround(seconds * 1000)));
}

// The time a player's frame is stated at.
double statedTime(const std::string& name, double seconds) {
  if (has(name, "time-minus")) return -1;
  if (has(name, "time-1e300")) return 1e300;
  if (has(name, "time-2e63ns")) return 9223372036.854775808;
  return seconds;
}

// For "lag-once": a request whose answer is held back, given with the request after it.
struct HeldAnswer {
  std::uint64_t id;
  protocol::Request request;
};

// A video frame's answer, its pixels handed over first unless they are there already.
protocol::Answer frameAnswer(const std::string& name, const protocol::Request& request, bool handOverPixels = true) {
  protocol::Answer written = protocol::PixelsWritten{2, 2};
  if (handOverPixels)
    written = has(name, "hard-frames") || has(name, "length-9.9e7") ? handOverTextured(request.seconds)
                                                                    : handOver(name, frameValue(request.seconds));
  const auto* pixels = std::get_if<protocol::PixelsWritten>(&written);
  if (!pixels || request.kind == protocol::Request::Kind::videoFrame) return written;
  return protocol::FrameWritten{*pixels, statedTime(name, request.seconds)};
}


}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::uint64_t budget = std::uint64_t{1} << 30;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--decode-budget") budget = std::stoull(argv[i + 1]);
  say(protocol::Ready{});
  std::string video;  // the open one's name
  fs::path videoFile;
  int frames = 0;  // the open video's frame requests so far
  bool lagging = false;
  std::optional<HeldAnswer> lastFrame;  // the last frame request answered
  std::optional<HeldAnswer> held;
  while (const auto line = input.next()) {
    const auto request = protocol::decodeRequest(*line);
    // The file's descriptor came with the request: this reader reads by name.
    if (request && protocol::namesFile(*request)) ::close(input.takeDescriptor());
    if (!request) {
      say(ot::PictureReadFailure{"the request could not be read"});
      continue;
    }
    answering = request->id;
    using Kind = protocol::Request::Kind;
    if (request->kind == Kind::videoOpen) {
      video = request->file.filename().string();
      videoFile = request->file;
      frames = 0;
      held.reset();
    }
    const std::string name = protocol::isVideoRequest(*request) ? video : request->file.filename().string();
    const fs::path file = protocol::isVideoRequest(*request) ? videoFile : request->file;
    const bool frame = request->kind == Kind::videoFrame || request->kind == Kind::videoSeek ||
                       request->kind == Kind::videoNext;
    // For "length-9.9e7": the frames end at a second.
    protocol::Request asked = *request;
    const bool spansASecond = has(name, "length-9.9e7");
    if (frame && spansASecond && asked.seconds > kLastFrameSeconds) {
      if (asked.kind == Kind::videoFrame) {
        say(protocol::FrameMissing{"the file's data ends at 1.0 s"});
        continue;
      }
      asked.seconds = kLastFrameSeconds;
    }
    if (frame && video.empty()) {
      say(ot::PictureReadFailure{"no video is open"});
      continue;
    }
    if (frame) ++frames;
    if (has(name, "garbage")) {
      std::cout << "\x01pixels everywhere%\n" << std::flush;
      continue;
    }
    if (has(name, "unasked") && request->kind != Kind::videoOpen) {
      say(protocol::VideoClosed{});
      continue;
    }
    if (has(name, "greedy")) {
      reserve(budget / 2 + 1);
      reserve(budget / 2 + 1);
    }
    if (has(name, "flood-release")) flood(protocol::encodeReply(answering, protocol::BudgetChange{false, 1}));
    if (has(name, "flood-reserve")) {
      const std::string line = protocol::encodeReply(answering, protocol::BudgetChange{true, 0});
      for (;;) flood(line);
    }
    if (has(name, "hold-wait")) {
      reserve(budget / 10 * 4);
      reserve(budget / 10 * 4);
    }
    if (has(name, "reserve-max")) reserve(~std::uint64_t{0});
    if (has(name, "fidget")) {
      for (int i = 0; i < 30; ++i) {
        reserve(64);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        say(protocol::BudgetChange{false, 64});
      }
    }
    if (frame && request->seconds >= 0.15 &&
        (has(name, "frames-stall-once") ? firstTime(file) : has(name, "frames-stall"))) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if (frame && has(name, "hard-frames") &&
        ((request->seconds >= 0.35 && request->seconds < 0.5) ||
         (request->seconds >= 0.5 && request->seconds < 0.65 && firstTimeAt(file, request->seconds)))) {
      for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    }
    if ((has(name, "reason-") || has(name, "escape")) && request->kind != Kind::videoClose) {
      say(ot::PictureReadFailure{reasonFor(name)});
      continue;
    }
    if (has(name, "lag-once") && frame && frames == 3 && firstTime(file)) lagging = true;
    if (has(name, "endless")) {
      const std::string chunk(1 << 20, 'x');
      for (int i = 0; i < 64; ++i) std::cout << chunk;
      std::cout << "\n" << std::flush;
      continue;
    }
    switch (request->kind) {
      case Kind::header: {
        ot::PictureHeader header{.width = 2, .height = 2, .channels = 4, .bitsPerSample = 8, .format = "png"};
        say(header);
        break;
      }
      case Kind::pixels: {
        reserve(64);
        const auto written = handOver(name);
        say(protocol::BudgetChange{false, 64});
        say(written);
        if (keptRegion >= 0) {
          // What it writes now reaches nothing: the pool took the pixels, and the memory was its
          // request's alone.
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          (void)!::pwrite(keptRegion, std::string(16, '\x01').data(), 16, 0);
        }
        if (has(name, "idle-flood")) flood(protocol::encodeReply(answering, protocol::BudgetChange{false, 1}));
        break;
      }
      case Kind::videoOpen: {
        const double length = has(name, "length-1e300")  ? 1e300
                              : has(name, "length-1e10") ? 1e10
                              : spansASecond             ? 9.9e7
                                                         : 1.0;
        const std::optional<std::int64_t> count =
            has(name, "uncounted") ? std::nullopt : std::optional<std::int64_t>(length > 1.0 ? 32400 : 30);
        say(protocol::VideoOpened{length, 16, 16, 0, count});
        if (has(name, "open-flood") && (!has(name, "open-flood-once") || firstTime(file)))
          flood(protocol::encodeReply(answering, protocol::Ready{}));
        break;
      }
      case Kind::videoFrame:
      case Kind::videoSeek:
      case Kind::videoNext: {
        if (has(name, "frames-break-out")) {
          say(ot::PictureReadFailure{escape()});
          break;
        }
        if (has(name, "frames-crash")) {
          std::signal(SIGSEGV, SIG_DFL);  // a sanitizer's handler would turn it into an exit
          std::raise(SIGSEGV);
        }
        if (!lagging) {
          say(frameAnswer(name, asked));
          if (has(name, "idle-flood")) flood(protocol::encodeReply(answering, protocol::BudgetChange{false, 1}));
          lastFrame = HeldAnswer{request->id, *request};
          break;
        }
        // One behind: the first time the second frame's answer once more (an extra answer, its
        // pixels still in the file), then each time the answer to the request before.
        if (held) {
          answering = held->id;
          say(frameAnswer(name, held->request));
        } else {
          answering = lastFrame->id;
          say(frameAnswer(name, lastFrame->request, false));
        }
        held = HeldAnswer{request->id, *request};
        break;
      }
      case Kind::videoClose:
        video.clear();
        held.reset();
        if (has(name, "close-term")) std::raise(SIGTERM);
        if (has(name, "close-abort")) std::abort();
        say(protocol::VideoClosed{});
        break;
    }
  }
  return 0;
}
