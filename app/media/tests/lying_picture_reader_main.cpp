// A stand-in picture reader for the pool's tests that speaks the protocol itself and decodes
// nothing: it answers each request with a 2 x 2 picture (or a video of 16 x 16 pixels), except
// that it lies, or misbehaves, as a reader whose decoder went wrong might, when the file's name
// (for a video's frames, the opened video's name) holds one of these words:
//   oversize   states a picture of 150000 x 150000 pixels, in a sparse pixel file of that size
//   fifo       puts a FIFO where its pixel file goes
//   symlink    puts a link to a file outside its folder there (one of the size it states)
//   hardlink   gives a file outside its folder a second name there
//   shortfile  writes fewer bytes than the picture it states
//   garbage    answers with a line that is no answer
//   unasked    answers with an answer of another request ("closed")
//   endless    writes 64 MiB without a line break
//   greedy     reserves more than half the decode budget, twice, before it answers
//   frames-crash  opens the video, and dies on each of its frames
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <string_view>

#include "app/media/picture_reader_protocol.h"

namespace {

namespace fs = std::filesystem;
namespace protocol = ot::picture_reader;

constexpr int kStatedSide = 150000;

void say(const protocol::Answer& answer) {
  std::cout << protocol::encodeAnswer(answer) << std::flush;
}

// A reservation as a real decode makes, which the pool grants before the pixels come.
void reserve(std::uint64_t bytes) {
  say(protocol::BudgetChange{true, bytes});
  std::string line;
  while (std::getline(std::cin, line) && line != protocol::kGranted) {
  }
}

void writeFile(const fs::path& file, std::size_t bytes) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const std::string pixels(bytes, '\x7f');
  (void)!::write(fd, pixels.data(), pixels.size());
  ::close(fd);
}

bool has(const std::string& name, const char* word) { return name.find(word) != std::string::npos; }

// Writes (or fails to write) the pixels of a picture to `file` as `name` says, and states its size.
protocol::PixelsWritten handOver(const std::string& name, const fs::path& file) {
  std::error_code ignored;
  fs::remove(file, ignored);
  const fs::path outside = file.parent_path().parent_path() / ("outside-" + file.filename().string());
  if (has(name, "oversize")) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    (void)!::ftruncate(fd, static_cast<off_t>(kStatedSide) * kStatedSide * 4);
    ::close(fd);
    return {kStatedSide, kStatedSide};
  }
  if (has(name, "fifo")) {
    ::mkfifo(file.c_str(), 0600);
  } else if (has(name, "symlink")) {
    writeFile(outside, 16);
    fs::create_symlink(outside, file, ignored);
  } else if (has(name, "hardlink")) {
    writeFile(outside, 16);
    fs::create_hard_link(outside, file, ignored);
  } else {
    writeFile(file, has(name, "shortfile") ? 10 : 16);
  }
  return {2, 2};
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  std::uint64_t budget = std::uint64_t{1} << 30;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == "--decode-budget") budget = std::stoull(argv[i + 1]);
  say(protocol::Ready{});
  std::string video;  // the open one's name
  std::string line;
  while (std::getline(std::cin, line)) {
    const auto request = protocol::decodeRequest(line);
    if (!request) {
      say(ot::PictureReadFailure{"the request could not be read"});
      continue;
    }
    using Kind = protocol::Request::Kind;
    if (request->kind == Kind::videoOpen) video = request->file.filename().string();
    const std::string name = protocol::isVideoRequest(*request) ? video : request->file.filename().string();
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
        const auto written = handOver(name, request->pixelFile);
        say(protocol::BudgetChange{false, 64});
        say(written);
        break;
      }
      case Kind::videoOpen: say(protocol::VideoOpened{1.0, 16, 16, 0, 30}); break;
      case Kind::videoFrame:
      case Kind::videoSeek:
      case Kind::videoNext: {
        if (has(name, "frames-crash")) {
          std::signal(SIGSEGV, SIG_DFL);  // a sanitizer's handler would turn it into an exit
          std::raise(SIGSEGV);
        }
        const auto written = handOver(name, request->pixelFile);
        if (request->kind == Kind::videoFrame) say(written);
        else say(protocol::FrameWritten{written, request->seconds});
        break;
      }
      case Kind::videoClose:
        video.clear();
        say(protocol::VideoClosed{});
        break;
    }
  }
  return 0;
}
