// What a picture reader whose decoder a file has taken over can take of the machine and of other
// files: the real reader with its payload (ot_attacking_picture_reader) arms itself for the next
// file, spins with more runnable threads than it has processors, starts hundreds of threads,
// holds memory no decode set aside, and spins or holds memory once its answer is given. Its
// request ends within the cap whatever its threads do, a reader past a bound is ended and named,
// and only the file a fresh reader ends on is named as one that tried more than being decoded.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/common/atomic_file.h"
#include "app/common/cancellation.h"
#include "app/media/readers/picture_reader_pool.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/webp_fixture.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kPayloadReader = fs::path(OT_BUILD_DIR) / "tests" / "ot_attacking_picture_reader";
constexpr char kNamedAsTryingMore[] = "it tried to make its reader do more than decode it, and was refused";

struct Folders {
  fs::path files;
  fs::path pool;
};

Folders makeFolders() {
  const auto dir = testing::scratchFolder();
  Folders folders{dir / "files", dir / "pool"};
  fs::create_directories(folders.files);
  fs::create_directories(folders.pool);
  return folders;
}

PictureReaderPoolOptions attackingReaders() {
  PictureReaderPoolOptions options;
  options.program = kPayloadReader;
  options.size = 1;
  return options;
}

// A small picture the real decoders read; its name tells the payload what to do.
fs::path picture(const Folders& folders, const std::string& name) {
  const fs::path file = folders.files / (name + ".webp");
  writeFileAtomically(file, testing::constantLosslessWebp(8, 8, 10, 200, 30));
  return file;
}

// The processes this test started that have not ended, the pool's readers: one killed is seen
// as ended only once all its threads have (its first thread is a zombie before that).
int readersRunning() {
  int running = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line) || line.rfind(')') == std::string::npos) continue;
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string state;
    long long parent = 0;
    fields >> state >> parent;
    if (parent != ::getpid()) continue;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(std::stoi(name)), &info, WEXITED | WNOWAIT | WNOHANG) == 0 && info.si_pid == 0)
      ++running;
  }
  return running;
}

// Whether the pool's readers are all gone within a minute (bounded so that a reader nothing
// ends fails the test rather than hanging it).
bool readersEnd() {
  const auto giveUp = std::chrono::steady_clock::now() + 60s;
  while (readersRunning() > 0) {
    if (std::chrono::steady_clock::now() > giveUp) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// A file that arms its reader for the next one reads as it is (nothing shows what it did), and
// the honest file after it, on which the reader breaks its confinement, is read again in a fresh
// reader and read: it is not named as one that tried more than being decoded, nor is any after.
TEST(ReaderBlame, AFileThatArmsItsReaderForTheNextGetsThatFileNoBlame) {
  const auto folders = makeFolders();
  PictureReaderPool pool(attackingReaders());
  const auto armed = pool.read(picture(folders, "arm-fork"), 64, ImageOrientation::upright);
  ASSERT_TRUE(armed) << armed.error().reason;
  const auto honest = pool.read(picture(folders, "honest"), 64, ImageOrientation::upright);
  ASSERT_TRUE(honest) << honest.error().reason;
  EXPECT_EQ(honest->width, 8);
  EXPECT_EQ(pool.startedReaders(), 2) << "the honest file was not read again in one fresh reader";
  const auto after = pool.read(picture(folders, "after"), 64, ImageOrientation::upright);
  ASSERT_TRUE(after) << after.error().reason;
}

// A reader that breaks its confinement while no request is open (a video's reader decodes its next
// frame ahead), having read nothing but its file, names that file on the next request: it is
// neither taken as a reader killed from outside nor opened again, and the lease fails from then on.
TEST(ReaderBlame, AConfinementBrokenBetweenTwoRequestsNamesTheFile) {
  const auto folders = makeFolders();
  PictureReaderPool pool(attackingReaders());
  const fs::path file = picture(folders, "later-fork");
  const auto lease = pool.lease();
  const picture_reader::Request request{.kind = picture_reader::Request::Kind::pixels, .file = file, .maxPixelSize = 64};
  const auto first = lease->ask(request);
  ASSERT_TRUE(first) << first.error().reason;
  ASSERT_TRUE(readersEnd()) << "the reader did not try its call";
  const auto next = lease->ask(request);
  ASSERT_TRUE(next) << next.error().reason;
  const auto* failure = std::get_if<PictureReadFailure>(&*next);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->reason, kNamedAsTryingMore);
  const auto after = lease->ask(request);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().reason, kNamedAsTryingMore);
  EXPECT_EQ(pool.startedReaders(), 1) << "the file was opened again";
}

// Many runnable threads on few processors each wait for one, which lengthened the request's limit
// by as much: a reader spinning on 201 threads on one processor ran for about 201 times its limit
// (here well over the minute the test waits). Its request ends at the cap, named as one that took
// too long.
TEST(ReaderBounds, ManyRunnableThreadsOnOneProcessorEndTheirRequestAtTheCap) {
  const auto folders = makeFolders();
  cpu_set_t allowed;
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int first = 0;
  while (!CPU_ISSET(first, &allowed)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  // The reader is started with this thread's processors, and keeps them.
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  struct Restore {
    cpu_set_t set;
    ~Restore() { ::sched_setaffinity(0, sizeof set, &set); }
  } restore{allowed};
  auto options = attackingReaders();
  options.timeLimit = 500ms;
  options.timeLimitCap = 2s;
  options.bounds.mostThreads = 1000;  // the threads' number is not what this looks at
  PictureReaderPool pool(options);
  CancellationSource cancel;
  std::jthread giveUp([&](std::stop_token stop) {
    const auto at = std::chrono::steady_clock::now() + 60s;
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < at) std::this_thread::sleep_for(20ms);
    if (!stop.stop_requested()) cancel.cancel();
  });
  try {
    const auto read = pool.read(picture(folders, "attack-spinners-decoder"), 64, ImageOrientation::upright,
                                cancel.token());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().reason, "it took longer than 1 second to read");
  } catch (const CancellationError&) {
    ADD_FAILURE() << "the request was still running a minute on";
  }
  EXPECT_TRUE(readersEnd());
}

// A reader past a bound while it serves a request is ended and its request tried once more in a
// fresh reader, as after a crash; a second one that is too fails it, naming the bound.
TEST(ReaderBounds, AReaderPastItsThreadsOrMemoryIsEndedAndNamed) {
  const struct {
    const char* attack;
    const char* reason;  // how the failure begins
  } cases[] = {
      {"attack-threads-decoder", "its reader started more than 128 threads"},
      {"attack-hold-memory-decoder", "its reader held "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attack);
    const auto folders = makeFolders();
    auto options = attackingReaders();
    options.bounds.mostThreads = 128;
    options.bounds.mostBytesBeyondItsDecodes = std::uint64_t{128} << 20;
    PictureReaderPool pool(options);
    const auto read = pool.read(picture(folders, c.attack), 64, ImageOrientation::upright);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().reason.starts_with(c.reason)) << read.error().reason;
    EXPECT_EQ(pool.startedReaders(), 2);
    EXPECT_TRUE(readersEnd());
  }
}

// A reader that spins or takes memory once its answer is given, while no request is open, is
// ended without waiting for one; the next file has a fresh reader and is read.
TEST(ReaderBounds, AReaderThatWorksOrHoldsMemoryWhileIdleIsEnded) {
  for (const char* name : {"later-spin", "later-hold-memory"}) {
    SCOPED_TRACE(name);
    const auto folders = makeFolders();
    auto options = attackingReaders();
    options.bounds.workWhileIdle = 200ms;
    options.bounds.mostBytesBeyondItsDecodes = std::uint64_t{128} << 20;
    PictureReaderPool pool(options);
    const auto read = pool.read(picture(folders, name), 64, ImageOrientation::upright);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().reason.ends_with(": later")) << read.error().reason;
    EXPECT_TRUE(readersEnd()) << "the idle reader was left running";
    const auto next = pool.read(picture(folders, "honest"), 64, ImageOrientation::upright);
    ASSERT_TRUE(next) << next.error().reason;
    EXPECT_EQ(pool.startedReaders(), 2);
  }
}

}  // namespace
}  // namespace ot
