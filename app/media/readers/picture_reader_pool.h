#pragma once
// A small pool of long-lived picture-reader processes (the program orvale-tamrik-picture-reader),
// which readPictureHeader and readPicture hand their work to. Each reader reads one file at a
// time, under an address-space limit and a time limit per file; callers on several threads are
// served at once, up to the pool's size, and wait beyond it. A reader that dies or stalls is
// ended and a fresh one started. A file is blamed only when a fresh reader failed on it: a reader
// that has read other files first may have been damaged by one of them, so the file is tried
// again in a fresh reader before its failure counts. A reader's death (the system may end one for
// its memory, a person may kill it) costs the request one retry in a fresh reader, whoever it
// is: only a second death on the same request is the file's. A reader that its confinement ended
// (a system call outside its allow-list, see picture_reader_confinement.h) is the file's at once:
// it fails named as one that tried to make its reader do more than decode it, and is not retried.
//
// A reader is not trusted either: the application takes from it only what it asked for. An
// answer that is not one of those the request can have, a picture larger than the box asked for
// (or, where no box was asked, than the memory its decode reserved), or pixels of another size
// than it asked memory for, is the reader's fault, which ends it and costs its request a retry as
// a death does; nothing is allocated for a size before it was checked. So is a reader that writes more lines than any picture needs, before an answer or
// while it waits for a request (what the application keeps of them is bounded); the time limit
// and a cancellation hold at every line it writes, and a write to a reader that does not read
// holds its caller no longer than the limit. The pixels, a picture's or a video frame's, come
// back one way: through memory the pool makes for that request alone, at the size checked for it
// (see pixel_region.h), so nothing one reader writes reaches another request, and nothing it
// writes outlives its request or its end. The file a request names is opened by the pool and
// its descriptor handed over; a reader reads in the folder of the media it was started for and
// no other (one asked for a file elsewhere is replaced by a fresh one), and starts with none of
// the application's environment but what runs it.
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/common/background_thread.h"
#include "app/common/cancellation.h"
#include "app/media/decoding/decode_memory_budget.h"
#include "app/media/pictures/image_io.h"
#include "app/media/readers/picture_reader.h"
#include "app/media/readers/picture_reader_protocol.h"
#include "app/media/readers/reader_watch.h"
#include "app/media/decoding/raster_image.h"

namespace ot {

struct PictureReaderPoolOptions {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // before the pool's own
  int size = 4;                        // readers at most
  // How long one file may take, its waits for the shared memory budget among it. The time its
  // reader's threads waited for a processor lengthens it (a busy machine slows every reader), up
  // to the cap in wall time, which nothing the reader does lengthens.
  std::chrono::milliseconds timeLimit{20000 * kReaderSlowdown};
  std::chrono::milliseconds timeLimitCap{60000 * kReaderSlowdown};
  // How long a reader may take to start and say it is ready, and the cap of that.
  std::chrono::milliseconds startTimeLimit{15000 * kReaderSlowdown};
  std::chrono::milliseconds startTimeLimitCap{45000 * kReaderSlowdown};
  // How long a request cancelled while its reader works on it waits for the answer before the
  // reader is ended: most answers are that near (a frame decoded ahead, a tile's picture), and a
  // reader that answers is whole and serves the next request, where a fresh one takes longer
  // than this to start. One that does not answer by then is ended.
  std::chrono::milliseconds answerGraceAfterCancel{250};
  // Whether a started reader is kept ready beside those in use, while the pool has room for one,
  // so that a request (a video's open, the first picture after a reader ended) seldom waits for
  // a reader to start. It is started off the callers' threads; the application's pool keeps one.
  bool keepsAReaderReady = false;
  std::uint64_t addressSpaceBytes = std::uint64_t{3} << 30;
  // What the decodes of all readers together may set aside; no one decode may take more.
  std::uint64_t budgetBytes = std::uint64_t{1} << 30;
  // What each reader is held to (its threads, its memory beyond its decodes', its work while no
  // request is open), and what the readers together may hold: one past either is ended.
  ReaderBounds bounds;
  std::uint64_t memoryShareBytes = std::uint64_t{8} << 30;
};

class PictureReaderPool {
  struct Reader;
  // A folder a reader may read in. Its path rules hold the folder it was started with, so one made
  // again at the same path is another folder to it, and needs a fresh reader.
  struct MediaFolder {
    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const MediaFolder&) const = default;
  };
  static MediaFolder mediaFolderOf(const std::filesystem::path& file);
  struct Outcome;

 public:
  explicit PictureReaderPool(PictureReaderPoolOptions options);
  ~PictureReaderPool();
  PictureReaderPool(const PictureReaderPool&) = delete;
  PictureReaderPool& operator=(const PictureReaderPool&) = delete;

  // The pool of the process: the reader program beside the running executable, sized by
  // standardSize for the processors the process may use (its affinity, and its cgroup's CPU
  // limit) and the machine's memory, keeping a reader ready. Never destroyed, so no thread still
  // reading as the process ends meets it gone; its readers end as their input closes.
  static PictureReaderPool& shared();
  static PictureReaderPoolOptions standardOptions();
  // How many readers the application's pool runs with `processors` and the readers' share of the
  // memory: one per processor, as a reader decodes one file at a time on one thread (2 at the
  // least, 32 at the most), and no more than the share holds beside what their decodes set
  // aside (`budgetBytes`), counting what each holds at rest for twice as many (readers that wait
  // for memory give up their place to others).
  static int standardSize(int processors, std::uint64_t memoryShareBytes, std::uint64_t budgetBytes);

  // Throw PictureReaderUnavailable when no reader can be started, and CancellationError when
  // `cancel` is cancelled first (a reader then in the middle of the file is ended, unless it
  // answers within a moment: then it stays for the next request).
  std::expected<PictureHeader, PictureReadFailure> readHeader(const std::filesystem::path& file,
                                                              const CancellationToken& cancel = {});
  std::expected<RasterImage, PictureReadFailure> read(const std::filesystem::path& file, std::optional<int> maxPixelSize,
                                                      ImageOrientation orientation, const CancellationToken& cancel = {});

  // One reader kept for a run of requests (a video opened once, then its frames in turn), so
  // what the reader holds open carries from one request to the next. Its first request is tried
  // again in a fresh reader as any read is. A reader that dies, stalls past the time limit or is at
  // fault on a later request, or ends between requests, is replaced: the video the lease opened is
  // opened again in a fresh reader, a player's run of frames taken up again after the last one
  // handed, and the request asked once more. Of readers that end by their own doing (a crash, a
  // lie, a broken confinement), the video is opened in two at most over the whole lease: a failure
  // once it has been fails the request, naming how the reader ended, and every request after it. A reader that read nothing but the lease's video and that its
  // confinement ends, on a request or as it decodes ahead between two, names the video as one
  // that tried more than being decoded. A lease holds one of the
  // pool's readers: give it back soon. What the reader sets aside from the budget for what it
  // holds open stays counted from one request to the next, until the lease ends.
  class Lease {
   public:
    ~Lease();
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;

    // Sends the request and waits for the answer.
    // Throws CancellationError when the token is cancelled first (the reader is ended, with
    // whatever it was doing, unless it answers within a moment), PictureReaderUnavailable as the
    // reads do.
    std::expected<picture_reader::Answer, PictureReadFailure> ask(picture_reader::Request request,
                                                                  const CancellationToken& token = {});
    // The pixels an answer says the reader wrote (ask has taken and checked them already).
    std::expected<RasterImage, PictureReadFailure> takePixels(const picture_reader::PixelsWritten& size);
    // Whether the lease's video counts among those sharing the cores (it does from the start): a
    // paused player keeps its reader a while but decodes nothing, and a video opened meanwhile
    // should have the cores it leaves.
    void countAsDecoding(bool decoding);
    // How many times a fresh reader took the lease's video up after the one before it ended (a
    // player takes it that the time meanwhile was no time of the video's).
    int readersReplaced() const { return readersReplaced_; }

   private:
    friend class PictureReaderPool;
    Lease(PictureReaderPool& pool, Reader& reader) : pool_(pool), reader_(reader) {}
    Outcome exchange(picture_reader::Request& request, bool retryInFresh, const CancellationToken& token);
    // After the reader died on `request`: a fresh one is given what the dead one held open, then
    // the request.
    Outcome askAgain(picture_reader::Request& request, const CancellationToken& token);
    PictureReaderPool& pool_;
    Reader& reader_;
    std::string fileName_;  // of the first request, for the log
    bool asked_ = false;
    std::optional<picture_reader::Request> opened_;  // the video the reader holds open
    std::optional<double> handedSeconds_;            // of the last frame handed to a player
    std::optional<RasterImage> pixels_;              // of the last answer, taken and checked
    bool idle_ = false;                              // counted out of the videos decoding
    int readersReplaced_ = 0;
    int readersEndedByIt_ = 0;                     // readers of its video that ended by their own doing
    std::optional<PictureReadFailure> spent_;     // why every request fails from now on
  };
  // Blocks until a reader is free; throws CancellationError when `cancel` is cancelled first.
  std::unique_ptr<Lease> lease(const CancellationToken& cancel = {});

  // Leases out or waited for, less those counted as not decoding, as many as the readers can
  // serve at once: the videos that share the cores (what a reader is told with each video it
  // opens).
  int videosDecoding() const;
  // Reader processes started so far, restarts included (what a test looks at).
  int startedReaders() const;
  // Whether a reader is being started ahead (see keepsAReaderReady): a test that counts the
  // starts its requests cost waits until none is.
  bool startingAReaderAhead() const;
  // Why `file` was refused, when a fresh reader that read nothing else was ended on it for trying
  // more than being decoded: what a view shows where it would show only that it is no picture.
  std::optional<std::string> refusalOf(const std::filesystem::path& file) const;
  // The most memory any running reader has held (VmHWM), for tests and benchmarks to look at.
  std::optional<std::uint64_t> peakReaderResidentBytes() const;
  // The budget the readers draw from.
  DecodeMemoryBudget& budget() { return budget_; }
  const PictureReaderPoolOptions& options() const { return options_; }

 private:
  // An idle reader: one that reads in `file`'s folder first where there is one (else, while the
  // pool has room, a new one), then one started for the folder last asked for, then any started.
  Reader& acquire(const CancellationToken& cancel, const std::filesystem::path& file = {});
  // A slot for one more reader, its process not started; with mutex_ held.
  Reader& addReader();
  // Starts a reader off the callers' threads when no started one stands idle and the pool has
  // room (see keepsAReaderReady); with mutex_ held.
  void keepAReaderReady();
  // Whether `reader` is started for the media folders last asked for; with mutex_ held.
  bool isReadyForLastFolder(Reader& reader);
  void release(Reader& reader);
  // Waits until `deadline` at most; nothing when the memory was not there by then.
  std::optional<DecodeMemoryBudget::Reservation> reserveOutsideSlot(std::uint64_t bytes,
                                                                    std::chrono::steady_clock::time_point deadline,
                                                                    const CancellationToken& cancel);
  Outcome serve(Reader& reader, const picture_reader::Request& request, const CancellationToken& cancel = {});
  // Sends the request (under a new id) and waits for its answer.
  Outcome serveOnce(Reader& reader, const picture_reader::Request& request, const CancellationToken& cancel = {});
  // serve, or serveOnce where a failure is not to be tried again in a fresh reader.
  Outcome ask(Reader& reader, const picture_reader::Request& request, bool retryInFresh,
              const CancellationToken& cancel);
  // Throws CancellationError when `cancel` is cancelled before the reader is ready.
  void start(Reader& reader, const CancellationToken& cancel);

  const PictureReaderPoolOptions options_;
  DecodeMemoryBudget budget_;
  mutable std::mutex mutex_;
  std::condition_variable_any freed_;
  int working_ = 0;  // readers serving a request, less those waiting for memory
  std::vector<std::unique_ptr<Reader>> readers_;
  std::vector<Reader*> idle_;
  int started_ = 0;
  std::map<std::filesystem::path, std::string> refused_;  // see refusalOf
  std::atomic<int> leases_{0};
  std::atomic<std::uint64_t> lastRequestId_{0};  // each request's id is new
  std::atomic<int> idleLeases_{0};
  int preparing_ = 0;    // readers being started by keepAReaderReady
  std::vector<MediaFolder> lastMediaFolders_;  // of the last request that named a file
  bool ending_ = false;  // the pool is being destroyed: nothing more is started ahead
  BackgroundThread preparer_;
  // Why the last start failed, and when.
  std::optional<std::pair<std::string, std::chrono::steady_clock::time_point>> unavailable_;
  // Looks at every reader a few times a second (see ReaderWatch); last, so it ends first.
  void watchReaders(std::stop_token stop);
  std::jthread watcher_;
};

}  // namespace ot
