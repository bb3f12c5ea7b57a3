#include "app/media/picture_reader_pool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <thread>

#include "app/common/child_process.h"
#include "app/common/environment.h"
#include "app/common/locked_folder.h"
#include "app/common/logger.h"
#include "app/media/picture_decoders.h"
#include "app/media/picture_reader_protocol.h"
#include "app/platform/app_folders.h"

namespace ot {

namespace fs = std::filesystem;
namespace protocol = picture_reader;
using Clock = std::chrono::steady_clock;

namespace {

const Logger& log() {
  static const Logger logger("media", "picture-readers");
  return logger;
}

// How often a caller waiting for an answer looks whether its reader is still alive.
constexpr auto kAlivePoll = std::chrono::milliseconds(20);
// After a reader could not be started, the same cause is given for this long without trying
// again, so a grid of a thousand tiles does not start a thousand programs that cannot run.
constexpr auto kUnavailableRetry = std::chrono::seconds(5);

// Lines from one reader's stdout, handed from its drain thread to the caller it serves.
struct Channel {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::string> lines;

  void push(std::string_view line) {
    {
      std::lock_guard lock(mutex);
      lines.emplace_back(line);
    }
    arrived.notify_all();
  }
  std::optional<std::string> pop(Clock::time_point until) {
    std::unique_lock lock(mutex);
    if (!arrived.wait_until(lock, until, [&] { return !lines.empty(); })) return std::nullopt;
    std::string line = std::move(lines.front());
    lines.pop_front();
    return line;
  }
  void clear() {
    std::lock_guard lock(mutex);
    lines.clear();
  }
};

constexpr char kPixelFolderPrefix[] = "orvale-tamrik-pictures-";
// A pixel folder without a lock (left by a run from before they had one) counts as stale after this.
constexpr auto kUnlockedPixelFolderAge = std::chrono::minutes(10);

// Where pixels are handed over: a memory file system first, a folder on disk when it is small or
// full.
std::vector<fs::path> pixelFolderParents(bool memory) {
  std::vector<fs::path> parents;
  if (memory) {
    parents.emplace_back("/dev/shm");
    if (const auto runtime = environment::get("XDG_RUNTIME_DIR"); runtime && !runtime->empty())
      parents.emplace_back(*runtime);
  }
  std::error_code error;
  if (auto temporary = fs::temp_directory_path(error); !error) parents.push_back(std::move(temporary));
  return parents;
}

// A private folder (mode 0700), locked while the pool lives, for the pixels the readers hand over.
std::unique_ptr<LockedFolder> makePixelFolder(std::vector<fs::path> parents) {
  std::string cause = "no folder to write in";
  for (const auto& parent : parents) {
    if (parent.empty() || ::access(parent.c_str(), W_OK | X_OK) != 0) continue;
    try {
      return std::make_unique<LockedFolder>(parent, kPixelFolderPrefix);
    } catch (const std::system_error& error) {
      cause = error.what();
    }
  }
  throw PictureReaderUnavailable("The picture readers have no folder to hand pixels over in: " + cause);
}

// The pixel folders of runs that were killed: their files would hold memory until the next boot.
void removeStalePixelFolders() {
  for (const auto& parent : pixelFolderParents(true)) {
    if (const int removed = removeStaleLockedFolders(
            parent, [](const std::string& name) { return name.starts_with(kPixelFolderPrefix); },
            kUnlockedPixelFolderAge))
      log().info("Removed " + std::to_string(removed) + " pixel folder(s) of picture readers that did not end in " +
                 parent.string());
  }
}

#if defined(__SANITIZE_ADDRESS__)
#define OT_POOL_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OT_POOL_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

// glibc's allocator with its checks, where the system has it (not under the address sanitizer,
// whose own allocator must come first).
std::optional<fs::path> checkingAllocator() {
#ifdef OT_POOL_UNDER_ADDRESS_SANITIZER
  return std::nullopt;
#else
  for (const char* candidate : {"/usr/lib/x86_64-linux-gnu/libc_malloc_debug.so.0",
                                "/usr/lib/aarch64-linux-gnu/libc_malloc_debug.so.0", "/usr/lib64/libc_malloc_debug.so.0",
                                "/usr/lib/libc_malloc_debug.so.0"}) {
    if (::access(candidate, R_OK) == 0) return fs::path(candidate);
  }
  return std::nullopt;
#endif
}

std::string exitDescription(const ChildExitStatus& status) {
  if (status.signal) return "by signal " + std::to_string(*status.signal);
  return "with exit code " + std::to_string(status.exitCode);
}

// The last line the reader wrote to stderr: the dynamic loader's or the program's own word on
// why it could not start.
std::string lastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (const auto at = text.rfind('\n'); at != std::string::npos) text.erase(0, at + 1);
  return text;
}

std::string secondsText(std::chrono::milliseconds duration) {
  const auto seconds = std::max<long long>(1, (duration.count() + 500) / 1000);
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

bool isHandoverFailure(const protocol::Answer& answer) {
  const auto* failure = std::get_if<PictureReadFailure>(&answer);
  return failure && failure->reason.starts_with(protocol::kHandoverFailure);
}

std::expected<RasterImage, PictureReadFailure> takePixels(const fs::path& file, const protocol::PixelsWritten& size) {
  const auto expected = static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) * 4;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::unexpected(PictureReadFailure{"its pixels were not handed over"});
  struct stat info {};
  RasterImage image;
  bool complete = ::fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) == expected;
  if (complete) {
    image.width = size.width;
    image.height = size.height;
    image.rgba.resize(expected);
    std::size_t done = 0;
    while (done < image.rgba.size()) {
      const auto got = ::read(fd, image.rgba.data() + done, image.rgba.size() - done);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      done += static_cast<std::size_t>(got);
    }
    complete = done == image.rgba.size();
  }
  ::close(fd);
  if (!complete) return std::unexpected(PictureReadFailure{"its pixels were not handed over whole"});
  return image;
}

}  // namespace

struct PictureReaderPool::Reader {
  int index = 0;
  std::shared_ptr<Channel> channel = std::make_shared<Channel>();
  std::optional<ChildProcess> child;
  int filesRead = 0;  // since the process started
  fs::path pixelFile;
  // What the reader has set aside from the budget and not given back: given back when the
  // reader returns to the pool (a video open over several requests keeps its decoder's frames
  // counted in between), or when the process ends.
  std::list<DecodeMemoryBudget::Reservation> held;

  void stop() {
    held.clear();
    if (!child) return;
    child->closeStdin();
    child->terminate(std::chrono::milliseconds(200));
    child.reset();
  }
};

struct PictureReaderPool::Outcome {
  enum class Kind { answered, died, timedOut };
  Kind kind = Kind::answered;
  std::optional<protocol::Answer> answer;
  bool fresh = false;  // the reader had read no other file before this one
  std::string ending;  // how the reader ended, for the log
};

PictureReaderPool::PictureReaderPool(PictureReaderPoolOptions options)
    : options_(std::move(options)), budget_(options_.budgetBytes) {
  removeStalePixelFolders();
  pixelFolder_ = makePixelFolder(options_.pixelFolderParent ? std::vector{*options_.pixelFolderParent}
                                                            : pixelFolderParents(true));
}

PictureReaderPool::~PictureReaderPool() {
  for (auto& reader : readers_) reader->stop();
}

const fs::path& PictureReaderPool::diskPixelFolder() {
  std::lock_guard lock(mutex_);
  if (!diskPixelFolder_) diskPixelFolder_ = makePixelFolder(pixelFolderParents(false));
  return diskPixelFolder_->path();
}

std::optional<std::uint64_t> PictureReaderPool::peakReaderResidentBytes() const {
  std::lock_guard lock(mutex_);
  std::optional<std::uint64_t> peak;
  for (const auto& reader : readers_) {
    if (!reader->child) continue;
    if (const auto memory = readProcessMemory(reader->child->pid()))
      peak = std::max(peak.value_or(0), memory->peakResidentBytes);
  }
  return peak;
}

PictureReaderPoolOptions PictureReaderPool::standardOptions() {
  PictureReaderPoolOptions options;
  options.program = AppFolders::forRunningExecutable().installRoot() / "bin" / "orvale-tamrik-picture-reader";
  options.size = static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2, 2u, 8u));
  return options;
}

PictureReaderPool& PictureReaderPool::shared() {
  static PictureReaderPool pool(standardOptions());
  return pool;
}

int PictureReaderPool::startedReaders() const {
  std::lock_guard lock(mutex_);
  return started_;
}

PictureReaderPool::Reader& PictureReaderPool::acquire(const CancellationToken& cancel) {
  std::unique_lock lock(mutex_);
  const int size = std::max(options_.size, 1);
  // Readers that wait for memory hold no slot, so up to twice the pool's size may be running.
  if (!freed_.wait(lock, cancel.stopToken(), [&] {
        return working_ < size && (!idle_.empty() || static_cast<int>(readers_.size()) < 2 * size);
      }))
    throw CancellationError();
  ++working_;
  if (!idle_.empty()) {
    Reader* reader = idle_.back();
    idle_.pop_back();
    return *reader;
  }
  auto reader = std::make_unique<Reader>();
  reader->index = static_cast<int>(readers_.size());
  reader->pixelFile = pixelFolder_->path() / ("reader-" + std::to_string(reader->index) + ".rgba");
  readers_.push_back(std::move(reader));
  return *readers_.back();
}

void PictureReaderPool::release(Reader& reader) {
  reader.held.clear();
  // A video's reader writes its frames over one another in its pixel file while the video is
  // open; once it is closed (and after a picture) the file goes, and its memory with it.
  std::error_code ignored;
  fs::remove(reader.pixelFile, ignored);
  std::optional<fs::path> onDisk;
  {
    std::lock_guard lock(mutex_);
    if (diskPixelFolder_) onDisk = diskPixelFolder_->path() / reader.pixelFile.filename();
  }
  if (onDisk) fs::remove(*onDisk, ignored);
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(&reader);
    --working_;
  }
  freed_.notify_all();
}

DecodeMemoryBudget::Reservation PictureReaderPool::reserveOutsideSlot(std::uint64_t bytes,
                                                                      const CancellationToken& cancel) {
  if (auto free = budget_.reserveIfFree(bytes)) return std::move(*free);
  // A decode that waits for memory (the whole budget, it may be) gives up its slot meanwhile, so
  // the other files go on being read; it takes the slot back, beyond the size if it must, once
  // its memory is there.
  {
    std::lock_guard lock(mutex_);
    --working_;
  }
  freed_.notify_all();
  struct Reclaim {
    PictureReaderPool& pool;
    ~Reclaim() {
      std::lock_guard lock(pool.mutex_);
      ++pool.working_;
    }
  } reclaim{*this};
  return budget_.reserve(bytes, cancel);
}

void PictureReaderPool::start(Reader& reader) {
  reader.stop();
  {
    std::lock_guard lock(mutex_);
    if (unavailable_ && Clock::now() - unavailable_->second < kUnavailableRetry)
      throw PictureReaderUnavailable(unavailable_->first);
  }
  const auto fail = [&](const std::string& cause) {
    log().error(cause);
    std::lock_guard lock(mutex_);
    unavailable_ = std::pair{cause, Clock::now()};
    throw PictureReaderUnavailable(cause);
  };
  reader.channel->clear();
  ChildProcessOptions child{.executable = options_.program, .arguments = options_.arguments};
  child.arguments.push_back("--address-space-limit");
  child.arguments.push_back(std::to_string(options_.addressSpaceBytes));
  child.arguments.push_back("--decode-budget");
  child.arguments.push_back(std::to_string(budget_.capacity()));
  // A reader decodes on one thread; more heap arenas, or the numeric library's buffers for a
  // thread per core (which a decoder plugin loads with it), would only take address space.
  child.environment["MALLOC_ARENA_MAX"] = "2";
  child.environment["OPENBLAS_NUM_THREADS"] = "1";
  child.environment["OMP_NUM_THREADS"] = "1";
  // glibc's checking allocator marks the end of every block and looks at the mark when the block
  // is freed: a decoder that wrote past its buffer ends its reader on that file, every time,
  // instead of leaving it a damaged heap that may survive the file and its picture be taken.
  if (const auto checking = checkingAllocator()) {
    child.environment["LD_PRELOAD"] = checking->string();
    child.environment["MALLOC_CHECK_"] = "3";
  }
  child.onStdoutLine = [channel = reader.channel](std::string_view line) { channel->push(line); };
  child.maxCapturedBytes = std::size_t{16} << 10;
  child.writableStdin = true;
  try {
    reader.child.emplace(ChildProcess::start(std::move(child)));
  } catch (const ChildProcessError& error) {
    fail(std::string("The picture reader could not be started (") + error.what() + ")");
  }
  {
    std::lock_guard lock(mutex_);
    ++started_;
  }
  const auto deadline = Clock::now() + options_.startTimeLimit;
  for (;;) {
    if (const auto line = reader.channel->pop(std::min(deadline, Clock::now() + kAlivePoll))) {
      const auto answer = protocol::decodeAnswer(*line);
      if (answer && std::holds_alternative<protocol::Ready>(*answer)) break;
      continue;
    }
    if (!reader.child->isRunning()) {
      const auto status = reader.child->wait();
      const auto why = lastLine(reader.child->standardError());
      reader.child.reset();
      fail("The picture reader " + options_.program.string() + " ended as it started (" + exitDescription(status) +
           ")" + (why.empty() ? "" : ": " + why));
    }
    if (Clock::now() >= deadline) {
      reader.stop();
      fail("The picture reader " + options_.program.string() + " did not start within " +
           secondsText(options_.startTimeLimit));
    }
  }
  {
    std::lock_guard lock(mutex_);
    unavailable_.reset();
  }
  reader.filesRead = 0;
}

PictureReaderPool::Outcome PictureReaderPool::serveOnce(Reader& reader, const std::string& request,
                                                        const CancellationToken& cancel) {
  if (!reader.child || !reader.child->isRunning()) start(reader);
  Outcome outcome;
  outcome.fresh = reader.filesRead == 0;
  ++reader.filesRead;
  reader.channel->clear();
  auto ended = [&](Outcome::Kind kind) {
    const auto status = kind == Outcome::Kind::died ? reader.child->wait()
                                                    : reader.child->terminate(std::chrono::milliseconds(200));
    outcome.kind = kind;
    outcome.ending = exitDescription(status);
    reader.child.reset();
    reader.held.clear();
    return outcome;
  };
  if (!reader.child->writeToStdin(request)) return ended(Outcome::Kind::died);
  auto deadline = Clock::now() + options_.timeLimit;
  for (;;) {
    if (const auto line = reader.channel->pop(std::min(deadline, Clock::now() + kAlivePoll))) {
      auto answer = protocol::decodeAnswer(*line);
      if (!answer || std::holds_alternative<protocol::Ready>(*answer)) continue;
      if (const auto* change = std::get_if<protocol::BudgetChange>(&*answer)) {
        if (change->reserve) {
          try {
            reader.held.push_back(reserveOutsideSlot(change->bytes, cancel));
          } catch (const CancellationError&) {
            ended(Outcome::Kind::timedOut);
            throw;
          } catch (const DecodeTooLargeError& refused) {
            // The reader checks this itself; one that asks anyway is ended rather than granted.
            ended(Outcome::Kind::timedOut);
            outcome.kind = Outcome::Kind::answered;
            outcome.answer = PictureReadFailure{refused.what()};
            return outcome;
          }
          if (!reader.child->writeToStdin(std::string(protocol::kGranted) + "\n")) return ended(Outcome::Kind::died);
          deadline = Clock::now() + options_.timeLimit;  // the wait for memory is not the file's time
        } else {
          // The reservations are equal when they hold the same bytes: the first such one goes.
          for (auto it = reader.held.begin(); it != reader.held.end(); ++it) {
            if (it->bytes() == change->bytes) {
              reader.held.erase(it);
              break;
            }
          }
        }
        continue;
      }
      outcome.answer = std::move(*answer);
      return outcome;
    }
    if (!reader.child->isRunning()) return ended(Outcome::Kind::died);
    if (Clock::now() >= deadline) return ended(Outcome::Kind::timedOut);
    if (cancel.isCancelled()) {
      // The reader may be deep in a decoder that never looks up: it is ended, and a fresh one
      // takes the next file.
      ended(Outcome::Kind::timedOut);
      throw CancellationError();
    }
  }
}

PictureReaderPool::Outcome PictureReaderPool::serve(Reader& reader, const std::string& request,
                                                    const CancellationToken& cancel) {
  auto outcome = serveOnce(reader, request, cancel);
  // Pixels that could not be handed over are no sign of a damaged reader.
  const bool failed = outcome.kind != Outcome::Kind::answered ||
                      (std::holds_alternative<PictureReadFailure>(*outcome.answer) && !isHandoverFailure(*outcome.answer));
  if (!failed || outcome.fresh) return outcome;
  // The reader had read other files first, and one of them may have damaged it: only a fresh
  // reader's failure counts against this file. (A file that is simply no picture is tried again
  // without a word: that is no event.)
  if (outcome.kind != Outcome::Kind::answered)
    log().notice("A picture reader ended on a file after reading others (" + outcome.ending +
                 "); the file is tried again in a fresh reader");
  reader.stop();
  return serveOnce(reader, request, cancel);
}

PictureReaderPool::Outcome PictureReaderPool::ask(Reader& reader, const protocol::Request& request, bool retryInFresh,
                                                  const CancellationToken& cancel) {
  const std::string line = protocol::encodeRequest(request);
  return retryInFresh ? serve(reader, line, cancel) : serveOnce(reader, line, cancel);
}

PictureReaderPool::Outcome PictureReaderPool::handOver(Reader& reader, protocol::Request& request, bool retryInFresh,
                                                       const std::string& fileName, bool& toldDisk,
                                                       const CancellationToken& cancel) {
  request.pixelFile = reader.pixelFile;
  auto outcome = ask(reader, request, retryInFresh, cancel);
  if (outcome.kind != Outcome::Kind::answered || !isHandoverFailure(*outcome.answer)) return outcome;
  // The memory file system is small or full: never the file's fault. Once more, through disk.
  if (!std::exchange(toldDisk, true))
    log().notice("The pixels of " + fileName +
                 " did not fit in the memory file system; they are handed over through disk");
  request.pixelFile = diskPixelFolder() / reader.pixelFile.filename();
  // A reader that answered is whole: what it held open (a video) is still open for the retry.
  return ask(reader, request, false, cancel);
}

namespace {

// A reader's failure, in the words the caller shows for the file.
PictureReadFailure failureOf(const std::string& fileName, const std::string& ending, bool timedOut,
                             std::chrono::milliseconds timeLimit) {
  if (timedOut) {
    log().error("The picture reader took longer than " + secondsText(timeLimit) + " on " + fileName +
                " and was ended");
    return {"it took longer than " + secondsText(timeLimit) + " to read"};
  }
  log().error("The picture reader ended on " + fileName + " " + ending);
  return {kUnreadablePictureReason};
}

}  // namespace

std::expected<PictureHeader, PictureReadFailure> PictureReaderPool::readHeader(const fs::path& file,
                                                                                const CancellationToken& cancel) {
  if (auto refused = notAPictureFile(file)) return std::unexpected(*refused);
  Reader& reader = acquire(cancel);
  struct Release {
    PictureReaderPool& pool;
    Reader& reader;
    ~Release() { pool.release(reader); }
  } release{*this, reader};
  const auto outcome =
      ask(reader, {.kind = protocol::Request::Kind::header, .file = fs::absolute(file)}, true, cancel);
  if (outcome.kind != Outcome::Kind::answered)
    return std::unexpected(failureOf(file.filename().string(), outcome.ending, outcome.kind == Outcome::Kind::timedOut,
                                     options_.timeLimit));
  if (const auto* header = std::get_if<PictureHeader>(&*outcome.answer)) return *header;
  if (const auto* failure = std::get_if<PictureReadFailure>(&*outcome.answer)) return std::unexpected(*failure);
  return std::unexpected(PictureReadFailure{kUnreadablePictureReason});
}

std::expected<RasterImage, PictureReadFailure> PictureReaderPool::read(const fs::path& file,
                                                                       std::optional<int> maxPixelSize,
                                                                       ImageOrientation orientation,
                                                                       const CancellationToken& cancel) {
  if (auto refused = notAPictureFile(file)) return std::unexpected(*refused);
  if (maxPixelSize && *maxPixelSize <= 0) maxPixelSize.reset();
  Reader& reader = acquire(cancel);
  struct Release {
    PictureReaderPool& pool;
    Reader& reader;
    ~Release() { pool.release(reader); }
  } release{*this, reader};
  protocol::Request request{.kind = protocol::Request::Kind::pixels,
                            .file = fs::absolute(file),
                            .maxPixelSize = maxPixelSize,
                            .orientation = orientation};
  bool toldDisk = false;
  const auto outcome = handOver(reader, request, true, file.filename().string(), toldDisk, cancel);
  if (outcome.kind != Outcome::Kind::answered)
    return std::unexpected(failureOf(file.filename().string(), outcome.ending, outcome.kind == Outcome::Kind::timedOut,
                                     options_.timeLimit));
  if (const auto* pixels = std::get_if<protocol::PixelsWritten>(&*outcome.answer))
    return takePixels(request.pixelFile, *pixels);
  if (const auto* failure = std::get_if<PictureReadFailure>(&*outcome.answer)) return std::unexpected(*failure);
  return std::unexpected(PictureReadFailure{kUnreadablePictureReason});
}

std::unique_ptr<PictureReaderPool::Lease> PictureReaderPool::lease(const CancellationToken& cancel) {
  // Counted while it waits too: a lease asked for is a video about to decode.
  ++leases_;
  try {
    return std::unique_ptr<Lease>(new Lease(*this, acquire(cancel)));
  } catch (...) {
    --leases_;
    throw;
  }
}

int PictureReaderPool::videosDecoding() const { return std::clamp(leases_.load(), 1, options_.size); }

PictureReaderPool::Lease::~Lease() {
  // What the reader holds open is let go before another caller gets it; a reader that does not
  // answer that is ended rather than handed on.
  if (asked_ && reader_.child && reader_.child->isRunning()) {
    try {
      const auto outcome =
          pool_.serveOnce(reader_, protocol::encodeRequest({.kind = protocol::Request::Kind::videoClose}));
      if (outcome.kind != Outcome::Kind::answered || !std::holds_alternative<protocol::VideoClosed>(*outcome.answer)) {
        // The heap is walked as the video closes: a decoder that damaged it ends its reader here.
        if (outcome.kind == Outcome::Kind::died)
          log().error("The picture reader ended as " + fileName_ + " was closed " + outcome.ending);
        reader_.stop();
      }
    } catch (const std::exception&) {
      reader_.stop();  // it ended just then, and no other could start: the next caller tries again
    }
  }
  --pool_.leases_;
  pool_.release(reader_);
}

std::expected<protocol::Answer, PictureReadFailure> PictureReaderPool::Lease::ask(protocol::Request request,
                                                                                 const CancellationToken& token) {
  token.throwIfCancelled();
  if (!request.file.empty()) {
    request.file = fs::absolute(request.file);
    if (fileName_.empty()) fileName_ = request.file.filename().string();
  }
  if (request.kind == protocol::Request::Kind::videoOpen) request.videosDecoding = pool_.videosDecoding();
  const bool first = !std::exchange(asked_, true);
  const bool pixels = protocol::handsOverPixels(request);
  const auto outcome = pixels ? pool_.handOver(reader_, request, first, fileName_, toldDisk_, token)
                              : pool_.ask(reader_, request, first, token);
  if (pixels) pixelFile_ = request.pixelFile;
  if (outcome.kind != Outcome::Kind::answered)
    return std::unexpected(failureOf(fileName_, outcome.ending, outcome.kind == Outcome::Kind::timedOut,
                                     pool_.options_.timeLimit));
  return *outcome.answer;
}

std::expected<RasterImage, PictureReadFailure> PictureReaderPool::Lease::takePixels(
    const protocol::PixelsWritten& size) {
  return ot::takePixels(pixelFile_, size);
}

}  // namespace ot
