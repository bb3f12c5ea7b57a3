#include "app/media/readers/picture_reader_pool.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <list>
#include <span>
#include <utility>

#include "app/common/child_process.h"
#include "app/common/child_time_limit.h"
#include "app/common/environment.h"
#include "app/common/logger.h"
#include "app/media/pictures/picture_decoders.h"
#include "app/media/readers/picture_reader_confinement.h"
#include "app/media/readers/picture_reader_protocol.h"
#include "app/media/readers/pixel_region.h"
#include "app/media/readers/reader_heap.h"
#include "app/media/readers/reader_line_queue.h"
#include "app/media/readers/reader_pixel_folders.h"
#include "app/platform/app_folders.h"
#include "app/platform/host_info.h"

namespace ot {

namespace fs = std::filesystem;
namespace protocol = picture_reader;
using Clock = std::chrono::steady_clock;

namespace {

// Never destroyed, as the shared pool that logs to it (see shared()).
const Logger& log() {
  static const auto* logger = new Logger("media", "picture-readers");
  return *logger;
}

// The longest answer (a header with its Exif block, escaped) is far shorter; a longer line is no
// answer, and a reader that writes without line breaks costs this much at most.
constexpr std::size_t kMaxAnswerBytes = std::size_t{1} << 20;

// How often a caller waiting for an answer looks whether its reader is still alive.
constexpr auto kAlivePoll = std::chrono::milliseconds(20);
// After a reader could not be started, the same cause is given for this long without trying
// again, so a grid of a thousand tiles does not start a thousand programs that cannot run.
constexpr auto kUnavailableRetry = std::chrono::seconds(5);

// A decode sets its memory aside in a few parts and gives each back, so a request has a few
// lines before its answer; a reader that writes more than this many (ready again, or budget
// lines) is no reader that decodes, and is ended.
constexpr int kMostLinesBeforeAnAnswer = 64;
// What a reader's lines may hold unread: the pool reads each as it comes, but for while it waits
// for memory or takes a picture's pixels, and an idle reader's lines wait for its next request.
constexpr std::size_t kMostLinesUnread = kMostLinesBeforeAnAnswer;
constexpr std::size_t kMostBytesUnread = 2 * kMaxAnswerBytes;
// How a reader is named that asked for more memory while it held some, and could not have it at
// once: its share held up the decodes that waited for memory, where any did.
constexpr char kAskedWhileHolding[] = "its reader asked for more memory than was free while it held some";
constexpr char kAskedWhileHoldingWaitedFor[] =
    "its reader asked for more memory than was free while it held some that other decodes waited for";
// How a reader that wrote past either is named.
constexpr char kTooManyLines[] = "its reader wrote more lines than any picture needs";
// How a file is named whose decoding tried a call outside its reader's allow-list, which ends the
// reader by SIGSYS: a file that makes a decoder act is refused, never read again. Only a reader
// that had read no other file ends so on the file's account: one file may arm a decoder and leave
// the call to the next, which is then read again in a fresh reader.
constexpr char kTriedMoreThanDecoding[] = "it tried to make its reader do more than decode it, and was refused";
// The same in the log.
constexpr char kOutsideItsAllowList[] =
    "its decoding tried a system call outside the reader's allow-list; the file is not read again";
// How a reader ended that its confinement ended after it had read other files.
constexpr char kEndedByConfinement[] = "by its confinement (a system call outside its allow-list)";
// No file is opened in more readers than this for one request or one lease (a video's whole run)
// where those before ended by their own doing: a reader that crashed, lied or broke its
// confinement, which the file may have made it do. One killed from outside (a person, the system)
// or ended at the time limit is no such sign: a frame that stalls its reader costs that frame, and
// the next frame has a fresh reader of its own.
constexpr int kMostReadersPerFile = 2;

std::shared_ptr<ReaderLineQueue> newLineQueue() {
  return std::make_shared<ReaderLineQueue>(kMostLinesUnread, kMostBytesUnread);
}

// glibc's allocator with its checks, where the system has it (not under the address sanitizer,
// whose own allocator must come first).
std::optional<fs::path> checkingAllocator() {
#ifdef OT_READERS_UNDER_ADDRESS_SANITIZER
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

// Whether the reader's own code ended it (a decoder that crashed, or a checking allocator that
// found its heap damaged), rather than someone else: the system short of memory, a person, the
// application's own end.
bool endedByItself(const ChildExitStatus& status) {
  if (!status.signal) return status.exitCode != 0;
  switch (*status.signal) {
    case SIGTERM:
    case SIGKILL:
    case SIGINT:
    case SIGHUP:
    case SIGQUIT:
    case SIGPIPE: return false;
    default: return true;
  }
}

std::string exitDescription(const ChildExitStatus& status) {
  if (status.signal) {
    const char* name = ::sigdescr_np(*status.signal);  // unlike strsignal, safe on any thread
    return "by signal " + std::to_string(*status.signal) + (name ? std::string(" (") + name + ")" : std::string());
  }
  return "with exit code " + std::to_string(status.exitCode);
}

// The last line the reader wrote to stderr: the dynamic loader's or the program's own word on
// why it could not start, bounded as any reason a reader gives.
std::string lastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (const auto at = text.rfind('\n'); at != std::string::npos) text.erase(0, at + 1);
  return protocol::boundedReason(text);
}

// An answer's reasons as the application shows them (see boundedReason): a reader's words come
// from a file's bytes, which may hold megabytes or turn the text's direction.
void boundReasons(protocol::Answer& answer) {
  if (auto* failure = std::get_if<PictureReadFailure>(&answer)) {
    failure->reason = protocol::boundedReason(failure->reason);
    if (failure->reason.empty()) failure->reason = kUnreadablePictureReason;
  } else if (auto* missing = std::get_if<protocol::FrameMissing>(&answer)) {
    missing->reason = protocol::boundedReason(missing->reason);
  }
}

std::string secondsText(std::chrono::milliseconds duration) {
  const auto seconds = std::max<long long>(1, (duration.count() + 500) / 1000);
  return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

bool isHandoverFailure(const protocol::Answer& answer) {
  const auto* failure = std::get_if<PictureReadFailure>(&answer);
  return failure && failure->reason.starts_with(protocol::kHandoverFailure);
}

template <typename... Kinds>
bool holdsOneOf(const protocol::Answer& answer) {
  return (std::holds_alternative<Kinds>(answer) || ...);
}

// Whether the answer is one the request can have: anything else is a reader that lost its way.
bool answers(const protocol::Request& request, const protocol::Answer& answer) {
  using Kind = protocol::Request::Kind;
  using protocol::FrameMissing, protocol::FrameWritten;
  if (std::holds_alternative<PictureReadFailure>(answer)) return true;
  switch (request.kind) {
    case Kind::header: return holdsOneOf<PictureHeader>(answer);
    case Kind::pixels: return holdsOneOf<protocol::PixelsWritten>(answer);
    case Kind::videoOpen: return holdsOneOf<protocol::VideoOpened>(answer);
    case Kind::videoFrame: return holdsOneOf<protocol::PixelsWritten, FrameMissing>(answer);
    case Kind::videoSeek: return holdsOneOf<FrameWritten, FrameMissing>(answer);
    case Kind::videoNext: return holdsOneOf<FrameWritten, FrameMissing, protocol::VideoEnded>(answer);
    case Kind::videoClose: return holdsOneOf<protocol::VideoClosed>(answer);
  }
  return false;
}

const protocol::PixelsWritten* pixelsOf(const protocol::Answer& answer) {
  if (const auto* written = std::get_if<protocol::PixelsWritten>(&answer)) return written;
  if (const auto* frame = std::get_if<protocol::FrameWritten>(&answer)) return &frame->pixels;
  return nullptr;
}

// Why a picture of `size` is not one the request asked for; nothing when it is.
std::optional<std::string> oversize(const protocol::Request& request, const protocol::PixelsWritten& size,
                                    std::uint64_t reservedBytes) {
  const std::string stated = std::to_string(size.width) + " x " + std::to_string(size.height) + " pixels";
  if (request.kind != protocol::Request::Kind::pixels) {
    if (size.width <= request.maxWidth && size.height <= request.maxHeight) return std::nullopt;
    return "its reader stated a frame of " + stated + ", larger than the " + std::to_string(request.maxWidth) + " x " +
           std::to_string(request.maxHeight) + " asked for";
  }
  if (request.maxPixelSize) {
    if (std::max(size.width, size.height) <= *request.maxPixelSize) return std::nullopt;
    return "its reader stated a picture of " + stated + ", larger than the " + std::to_string(*request.maxPixelSize) +
           " pixels a side asked for";
  }
  const auto bytes = static_cast<std::uint64_t>(size.width) * static_cast<std::uint64_t>(size.height) * 4;
  if (bytes <= reservedBytes) return std::nullopt;
  return "its reader stated a picture of " + stated + ", more than the " + megabytesText(reservedBytes) +
         " its decode reserved";
}

// A file the application opened to hand to a reader.
struct OpenedFile {
  int fd = -1;
  OpenedFile() = default;
  explicit OpenedFile(int opened) : fd(opened) {}
  OpenedFile(OpenedFile&& other) noexcept : fd(std::exchange(other.fd, -1)) {}
  OpenedFile& operator=(OpenedFile&& other) noexcept {
    if (this != &other) {
      if (fd >= 0) ::close(fd);
      fd = std::exchange(other.fd, -1);
    }
    return *this;
  }
  ~OpenedFile() {
    if (fd >= 0) ::close(fd);
  }
};

// The file a request names, opened to be read: never through a link in its place, never a wait
// (a FIFO would block), and only a regular file.
std::expected<OpenedFile, std::string> openHandedFile(const fs::path& file) {
  OpenedFile opened(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (opened.fd < 0) {
    if (errno == ELOOP) return std::unexpected(std::string("it is a link, which is not followed"));
    if (errno == ENOENT || errno == ENOTDIR) return std::unexpected(std::string("the file cannot be found"));
    return std::unexpected(std::string("the file cannot be read: ") + std::strerror(errno));
  }
  struct stat info {};
  if (::fstat(opened.fd, &info) != 0 || !S_ISREG(info.st_mode))
    return std::unexpected(std::string("it is not a regular file"));
  return opened;
}

}  // namespace

PictureReaderPool::MediaFolder PictureReaderPool::mediaFolderOf(const fs::path& file) {
  MediaFolder folder{.path = file.parent_path()};
  struct stat info {};
  if (::stat(folder.path.c_str(), &info) == 0) {
    folder.device = info.st_dev;
    folder.inode = info.st_ino;
  }
  return folder;
}

struct PictureReaderPool::Reader {
  int index = 0;
  // The running process's lines (each process has its own, the drain thread of one ended may
  // still hold the one before).
  std::shared_ptr<ReaderLineQueue> channel = newLineQueue();
  std::optional<ChildProcess> child;
  // The files read since the process started: the first, and whether any other followed.
  std::optional<fs::path> firstFile;
  bool readOthers = false;
  // The folders of the media the process may read in: those of the request it was started for.
  std::vector<MediaFolder> mediaFolders;
  bool serves(const MediaFolder& folder) const {
    return std::find(mediaFolders.begin(), mediaFolders.end(), folder) != mediaFolders.end();
  }
  // What the reader has set aside from the budget and not given back: given back when the
  // reader returns to the pool (a video open over several requests keeps its decoder's frames
  // counted in between), or when the process ends.
  std::list<DecodeMemoryBudget::Reservation> held;
  ReaderWatch watch;

  ~Reader() { channel->close(); }

  // Tells the watcher what the reader's decodes hold, after every change of `held`.
  void holdChanged() {
    std::uint64_t bytes = 0;
    for (const auto& reservation : held) bytes += reservation.bytes();
    watch.holding(bytes);
  }

  // Whether the process has read no file but `file` (a request that names none is about the video
  // it holds open).
  bool readNothingBut(const fs::path& file) const {
    return !readOthers && (!firstFile || file.empty() || *firstFile == file);
  }
  void noteReading(const fs::path& file) {
    if (file.empty()) return;
    if (!firstFile) firstFile = file;
    else if (*firstFile != file) readOthers = true;
  }

  // Ends the process: terminated, or, when it ended by itself, reaped. Its drain thread is let go
  // first, which may be holding a reader that wrote past its bound.
  ChildExitStatus end(bool died) {
    channel->close();
    held.clear();
    watch.ending();
    const auto status = died && !child->isRunning() ? child->wait() : child->terminate(std::chrono::milliseconds(200));
    child.reset();
    return status;
  }
  bool isRunning() { return child && child->isRunning(); }
  void stop() {
    held.clear();
    holdChanged();
    channel->close();
    if (!child) return;
    child->closeStdin();
    end(false);
  }
};

struct PictureReaderPool::Outcome {
  // A reader at fault (it answered what it was not asked, or handed over what it did not say)
  // is ended, as one that died.
  enum class Kind { answered, died, timedOut, faulted };
  Kind kind = Kind::answered;
  std::optional<protocol::Answer> answer;
  std::optional<RasterImage> pixels;  // those of a pixel answer, taken and checked
  bool fresh = false;  // the reader had read no other file before this one
  bool retriedAfterAnEnd = false;  // a fresh reader was asked again after the first one ended by itself
  bool waitedOutForMemory = false;  // the answer is a failure: others held the memory past the limit
  bool triedMoreThanDecoding = false;  // the answer is a failure: its decoding broke the reader's confinement
  std::string ending;  // how the reader ended, or what it did wrong, for the log
  std::optional<ChildExitStatus> exit;  // how the reader ended, when it did

  bool readerLost() const { return kind == Kind::died || kind == Kind::faulted; }
  // The reader ended by its own doing (see kMostReadersPerFile).
  bool endedByItsOwnDoing() const { return kind == Kind::faulted || (kind == Kind::died && exit && endedByItself(*exit)); }
};

PictureReaderPool::PictureReaderPool(PictureReaderPoolOptions options)
    : options_(std::move(options)),
      budget_(options_.budgetBytes),
      watcher_([this](std::stop_token stop) { watchReaders(stop); }) {
  removeStaleReaderPixelFolders();
}

void PictureReaderPool::watchReaders(std::stop_token stop) {
  // Often enough that a reader starting threads without end is ended long before it has taken the
  // user's allowance of processes, or a spinning one much of a processor.
  constexpr auto kLookEvery = std::chrono::milliseconds(50);
  std::mutex sleeping;
  std::condition_variable_any wake;
  for (;;) {
    {
      std::unique_lock lock(sleeping);
      if (wake.wait_for(lock, stop, kLookEvery, [] { return false; }) || stop.stop_requested()) return;
    }
    std::vector<Reader*> readers;
    {
      std::lock_guard lock(mutex_);
      for (const auto& reader : readers_) readers.push_back(reader.get());
    }
    std::uint64_t together = 0;
    Reader* furthestBeyond = nullptr;
    std::uint64_t furthest = 0;
    for (Reader* reader : readers) {
      const auto seen = reader->watch.look(options_.bounds);
      if (!seen.watched) continue;
      together += seen.residentBytes;
      if (seen.bytesBeyondItsDecodes > furthest) {
        furthest = seen.bytesBeyondItsDecodes;
        furthestBeyond = reader;
      }
    }
    // Past the readers' share of the machine's memory, the one that holds the most beyond what
    // its decodes set aside goes (what the budget granted is within the share by itself).
    if (together > options_.memoryShareBytes && furthestBeyond)
      furthestBeyond->watch.end("the picture readers together held " + megabytesText(together) + ", more than the " +
                                megabytesText(options_.memoryShareBytes) +
                                " they may, and its reader held the most beyond what its decodes set aside");
  }
}

PictureReaderPool::~PictureReaderPool() {
  {
    std::unique_lock lock(mutex_);
    ending_ = true;
    preparer_.requestStop();
    freed_.wait(lock, [&] { return preparing_ == 0; });
  }
  for (auto& reader : readers_) reader->stop();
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
  // The processors this process may use (a container or a person may give it fewer than the
  // machine has, or a share of their time).
  const SystemHostInfo host;
  // The readers together keep to half of the machine's memory, the budget of their decodes to a
  // quarter (what the rest of the application, the training and the person's programs need is
  // not theirs to take): up to twice the pool's size may run, each with its libraries.
  options.memoryShareBytes = host.physicalMemoryBytes() / 2;
  options.budgetBytes = std::min(options.budgetBytes, host.physicalMemoryBytes() / 4);
  options.size = standardSize(host.activeProcessorCount(), options.memoryShareBytes, options.budgetBytes);
  options.keepsAReaderReady = true;
  // A decoder starts a thread per processor at most, for each frame in flight.
  options.bounds.mostThreads = std::max(options.bounds.mostThreads, 8 * host.activeProcessorCount());
  options.bounds.workDecodingAhead = options.timeLimit;
  return options;
}

int PictureReaderPool::standardSize(int processors, std::uint64_t memoryShareBytes, std::uint64_t budgetBytes) {
  // What the readers' watch counts of a reader at rest, with room to spare: its resident size,
  // some 130 MB, of which its libraries' pages shared with the other readers are most and its
  // own (their relocations and tables) some 45 MB.
  constexpr std::uint64_t kRestingBytes = std::uint64_t{160} << 20;
  constexpr int kFewest = 2;
  constexpr int kMost = 32;
  const std::uint64_t resting = memoryShareBytes > budgetBytes ? memoryShareBytes - budgetBytes : 0;
  const auto byMemory = static_cast<int>(std::min<std::uint64_t>(resting / (2 * kRestingBytes), kMost));
  return std::clamp(std::min(processors, byMemory), kFewest, kMost);
}

PictureReaderPool& PictureReaderPool::shared() {
  // Never destroyed: threads of the process may still be reading when its static objects go (a
  // library that calls exit on a worker, a detached thread at the end of main), and a pool
  // destroyed under them would free the very readers they are being served by. Its readers end
  // with the process whatever way it ends: each leaves as its input closes.
  static auto* pool = new PictureReaderPool(standardOptions());
  return *pool;
}

int PictureReaderPool::startedReaders() const {
  std::lock_guard lock(mutex_);
  return started_;
}

bool PictureReaderPool::startingAReaderAhead() const {
  std::lock_guard lock(mutex_);
  return preparing_ > 0;
}

std::optional<std::string> PictureReaderPool::refusalOf(const fs::path& file) const {
  std::lock_guard lock(mutex_);
  const auto found = refused_.find(fs::absolute(file));
  if (found == refused_.end()) return std::nullopt;
  return found->second;
}

PictureReaderPool::Reader& PictureReaderPool::acquire(const CancellationToken& cancel, const fs::path& file) {
  // A reader that already reads in the file's folder is taken before another: one that does not
  // is started afresh for it, and photos of several folders would restart readers by turns.
  const auto folder = file.empty() ? std::optional<MediaFolder>{} : std::optional(mediaFolderOf(file));
  std::unique_lock lock(mutex_);
  const int size = std::max(options_.size, 1);
  // Readers that wait for memory hold no slot, so up to twice the pool's size may be running.
  // Past its size, one being started ahead is waited for rather than another started beside it.
  const auto mayAdd = [&] {
    const int count = static_cast<int>(readers_.size());
    return count < size || (count < 2 * size && preparing_ == 0);
  };
  if (!freed_.wait(lock, cancel.stopToken(), [&] { return working_ < size && (!idle_.empty() || mayAdd()); }))
    throw CancellationError();
  ++working_;
  Reader* reader = nullptr;
  if (!idle_.empty()) {
    auto taken = idle_.end();
    // One that reads in the file's folder already; else, while the pool has room, a new one rather
    // than one started for another folder, which may soon be asked again for its own.
    if (folder)
      taken = std::find_if(idle_.begin(), idle_.end(), [&](Reader* idle) { return idle->isRunning() && idle->serves(*folder); });
    const bool addInstead = folder && taken == idle_.end() && static_cast<int>(readers_.size()) < size;
    // A started one first, one for the folder last asked for before any (the others would start
    // on the caller's time).
    if (taken == idle_.end() && !addInstead)
      taken = std::find_if(idle_.begin(), idle_.end(), [&](Reader* idle) { return isReadyForLastFolder(*idle); });
    if (taken == idle_.end() && !addInstead)
      taken = std::find_if(idle_.begin(), idle_.end(), [](Reader* idle) { return idle->isRunning(); });
    if (taken == idle_.end() && !addInstead) taken = std::prev(idle_.end());
    if (taken != idle_.end()) {
      reader = *taken;
      idle_.erase(taken);
    } else {
      reader = &addReader();
    }
  } else {
    reader = &addReader();
  }
  keepAReaderReady();
  return *reader;
}

PictureReaderPool::Reader& PictureReaderPool::addReader() {
  auto reader = std::make_unique<Reader>();
  reader->index = static_cast<int>(readers_.size());
  readers_.push_back(std::move(reader));
  return *readers_.back();
}

bool PictureReaderPool::isReadyForLastFolder(Reader& reader) {
  return reader.isRunning() && reader.mediaFolders == lastMediaFolders_;
}

void PictureReaderPool::keepAReaderReady() {
  // A reader reads in the folders it was started for: one is made ready for those last asked for.
  if (!options_.keepsAReaderReady || ending_ || preparing_ > 0 || lastMediaFolders_.empty()) return;
  if (std::any_of(idle_.begin(), idle_.end(), [&](Reader* idle) { return isReadyForLastFolder(*idle); })) return;
  Reader* reader = nullptr;
  const auto notStarted = std::find_if(idle_.begin(), idle_.end(), [](Reader* idle) { return !idle->isRunning(); });
  if (notStarted != idle_.end()) {
    reader = *notStarted;
    idle_.erase(notStarted);
  } else if (static_cast<int>(readers_.size()) < std::max(options_.size, 1)) {
    reader = &addReader();
  } else {
    return;  // the idle ones, started for other folders, stay as they are
  }
  reader->mediaFolders = lastMediaFolders_;
  ++preparing_;
  // Neither in use nor idle while it starts; it joins the idle ones, started or not (a start that
  // failed is tried again by the next request, as any).
  preparer_ = BackgroundThread([this, reader](std::stop_token stop) {
    try {
      start(*reader, CancellationToken(stop));
    } catch (const std::exception&) {
    }
    std::lock_guard lock(mutex_);
    idle_.push_back(reader);
    --preparing_;
    // Under the lock: once it is let go the pool may be gone.
    freed_.notify_all();
  });
}

void PictureReaderPool::release(Reader& reader) {
  reader.held.clear();
  reader.holdChanged();
  {
    std::lock_guard lock(mutex_);
    idle_.push_back(&reader);
    --working_;
    keepAReaderReady();  // it may have ended on its request
  }
  freed_.notify_all();
}

std::optional<DecodeMemoryBudget::Reservation> PictureReaderPool::reserveOutsideSlot(std::uint64_t bytes,
                                                                                     Clock::time_point deadline,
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
  return budget_.reserveUntil(bytes, deadline, cancel);
}

void PictureReaderPool::start(Reader& reader, const CancellationToken& cancel) {
  reader.stop();
  if (const auto why = reader.watch.takeEnding())
    log().notice("A picture reader was ended while it served no request (" + *why + "); a fresh one is started");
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
  const auto launch = [&](bool lastTry) {
    reader.channel = newLineQueue();
    ChildProcessOptions child{.executable = options_.program, .arguments = options_.arguments};
    child.arguments.push_back("--address-space-limit");
    child.arguments.push_back(std::to_string(options_.addressSpaceBytes));
    child.arguments.push_back("--decode-budget");
    child.arguments.push_back(std::to_string(budget_.capacity()));
    // The only folders of the person's it may read in.
    for (const auto& folder : reader.mediaFolders) {
      child.arguments.push_back("--media-folder");
      child.arguments.push_back(folder.path.string());
    }
    // None of the application's environment (the person's names, settings and tokens) but what
    // runs the program at all: where its libraries are, what is preloaded into it, and the
    // sanitizers' settings of a test build.
    child.environmentOnly = true;
    for (const char* name : {"LD_LIBRARY_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
      if (const auto value = environment::get(name); value && !value->empty()) child.environment[name] = *value;
    // A reader decodes on one thread; more heap arenas, or the numeric library's buffers for a
    // thread per core (which a decoder plugin loads with it), would only take address space.
    child.environment["MALLOC_ARENA_MAX"] = "2";
    child.environment["GLIBC_TUNABLES"] = readerHeapTunables();
    child.environment["OPENBLAS_NUM_THREADS"] = "1";
    child.environment["OMP_NUM_THREADS"] = "1";
    // glibc's checking allocator marks the end of every block and looks at the mark when the block
    // is freed: a decoder that wrote past its buffer ends its reader on that file, every time,
    // instead of leaving it a damaged heap that may survive the file and its picture be taken.
    // What the application's environment preloads already stays preloaded beside it.
    const auto preloaded = environment::get("LD_PRELOAD");
    if (preloaded && !preloaded->empty()) child.environment["LD_PRELOAD"] = *preloaded;
    if (const auto checking = checkingAllocator()) {
      child.environment["LD_PRELOAD"] =
          preloaded && !preloaded->empty() ? *preloaded + ":" + checking->string() : checking->string();
      child.environment["MALLOC_CHECK_"] = "3";
    }
    // Nothing of the application but its streams.
    child.inheritsOnlyItsStreams = true;
    child.onStdoutLine = [channel = reader.channel](std::string_view line) { channel->push(line); };
    child.maxCapturedBytes = std::size_t{16} << 10;
    child.maxLineBytes = kMaxAnswerBytes;
    child.writableStdin = true;
    try {
      reader.child.emplace(ChildProcess::start(child));
    } catch (const ChildProcessError& error) {
      fail(std::string("The picture reader could not be started (") + error.what() + ")");
    }
    {
      std::lock_guard lock(mutex_);
      ++started_;
    }
    // The limit holds whatever the reader writes before it is ready; it does not count the time a
    // busy machine kept the reader waiting for a processor. A cancellation meanwhile is the
    // caller's and says nothing of the program: the next caller starts one again.
    ChildTimeLimit limit(reader.child->pid(), options_.startTimeLimit, options_.startTimeLimitCap);
    for (int lines = 0; !limit.passed();) {
      if (cancel.isCancelled()) {
        reader.stop();
        throw CancellationError();
      }
      const auto received = reader.channel->pop(std::min(limit.deadline(), Clock::now() + kAlivePoll));
      if (received.overflowed || lines > kMostLinesBeforeAnAnswer) {
        reader.stop();
        fail("The picture reader " + options_.program.string() + " wrote more lines than any picture needs before " +
             "it said it was ready");
      }
      if (received.line) {
        const auto reply = protocol::decodeReply(*received.line);
        if (reply && std::holds_alternative<protocol::Ready>(reply->answer)) return true;
        ++lines;
        continue;
      }
      if (!reader.child->isRunning()) {
        reader.channel->close();
        const auto status = reader.child->wait();
        const auto why = lastLine(reader.child->standardError());
        reader.child.reset();
        // Killed as it started (the system short of memory, a person): no sign that it cannot run.
        if (status.signal && !lastTry) {
          log().notice("The picture reader was ended as it started (" + exitDescription(status) +
                       "); it is started once more");
          return false;
        }
        fail("The picture reader " + options_.program.string() + " ended as it started (" + exitDescription(status) +
             ")" + (why.empty() ? "" : ": " + why));
      }
    }
    reader.stop();
    fail("The picture reader " + options_.program.string() + " did not start within " +
         secondsText(options_.startTimeLimit));
    return false;
  };
  if (!launch(false)) launch(true);
  // Told as the first reader runs, as it is seen from here: what holds is what the system let it take.
  static std::once_flag toldConfinement;
  std::call_once(toldConfinement, [pid = reader.child->pid()] {
    log().info("Picture readers run confined by " + pictureReaderConfinementOf(pid));
  });
  reader.watch.ready(reader.child->pid());
  {
    std::lock_guard lock(mutex_);
    unavailable_.reset();
  }
  reader.firstFile.reset();
  reader.readOthers = false;
}

PictureReaderPool::Outcome PictureReaderPool::serveOnce(Reader& reader, const protocol::Request& asked,
                                                        const CancellationToken& cancel) {
  protocol::Request request = asked;
  Outcome outcome;
  // A request about the video a reader holds open is the reader's to answer: a fresh one, which
  // never opened it, would say no video is open, and that would read as the file's fault. A
  // reader lost before such a request is the reader's loss, which the lease makes good by
  // opening the video again in a fresh one.
  const bool needsItsVideo = protocol::isVideoRequest(asked) && asked.kind != protocol::Request::Kind::videoOpen;
  // A reader that wrote past its bound while it waited for this request is ended before it is
  // asked: that was no file's doing.
  if (reader.child && reader.channel->hasOverflowed()) {
    log().notice(std::string("A picture reader was ended between two files: ") + kTooManyLines);
    reader.stop();
    if (needsItsVideo) {
      outcome.kind = Outcome::Kind::faulted;
      outcome.ending = kTooManyLines;
      return outcome;
    }
  }
  if (needsItsVideo && (!reader.child || !reader.child->isRunning())) {
    outcome.kind = Outcome::Kind::died;
    if (reader.child) outcome.exit = reader.end(true);
    outcome.ending = outcome.exit ? exitDescription(*outcome.exit) : "before it was asked";
    if (auto why = reader.watch.takeEnding()) {
      outcome.kind = Outcome::Kind::faulted;
      outcome.ending = std::move(*why);
    }
    return outcome;
  }
  // The file is opened here, and its descriptor handed over: the reader reads the file the
  // application opened, never one a link leads to.
  OpenedFile handed;
  if (protocol::namesFile(request)) {
    auto opened = openHandedFile(request.file);
    if (!opened) {
      // No reader saw it: nothing to try again in a fresh one.
      outcome.fresh = true;
      outcome.answer = PictureReadFailure{std::move(opened.error())};
      return outcome;
    }
    handed = std::move(*opened);
    // A reader may read in the folders of the media it was started for and no other: a file
    // elsewhere is read by a fresh one.
    const auto folder = mediaFolderOf(request.file);
    if (reader.child && !reader.serves(folder)) reader.stop();
    if (!reader.child) reader.mediaFolders = {folder};
    // The reader kept ready is for the folder asked for last: one for another is made anew.
    std::lock_guard lock(mutex_);
    if (lastMediaFolders_ != std::vector<MediaFolder>{folder}) {
      lastMediaFolders_ = {folder};
      keepAReaderReady();
    }
  }
  if (!reader.child || !reader.child->isRunning()) start(reader, cancel);
  // Cancelled before the reader was asked anything: it is whole, and stays for the next request.
  cancel.throwIfCancelled();
  request.id = ++lastRequestId_;
  // Set once the caller cancels: until then the reader may still answer and stay (see
  // PictureReaderPoolOptions::answerGraceAfterCancel); however the request ends after it, it
  // ends cancelled.
  std::optional<Clock::time_point> graceEnds;
  outcome.fresh = reader.readNothingBut(request.file);
  reader.noteReading(request.file);
  reader.channel->clear();
  // While the request is open the watcher holds the reader to its threads and memory; once it is
  // over, to its work too (a video's reader may decode its next frame ahead).
  reader.watch.requestOpened();
  struct CloseRequest {
    Reader& reader;
    bool decodesAhead;
    ~CloseRequest() { reader.watch.requestClosed(decodesAhead); }
  } closeRequest{reader, protocol::isVideoRequest(request) && request.kind != protocol::Request::Kind::videoClose};
  auto ended = [&](Outcome::Kind kind, std::string fault = {}) {
    const auto status = reader.end(kind == Outcome::Kind::died);
    outcome.kind = kind;
    outcome.ending = fault.empty() ? exitDescription(status) : std::move(fault);
    outcome.exit = status;
    if (graceEnds) throw CancellationError();
    // The watcher ended it past one of its bounds: the reader's fault, whatever its file.
    if (auto why = reader.watch.takeEnding()) {
      outcome.kind = Outcome::Kind::faulted;
      outcome.ending = std::move(*why);
      return outcome;
    }
    // Its confinement ended it: the file's own doing when the reader had read nothing else. One
    // that had may have been armed by another file, and is lost as one that died.
    if (kind == Outcome::Kind::died && status.signal == SIGSYS) {
      if (!outcome.fresh) {
        outcome.ending = kEndedByConfinement;
        return outcome;
      }
      // A frame's request names no file: the lease that asked it names its video.
      if (!request.file.empty()) {
        log().error("The picture reader was ended on " + request.file.filename().string() + ": " +
                    kOutsideItsAllowList);
        std::lock_guard lock(mutex_);
        refused_[request.file] = kTriedMoreThanDecoding;
      }
      outcome.kind = Outcome::Kind::answered;
      outcome.answer = PictureReadFailure{kTriedMoreThanDecoding};
      outcome.triedMoreThanDecoding = true;
    }
    return outcome;
  };
  // The reader is ended, and the request answered with a failure of the file's.
  const auto endedWithFailure = [&](std::string reason) {
    ended(Outcome::Kind::timedOut);
    outcome.kind = Outcome::Kind::answered;
    outcome.answer = PictureReadFailure{std::move(reason)};
    return outcome;
  };
  const auto cancelled = [&] {
    // The reader did not answer within the grace: it may be deep in a decoder that never looks
    // up. It is ended, and a fresh one takes the next file.
    ended(Outcome::Kind::timedOut);
    throw CancellationError();
  };
  const auto heldBytes = [&reader] {
    std::uint64_t bytes = 0;
    for (const auto& reservation : reader.held) bytes += reservation.bytes();
    return bytes;
  };
  // The most the reader held from the budget while it served this request: what a picture asked
  // for without a box may take at most.
  std::uint64_t peakHeld = heldBytes();
  // The file's time runs from the request, whatever the reader asks meanwhile, its waits for
  // memory held by others among it; the time a busy machine kept the reader waiting for a
  // processor is not the file's. A reader that does not read what it is sent holds the caller no
  // longer.
  ChildTimeLimit limit(reader.child->pid(), options_.timeLimit, options_.timeLimitCap);
  // Nothing when it was written; else how the request ended.
  const auto send = [&](std::string_view text, std::span<const int> descriptors = {}) -> std::optional<Outcome> {
    // After a cancel, what the reader needs to answer (memory granted) is written within the grace.
    const auto deadline = graceEnds ? std::min(limit.deadline(), *graceEnds) : limit.deadline();
    switch (reader.child->writeToStdin(text, deadline, graceEnds ? CancellationToken() : cancel, descriptors)) {
      case ChildProcess::StdinWrite::written: return std::nullopt;
      case ChildProcess::StdinWrite::closed: return ended(Outcome::Kind::died);
      case ChildProcess::StdinWrite::timedOut: return ended(Outcome::Kind::timedOut);
      case ChildProcess::StdinWrite::cancelled: cancelled();
    }
    return std::nullopt;
  };
  const int handedFd[] = {handed.fd};
  if (auto failed = send(protocol::encodeRequest(request), handed.fd >= 0 ? std::span<const int>(handedFd)
                                                                          : std::span<const int>()))
    return std::move(*failed);
  handed = {};
  // The memory made for this request's pixels, once the reader asked for it.
  std::optional<PixelRegion> region;
  // The limit, the cancellation and the bound on its lines hold at every line the reader writes.
  for (int linesBeforeAnswer = 0;;) {
    if (cancel.isCancelled() && !graceEnds) graceEnds = Clock::now() + options_.answerGraceAfterCancel;
    if (graceEnds && Clock::now() >= *graceEnds) cancelled();
    if (limit.passed()) return ended(Outcome::Kind::timedOut);
    if (linesBeforeAnswer >= kMostLinesBeforeAnAnswer) return ended(Outcome::Kind::faulted, kTooManyLines);
    const auto received =
        reader.channel->pop(std::min({limit.deadline(), graceEnds.value_or(Clock::time_point::max()), Clock::now() + kAlivePoll}));
    if (received.overflowed) return ended(Outcome::Kind::faulted, kTooManyLines);
    if (!received.line) {
      if (!reader.child->isRunning()) return ended(Outcome::Kind::died);
      continue;
    }
    ++linesBeforeAnswer;  // this one, if it is the answer, ends the loop below
    const std::string& line = *received.line;
    // A line as long as the most that is kept was cut: what it was is not known.
    auto reply = line.size() < kMaxAnswerBytes ? protocol::decodeReply(line) : std::nullopt;
    if (!reply) return ended(Outcome::Kind::faulted, "its reader answered with a line that is no answer");
    auto* answer = &reply->answer;
    if (std::holds_alternative<protocol::Ready>(*answer)) continue;
    if (const auto* change = std::get_if<protocol::BudgetChange>(&*answer)) {
      if (change->reserve) {
        // A reader's own part of the budget is the whole of it at most (it counts every
        // reservation of its own against that): one that asks past it would wait for itself.
        const std::uint64_t capacity = budget_.capacity();
        if (change->bytes <= capacity && heldBytes() > capacity - change->bytes)
          return ended(Outcome::Kind::faulted, "its reader asked for more of the decode budget than there is");
        // A reader that holds a share waits for no more: two such readers would each wait for
        // the other's share for good. What it asks beside what it holds is there now, or the
        // reader is ended, which gives its share back.
        const bool holding = !reader.held.empty();
        bool granted = false;
        try {
          if (change->bytes > capacity) throw DecodeTooLargeError(change->bytes, capacity);
          auto reservation = holding ? budget_.reserveIfFree(change->bytes)
                                     : reserveOutsideSlot(change->bytes, limit.deadline(), cancel);
          if (reservation) {
            reader.held.push_back(std::move(*reservation));
            reader.holdChanged();
            granted = true;
          }
        } catch (const CancellationError&) {
          cancelled();
        } catch (const DecodeTooLargeError& refused) {
          // The reader checks this itself; one that asks anyway is ended rather than granted.
          return endedWithFailure(refused.what());
        }
        if (!granted && holding)
          return ended(Outcome::Kind::faulted,
                       budget_.waitingCount() > 0 ? kAskedWhileHoldingWaitedFor : kAskedWhileHolding);
        if (!granted) {
          // The wait for memory is the file's time too: it ends at the file's limit, named.
          outcome.waitedOutForMemory = true;
          return endedWithFailure("it waited longer than " + secondsText(options_.timeLimit) +
                                  " for memory that other decodes held");
        }
        peakHeld = std::max(peakHeld, heldBytes());
        if (auto failed = send(std::string(protocol::kGranted) + "\n")) return std::move(*failed);
      } else {
        // The reservations are equal when they hold the same bytes: the first such one goes.
        for (auto it = reader.held.begin(); it != reader.held.end(); ++it) {
          if (it->bytes() == change->bytes) {
            reader.held.erase(it);
            reader.holdChanged();
            break;
          }
        }
      }
      continue;
    }
    if (const auto* asked = std::get_if<protocol::RegionAsked>(&*answer)) {
      // Memory for the pixels of this request, once, of a size the request allows: nothing is
      // made for a size before it was checked.
      if (reply->requestId != request.id || !protocol::handsOverPixels(request) || region)
        return ended(Outcome::Kind::faulted, "its reader asked for memory for pixels it was not asked for");
      if (auto refused = oversize(request, asked->pixels, peakHeld))
        return ended(Outcome::Kind::faulted, std::move(*refused));
      auto made = PixelRegion::make(asked->pixels);
      if (!made) {
        log().error("No memory could be made for a picture reader to hand pixels over in: " + made.error());
        if (auto failed = send(std::string(protocol::kRegionRefused) + "\n")) return std::move(*failed);
        continue;
      }
      region = std::move(*made);
      const int regionFd[] = {region->descriptor()};
      if (auto failed = send(std::string(protocol::kRegion) + "\n", regionFd)) return std::move(*failed);
      continue;
    }
    // Budget lines are the reader's own account, whichever request it made them for (it may
    // decode ahead after an answer); an answer must be to this request. One to an earlier
    // request (an extra one, a late one) would hand this request another's frame.
    if (reply->requestId != request.id) return ended(Outcome::Kind::faulted, "its reader answered out of turn");
    if (!answers(request, *answer)) return ended(Outcome::Kind::faulted, "its reader answered what it was not asked");
    // Answered within the grace: the reader stays, and the caller that cancelled is told so
    // (the pixels in its file go as the reader is released).
    if (graceEnds) throw CancellationError();
    boundReasons(*answer);
    if (const auto* size = pixelsOf(*answer)) {
      if (!region || region->size() != *size)
        return ended(Outcome::Kind::faulted, "its reader stated pixels other than those it asked to hand over");
      auto pixels = region->take();
      if (!pixels) return ended(Outcome::Kind::faulted, std::move(pixels.error()));
      outcome.pixels = std::move(*pixels);
    }
    outcome.answer = std::move(*answer);
    return outcome;
  }
}

PictureReaderPool::Outcome PictureReaderPool::serve(Reader& reader, const protocol::Request& request,
                                                    const CancellationToken& cancel) {
  auto outcome = serveOnce(reader, request, cancel);
  if (outcome.triedMoreThanDecoding) return outcome;
  // Pixels that could not be handed over are no sign of a damaged reader.
  // Nor is a wait for memory that others held past the limit: a fresh reader would wait as long.
  const bool failed = outcome.kind != Outcome::Kind::answered ||
                      (std::holds_alternative<PictureReadFailure>(*outcome.answer) &&
                       !isHandoverFailure(*outcome.answer) && !outcome.waitedOutForMemory);
  if (!failed) return outcome;
  // The reader had read other files first, and one of them may have damaged it: only a fresh
  // reader's failure counts against this file. (A file that is simply no picture is tried again
  // without a word: that is no event.) A reader that died or was at fault may have been ended
  // by anything (the system short of memory, a person): a fresh one tries once more, whatever
  // the reader had read.
  if (outcome.fresh && !outcome.readerLost()) return outcome;
  if (outcome.kind != Outcome::Kind::answered)
    log().notice(std::string(outcome.kind == Outcome::Kind::faulted ? "A picture reader was ended on a file: "
                                                                     : "A picture reader ended on a file ") +
                 outcome.ending + (outcome.fresh ? "" : ", after reading others") +
                 "; the file is tried again in a fresh reader");
  reader.stop();
  auto again = serveOnce(reader, request, cancel);
  again.retriedAfterAnEnd = outcome.endedByItsOwnDoing();
  return again;
}

PictureReaderPool::Outcome PictureReaderPool::ask(Reader& reader, const protocol::Request& request, bool retryInFresh,
                                                  const CancellationToken& cancel) {
  return retryInFresh ? serve(reader, request, cancel) : serveOnce(reader, request, cancel);
}

namespace {

// A reader's failure, in the words the caller shows for the file. A picture whose reader died on
// it twice is one the decoders cannot read; a lease names how its reader ended.
PictureReadFailure failureOf(const std::string& fileName, const std::string& ending, bool timedOut, bool faulted,
                             bool namesEnding, std::chrono::milliseconds timeLimit) {
  if (timedOut) {
    log().error("The picture reader took longer than " + secondsText(timeLimit) + " on " + fileName +
                " and was ended");
    return {"it took longer than " + secondsText(timeLimit) + " to read"};
  }
  if (faulted) {
    log().error("The picture reader was ended on " + fileName + ": " + ending);
    return {ending};
  }
  log().error("The picture reader ended on " + fileName + " " + ending);
  if (namesEnding) return {"its reader ended on it twice, the last time " + ending};
  return {kUnreadablePictureReason};
}

}  // namespace

std::expected<PictureHeader, PictureReadFailure> PictureReaderPool::readHeader(const fs::path& file,
                                                                                const CancellationToken& cancel) {
  if (auto refused = notAPictureFile(file)) return std::unexpected(*refused);
  Reader& reader = acquire(cancel, fs::absolute(file));
  struct Release {
    PictureReaderPool& pool;
    Reader& reader;
    ~Release() { pool.release(reader); }
  } release{*this, reader};
  const auto outcome =
      ask(reader, {.kind = protocol::Request::Kind::header, .file = fs::absolute(file)}, true, cancel);
  if (outcome.kind != Outcome::Kind::answered)
    return std::unexpected(failureOf(file.filename().string(), outcome.ending, outcome.kind == Outcome::Kind::timedOut,
                                     outcome.kind == Outcome::Kind::faulted, false, options_.timeLimit));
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
  Reader& reader = acquire(cancel, fs::absolute(file));
  struct Release {
    PictureReaderPool& pool;
    Reader& reader;
    ~Release() { pool.release(reader); }
  } release{*this, reader};
  protocol::Request request{.kind = protocol::Request::Kind::pixels,
                            .file = fs::absolute(file),
                            .maxPixelSize = maxPixelSize,
                            .orientation = orientation};
  auto outcome = ask(reader, request, true, cancel);
  if (outcome.kind != Outcome::Kind::answered)
    return std::unexpected(failureOf(file.filename().string(), outcome.ending, outcome.kind == Outcome::Kind::timedOut,
                                     outcome.kind == Outcome::Kind::faulted, false, options_.timeLimit));
  if (outcome.pixels) return std::move(*outcome.pixels);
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

int PictureReaderPool::videosDecoding() const {
  return std::clamp(leases_.load() - idleLeases_.load(), 1, options_.size);
}

void PictureReaderPool::Lease::countAsDecoding(bool decoding) {
  if (idle_ == !decoding) return;
  idle_ = !decoding;
  if (idle_) ++pool_.idleLeases_;
  else --pool_.idleLeases_;
}

PictureReaderPool::Lease::~Lease() {
  // What the reader holds open is let go before another caller gets it; a reader that does not
  // answer that is ended rather than handed on.
  // One that wrote past its bound meanwhile is ended as it is.
  if (reader_.child && reader_.channel->hasOverflowed()) reader_.stop();
  if (asked_ && reader_.child && reader_.child->isRunning()) {
    try {
      const auto outcome = pool_.serveOnce(reader_, {.kind = protocol::Request::Kind::videoClose});
      if (outcome.kind != Outcome::Kind::answered || !std::holds_alternative<protocol::VideoClosed>(*outcome.answer)) {
        // The heap is walked as the video closes: a decoder that damaged it ends its reader here.
        // A reader ended from outside meanwhile (the application's own end among them) is no
        // fault of the video's.
        if (outcome.kind == Outcome::Kind::died) {
          const std::string ended = "The picture reader ended as " + fileName_ + " was closed " + outcome.ending;
          if (outcome.exit && endedByItself(*outcome.exit)) log().error(ended);
          else log().info(ended);
        }
        reader_.stop();
      }
    } catch (const std::exception&) {
      reader_.stop();  // it ended just then, and no other could start: the next caller tries again
    }
  }
  countAsDecoding(true);
  --pool_.leases_;
  pool_.release(reader_);
}

PictureReaderPool::Outcome PictureReaderPool::Lease::exchange(protocol::Request& request, bool retryInFresh,
                                                             const CancellationToken& token) {
  return pool_.ask(reader_, request, retryInFresh, token);
}

PictureReaderPool::Outcome PictureReaderPool::Lease::askAgain(protocol::Request& request,
                                                             const CancellationToken& token) {
  reader_.stop();
  ++readersReplaced_;
  if (opened_ && request.kind != protocol::Request::Kind::videoOpen) {
    protocol::Request open = *opened_;
    open.videosDecoding = pool_.videosDecoding();
    auto reopened = pool_.serveOnce(reader_, open, token);
    if (reopened.kind != Outcome::Kind::answered || !std::holds_alternative<protocol::VideoOpened>(*reopened.answer))
      return reopened;
    // A player's next frame follows the last one handed: the fresh reader is brought to that
    // frame first (its pixels are not wanted again).
    if (request.kind == protocol::Request::Kind::videoNext && handedSeconds_) {
      protocol::Request seek{.kind = protocol::Request::Kind::videoSeek,
                             .seconds = *handedSeconds_,
                             .maxWidth = request.maxWidth,
                             .maxHeight = request.maxHeight};
      auto resumed = exchange(seek, false, token);
      if (resumed.kind != Outcome::Kind::answered || !std::holds_alternative<protocol::FrameWritten>(*resumed.answer))
        return resumed;
    }
  }
  return exchange(request, false, token);
}

std::expected<protocol::Answer, PictureReadFailure> PictureReaderPool::Lease::ask(protocol::Request request,
                                                                                 const CancellationToken& token) {
  token.throwIfCancelled();
  if (spent_) return std::unexpected(*spent_);
  if (!request.file.empty()) {
    request.file = fs::absolute(request.file);
    if (fileName_.empty()) fileName_ = request.file.filename().string();
  }
  if (request.kind == protocol::Request::Kind::videoOpen) request.videosDecoding = pool_.videosDecoding();
  const bool first = !std::exchange(asked_, true);
  pixels_.reset();
  // Whether a fresh reader may be given the video after `lost`.
  const auto replaceable = [&](const Outcome& lost) {
    return !lost.endedByItsOwnDoing() || readersEndedByIt_ < kMostReadersPerFile - 1;
  };
  const auto replace = [&](const Outcome& lost) {
    if (lost.endedByItsOwnDoing()) ++readersEndedByIt_;
    return askAgain(request, token);
  };
  const auto notReplaced = [&] {
    return "; it was opened in " + std::to_string(kMostReadersPerFile) +
           " readers that ended by their own doing, and is not opened again";
  };
  // A reader that ended between two requests (killed while its video was open, or ended by its
  // confinement as it decoded ahead) lost what it held open as one that ends on a request does.
  // So is one that wrote past its bound meanwhile (it is ended).
  const bool overflowed = !first && reader_.child && reader_.channel->hasOverflowed();
  const bool endedMeanwhile = !first && (overflowed || !reader_.child || !reader_.child->isRunning());
  Outcome outcome;
  if (endedMeanwhile) {
    outcome.kind = overflowed ? Outcome::Kind::faulted : Outcome::Kind::died;
    outcome.ending = overflowed ? std::string(kTooManyLines) : "before it was asked";
    if (reader_.child) {
      outcome.exit = reader_.end(!overflowed);
      if (!overflowed) outcome.ending = exitDescription(*outcome.exit);
      if (auto why = reader_.watch.takeEnding()) {
        outcome.kind = Outcome::Kind::faulted;
        outcome.ending = std::move(*why);
      }
    }
    if (outcome.kind == Outcome::Kind::died && outcome.exit && outcome.exit->signal == SIGSYS) {
      if (reader_.readNothingBut({})) {
        outcome.kind = Outcome::Kind::answered;
        outcome.answer = PictureReadFailure{kTriedMoreThanDecoding};
        outcome.triedMoreThanDecoding = true;
      } else {
        outcome.ending = kEndedByConfinement;
      }
    }
    if (!outcome.triedMoreThanDecoding)
      log().notice(std::string(overflowed ? "The picture reader was ended while " : "The picture reader ended while ") +
                   fileName_ + " was open (" + outcome.ending + ")" +
                   (replaceable(outcome) ? "; a fresh reader opens it again and is asked the next request"
                                         : notReplaced()));
    if (!outcome.triedMoreThanDecoding && replaceable(outcome)) outcome = replace(outcome);
  } else {
    outcome = exchange(request, first, token);
    if (first && outcome.retriedAfterAnEnd) readersEndedByIt_ = 1;
  }
  if (outcome.triedMoreThanDecoding && request.file.empty())
    log().error("The picture reader was ended on a frame of " + fileName_ + ": " + kOutsideItsAllowList);
  // The first request was tried again in a fresh reader already, as any read is. A reader that
  // stalls in the middle of a video has read its earlier frames, which may have damaged it: as
  // after a death, only a fresh reader's failure on the request is the file's. The video has that
  // retry once over the lease: a second reader's failure is the video's.
  if (!first && (outcome.readerLost() || outcome.kind == Outcome::Kind::timedOut)) {
    const std::string what = outcome.kind == Outcome::Kind::faulted ? "was ended: " + outcome.ending
                             : outcome.kind == Outcome::Kind::timedOut
                                 ? "took longer than " + secondsText(pool_.options_.timeLimit) + " and was ended"
                                 : "ended " + outcome.ending;
    log().notice("The picture reader " + what + ", while " + fileName_ + " was open" +
                 (replaceable(outcome) ? "; a fresh reader opens it again and is asked once more" : notReplaced()));
    if (replaceable(outcome)) outcome = replace(outcome);
  }
  if (outcome.kind != Outcome::Kind::answered) {
    auto failure = failureOf(fileName_, outcome.ending, outcome.kind == Outcome::Kind::timedOut,
                             outcome.kind == Outcome::Kind::faulted, true, pool_.options_.timeLimit);
    // Its reader is gone and no other may open the video: so is every request after this one.
    if (!reader_.child && !replaceable(outcome)) spent_ = failure;
    return std::unexpected(std::move(failure));
  }
  if (outcome.triedMoreThanDecoding) {
    // A video that broke out of its reader is not read again, by this lease or any reader of it.
    spent_ = std::get<PictureReadFailure>(*outcome.answer);
    return std::move(*outcome.answer);
  }
  if (!protocol::isVideoRequest(request) || request.kind == protocol::Request::Kind::videoClose) opened_.reset();
  if (request.kind == protocol::Request::Kind::videoOpen) {
    opened_.reset();
    handedSeconds_.reset();
    if (std::holds_alternative<protocol::VideoOpened>(*outcome.answer)) opened_ = request;
  }
  if (const auto* frame = std::get_if<protocol::FrameWritten>(&*outcome.answer)) handedSeconds_ = frame->seconds;
  pixels_ = std::move(outcome.pixels);
  return std::move(*outcome.answer);
}

std::expected<RasterImage, PictureReadFailure> PictureReaderPool::Lease::takePixels(
    const protocol::PixelsWritten& size) {
  if (!pixels_ || pixels_->width != size.width || pixels_->height != size.height)
    return std::unexpected(PictureReadFailure{"its pixels were not handed over"});
  RasterImage image = std::move(*pixels_);
  pixels_.reset();
  return image;
}

}  // namespace ot
