#pragma once
// What a picture reader uses of the machine, and the bounds it is held to whatever its file made
// of it: its threads (the user's allowance of processes is shared by every program of the person,
// and a reader that took it all would make every other start fail), the memory it holds beyond
// what its decodes set aside from the budget (which binds every reader, whether it asks or not),
// and the work it does while no request is open. The pool's watcher looks at every reader a few
// times a second and ends one past a bound, naming why; the request it served, if any, is then
// the reader's loss as a crash is.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace ot {

struct ReaderUsage {
  std::chrono::nanoseconds work{0};  // processor time of all its threads, since it began
  std::uint64_t residentBytes = 0;
  int threads = 0;
};

// Nothing when the process is gone (or a zombie).
std::optional<ReaderUsage> readReaderUsage(pid_t pid);

#if defined(__SANITIZE_ADDRESS__)
#define OT_READERS_UNDER_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define OT_READERS_UNDER_ADDRESS_SANITIZER 1
#endif
#endif

// How many times longer a reader's work takes in this build than in the application's: built with
// the address sanitizer (unoptimised, every access of our own code checked) a reader decodes a
// few times slower, and its limits in time are this many times the application's, so that a test
// gives the same verdict in both trees.
#ifdef OT_READERS_UNDER_ADDRESS_SANITIZER
inline constexpr int kReaderSlowdown = 3;
#else
inline constexpr int kReaderSlowdown = 1;
#endif

struct ReaderBounds {
  int mostThreads = 128;
  // What a reader may hold beyond what it held when it was ready and what its decodes set aside:
  // a decoder's small buffers and its libraries' own, which no decode reserves. A reader built
  // with the address sanitizer (as the pool is, in the same tree) keeps what it frees aside before
  // it reuses it, and holds its shadow beside: what it holds only grows.
#ifdef OT_READERS_UNDER_ADDRESS_SANITIZER
  std::uint64_t mostBytesBeyondItsDecodes = std::uint64_t{2} << 30;
#else
  std::uint64_t mostBytesBeyondItsDecodes = std::uint64_t{512} << 20;
#endif
  // Processor time a reader may spend once a request is over: at once none for a picture (the
  // little a decoder does as it lets go of its memory), a frame's decoding for a video that
  // decodes its next frame ahead.
  std::chrono::milliseconds workWhileIdle{1000};
  std::chrono::milliseconds workDecodingAhead{20000 * kReaderSlowdown};
};

// One reader process as the watcher sees it. Its owner (the thread serving the reader) tells it
// when the process is ready, when a request opens and closes and what its decodes hold; the
// watcher asks whether it is past a bound, and ends it through its own descriptor of the process.
class ReaderWatch {
 public:
  ReaderWatch() = default;
  ~ReaderWatch();
  ReaderWatch(const ReaderWatch&) = delete;
  ReaderWatch& operator=(const ReaderWatch&) = delete;

  void ready(pid_t pid);
  // Before the process is reaped: the watcher leaves it alone from then on.
  void ending();
  void requestOpened();
  // `decodesAhead`: the reader may go on decoding the next frame of a video it holds open.
  void requestClosed(bool decodesAhead);
  void holding(std::uint64_t bytes);

  // Why the watcher ended the process, once; nothing when it did not.
  std::optional<std::string> takeEnding();

  struct Look {
    bool watched = false;
    std::uint64_t residentBytes = 0;
    std::uint64_t bytesBeyondItsDecodes = 0;
  };
  // Looks at the process, and ends it when it is past a bound.
  Look look(const ReaderBounds& bounds);
  // Ends the process (when it is still watched), for `why`.
  void end(const std::string& why);

 private:
  void endLocked(const std::string& why);

  std::mutex mutex_;
  pid_t pid_ = 0;
  int pidfd_ = -1;
  std::uint64_t baselineBytes_ = 0;
  std::uint64_t heldBytes_ = 0;
  bool requestOpen_ = false;
  bool decodesAhead_ = false;
  std::optional<std::chrono::nanoseconds> workAtClose_;
  std::optional<std::string> ending_;
};

}  // namespace ot
