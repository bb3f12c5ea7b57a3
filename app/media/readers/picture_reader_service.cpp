#include "app/media/readers/picture_reader_service.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "app/media/decoding/decode_memory_budget.h"
#include "app/media/readers/handed_file.h"
#include "app/media/readers/picture_reader_confinement.h"
#include "app/media/readers/picture_reader_protocol.h"
#include "app/media/readers/pixel_handover.h"
#include "app/media/readers/reader_heap.h"
#include "app/media/readers/reader_input.h"
#include "app/media/readers/video_reader_service.h"

#if defined(__SANITIZE_ADDRESS__)
#define OT_READER_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OT_READER_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

namespace ot {

namespace {

namespace protocol = picture_reader;

// The most descriptors a reader holds: its streams, its libraries' few, a request's file and a
// handover's memory.
constexpr rlim_t kMostDescriptors = 64;

// While a video is open its reader walks its heap once every this many frames.
constexpr int kFramesBetweenHeapWalks = 64;

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const auto written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) ::_exit(0);  // the application is gone
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// The reader's line to the application, as a decode uses it: every decode's reservation is
// borrowed from the application's budget, the one all readers share, and every handover's memory
// is the application's, made for the request.
class ApplicationLine final : public DecodeMemoryLender, public PixelRegions {
 public:
  ApplicationLine(ReaderInput& in, int out) : in_(in), out_(out) {}
  // The request whose decode asks from now on (or the last one, while the reader decodes ahead).
  void serve(std::uint64_t requestId) { requestId_ = requestId; }
  void borrow(std::uint64_t bytes) override {
    writeAll(out_, protocol::encodeReply(requestId_, protocol::BudgetChange{true, bytes}));
    for (;;) {
      const auto line = in_.next();
      if (!line) ::_exit(0);
      if (*line == protocol::kGranted) return;
    }
  }
  void giveBack(std::uint64_t bytes) override {
    writeAll(out_, protocol::encodeReply(requestId_, protocol::BudgetChange{false, bytes}));
  }
  int ask(const protocol::PixelsWritten& size) override {
    writeAll(out_, protocol::encodeReply(requestId_, protocol::RegionAsked{size}));
    for (;;) {
      const auto line = in_.next();
      if (!line) ::_exit(0);
      if (*line == protocol::kRegion) return in_.takeDescriptor();
      if (*line == protocol::kRegionRefused) return -1;
    }
  }

 private:
  ReaderInput& in_;
  int out_;
  std::uint64_t requestId_ = 0;
};

protocol::Answer answer(const protocol::Request& request, int handedFile, const PictureDecoders& decoders,
                        PixelRegions& regions) {
  if (auto refused = notAPictureFile(request.file)) return *refused;
  if (auto refused = notTheHandedFile(request.file, handedFile)) return *refused;
  try {
    if (request.kind == protocol::Request::Kind::header) {
      auto header = decoders.header(request.file);
      if (!header) return header.error();
      return *header;
    }
    auto image = decoders.pixels(request.file, request.maxPixelSize, request.orientation);
    if (!image) return image.error();
    return PixelHandover(regions).handOver(*image);
  } catch (const DecodeTooLargeError& refused) {
    return PictureReadFailure{refused.what()};
  } catch (const std::bad_alloc&) {
    return PictureReadFailure{"it is too large to read"};
  } catch (const std::exception&) {
    return PictureReadFailure{kUnreadablePictureReason};
  }
}

// The application's end closes the reader's stdin. The reader itself looks at stdin only between
// files, and a decoder may loop for ever on one: a thread waits for the hang-up and ends the
// process, whatever it is doing. (A parent-death signal would come when the thread that started
// the reader ends, not the application.) Started before the address space is bounded.
void watchForTheApplicationsEnd() {
  std::thread([] {
    for (;;) {
      pollfd watched{.fd = STDIN_FILENO, .events = 0, .revents = 0};
      const int ready = ::poll(&watched, 1, -1);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0 || (watched.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0)
        ::_exit(0);
    }
  }).detach();
}

// Every path after an argument `name`.
std::vector<std::filesystem::path> pathArguments(int argc, char** argv, std::string_view name) {
  std::vector<std::filesystem::path> paths;
  for (int i = 1; i + 1 < argc; ++i)
    if (std::string_view(argv[i]) == name) paths.emplace_back(argv[i + 1]);
  return paths;
}

// The positive number of bytes after the argument `name`.
std::optional<std::uint64_t> byteCountArgument(int argc, char** argv, std::string_view name) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string_view(argv[i]) != name) continue;
    const std::string_view text(argv[i + 1]);
    std::uint64_t bytes = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), bytes);
    if (error == std::errc() && end == text.data() + text.size() && bytes > 0) return bytes;
  }
  return std::nullopt;
}

}  // namespace

int runPictureReader(int argc, char** argv, const PictureDecoders& decoders, bool runsConfined) {
  // First of all, as it may run the program again.
  if (runsConfined) {
    if (const auto failed = confinePictureReaderPaths(argc, argv, pathArguments(argc, argv, "--media-folder"))) {
      std::fprintf(stderr, "picture reader: it cannot confine itself: %s\n", failed->c_str());
      return 1;
    }
  }
  // An answer written after the application has gone fails with EPIPE instead of ending the
  // reader by a signal: it ends by itself then.
  std::signal(SIGPIPE, SIG_IGN);
  // Answers go to a copy of stdout; stdout itself becomes stderr, so nothing a decoder prints can
  // be taken for an answer.
  const int out = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (out < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
    std::fprintf(stderr, "picture reader: cannot set up its output: %s\n", std::strerror(errno));
    return 1;
  }
  // A handover's memory and a request's file come as descriptors: a reader that kept every one
  // would hold no more than this many, whatever it wrote into them.
  const rlimit descriptors{kMostDescriptors, kMostDescriptors};
  if (::setrlimit(RLIMIT_NOFILE, &descriptors) != 0) {
    std::fprintf(stderr, "picture reader: cannot bound its descriptors: %s\n", std::strerror(errno));
    return 1;
  }
  // On every thread (those the libraries started as they loaded among them) before the reader
  // starts one of its own and before the first request names a file: from here on, whatever a
  // file's bytes make of a decoder, the process can only answer.
  if (runsConfined) {
    const auto confined = confinePictureReader();
    if (!confined) {
      std::fprintf(stderr, "picture reader: it cannot confine itself: %s\n", confined.error().c_str());
      return 1;
    }
  }
  // One decode at a time: OpenImageIO's worker threads would each take address space (a stack
  // and a heap arena) for no gain, as the application runs several readers side by side.
  OIIO::attribute("threads", 1);
  OIIO::attribute("exr_threads", 1);
  // The format libraries start what they start (a logging library's threads among them) when
  // the formats are first listed; that happens now, before the address space is bounded, so a
  // decode that takes all of it later cannot make one of them fail to start and abort.
  (void)OIIO::get_string_attribute("format_list");
  watchForTheApplicationsEnd();
  if (const auto limit = byteCountArgument(argc, argv, "--address-space-limit")) {
#ifndef OT_READER_UNDER_ADDRESS_SANITIZER
    const rlimit bound{static_cast<rlim_t>(*limit), static_cast<rlim_t>(*limit)};
    if (::setrlimit(RLIMIT_AS, &bound) != 0) {
      std::fprintf(stderr, "picture reader: cannot limit its address space: %s\n", std::strerror(errno));
      return 1;
    }
#endif
  }
  ReaderInput in(STDIN_FILENO);
  ApplicationLine application(in, out);
  if (const auto bytes = byteCountArgument(argc, argv, "--decode-budget")) DecodeMemoryBudget::shared().resize(*bytes);
  DecodeMemoryBudget::shared().drawFrom(&application);
  VideoRequests videos(application);
  int framesSinceWalk = 0;  // requests of the open video answered since the heap was last walked
  writeAll(out, protocol::encodeReply(0, protocol::Ready{}));
  while (const auto line = in.next()) {
    const auto request = protocol::decodeRequest(*line);
    // A line that is no request has no id to answer with: its answer is out of turn, which the
    // application takes as a reader that lost its way.
    const std::uint64_t id = request ? request->id : 0;
    application.serve(id);
    // The file's descriptor came with the request's line; it is held while the file is read.
    const int handedFile = request && protocol::namesFile(*request) ? in.takeDescriptor() : -1;
    if (!request || !protocol::isVideoRequest(*request)) videos.close();
    const protocol::Answer reply =
        !request ? protocol::Answer(PictureReadFailure{"the request could not be read"})
        : protocol::isVideoRequest(*request) ? videos.answer(*request, handedFile)
                                             : answer(*request, handedFile, decoders, application);
    if (handedFile >= 0) ::close(handedFile);
    // A decoder that wrote past its buffers may have left the heap damaged without a crash.
    // Walking the free memory now makes such damage end this reader on the file that did it,
    // before it answers, rather than surface on a later file. While a video stays open every
    // request is of that one file: the walk comes every so many frames instead, so no more than
    // that many are handed over from a damaged heap.
    if (!videos.isOpen() || ++framesSinceWalk >= kFramesBetweenHeapWalks) {
      walkReaderHeap();
      framesSinceWalk = 0;
    }
    writeAll(out, protocol::encodeReply(id, reply));
    videos.decodeAhead([&in] { return in.hasInput(); });
    // The free memory is kept while requests follow each other (the next decode takes it again
    // without faulting its pages in) and given back once none has come for a moment, as a reader
    // at rest should hold little.
    if (!in.hasInput(kReaderIdleBeforeGivingBack)) giveBackReaderHeap();
  }
  ::_exit(0);
}

}  // namespace ot
