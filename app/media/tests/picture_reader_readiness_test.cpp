// What a reader's start costs and what keeps the pool's readers started: a reader loads its
// decoders' libraries once, a cancelled request whose reader is about to answer leaves that
// reader whole, the application's pool keeps a started reader ready beside those in use, and how
// many readers the application runs for its processors and memory.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "app/common/atomic_file.h"
#include "app/common/cancellation.h"
#include "app/common/environment.h"
#include "app/media/readers/picture_reader_pool.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/webp_fixture.h"
#include "app/platform/host_info.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kReader = fs::path(OT_BUILD_DIR) / "bin" / "orvale-tamrik-picture-reader";
const fs::path kUnsteadyReader = fs::path(OT_BUILD_DIR) / "tests" / "ot_unsteady_picture_reader";

fs::path writeTile(const fs::path& folder, const std::string& name) {
  const fs::path file = folder / name;
  writeFileAtomically(file, testing::constantLosslessWebp(48, 32, 200, 40, 10));
  return file;
}

// Whether `condition` came to hold within thirty seconds (a busy machine's time, not an idle one's).
template <typename Condition>
bool eventually(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// The reader the application starts loads the decoders' few hundred libraries once, in the
// program image it confines itself in: no image before it in the process loaded them (the
// preloaded library counts those that did, in the environment each hands on).
TEST(PictureReaderReadiness, AReaderLoadsItsDecodersOnce) {
  const auto dir = testing::scratchFolder();
  const environment::ScopedOverride preload("LD_PRELOAD", fs::path(OT_DECODER_LOAD_MARK_LIBRARY).string());
  // In the sanitizer tree the preloaded library comes before the address sanitizer's runtime,
  // which that runtime otherwise refuses.
  const auto sanitizerOptions = environment::get("ASAN_OPTIONS");
  const environment::ScopedOverride sanitizer(
      "ASAN_OPTIONS", (sanitizerOptions && !sanitizerOptions->empty() ? *sanitizerOptions + ":" : std::string()) +
                          "verify_asan_link_order=0");
  PictureReaderPool pool(PictureReaderPoolOptions{.program = kReader, .size = 1});
  ASSERT_TRUE(pool.readHeader(writeTile(dir, "tile.webp")));
  int readers = 0;
  for (const auto& child : testing::liveChildProcesses()) {
    const fs::path process = fs::path("/proc") / std::to_string(child.pid);
    std::ifstream maps(process / "maps");
    const std::string mapped{std::istreambuf_iterator<char>(maps), std::istreambuf_iterator<char>()};
    if (mapped.find("libOpenImageIO.so") == std::string::npos) continue;  // not a reader
    ++readers;
    std::ifstream in(process / "environ", std::ios::binary);
    const std::string environ{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(environ.find("OT_TEST_DECODER_LOADS="), std::string::npos)
        << "an image before the reader's own loaded the decoders";
  }
  EXPECT_EQ(readers, 1);
}

// A cancel ends no reader that has been asked nothing yet, nor one that answers within the
// grace: the reader that served the cancelled request serves the next one, and no other starts.
TEST(PictureReaderReadiness, ACancelledRequestWhoseReaderAnswersKeepsItsReader) {
  const auto dir = testing::scratchFolder();
  const auto tile = writeTile(dir, "tile.webp");
  const auto slow = writeTile(dir, "slow.webp");  // three seconds in the reader
  PictureReaderPoolOptions options{.program = kUnsteadyReader, .size = 1};
  options.answerGraceAfterCancel = 10min;
  PictureReaderPool pool(options);
  ASSERT_TRUE(pool.read(tile, 16, ImageOrientation::upright));  // the reader is started
  struct Case {
    const char* what;
    const fs::path& file;
    std::chrono::milliseconds cancelAfter;  // none: cancelled before the request
  };
  for (const Case& c : {Case{"cancelled before it was asked", tile, 0ms},
                        Case{"cancelled while it reads a slow file", slow, 100ms}}) {
    SCOPED_TRACE(c.what);
    CancellationSource stop;
    if (c.cancelAfter == 0ms) stop.cancel();
    std::jthread stopper([&] {
      std::this_thread::sleep_for(c.cancelAfter);
      stop.cancel();
    });
    EXPECT_THROW(pool.read(c.file, 16, ImageOrientation::upright, stop.token()), CancellationError);
    EXPECT_TRUE(pool.read(tile, 16, ImageOrientation::upright));
    EXPECT_EQ(pool.startedReaders(), 1) << "the reader was ended and another started";
  }
}

// A pool that keeps a reader ready starts a second beside the first as the first is taken, and
// a request that comes while the first is busy is served by it without a start of its own;
// nothing is started past the pool's size.
TEST(PictureReaderReadiness, APoolKeepsAStartedReaderReadyBesideThoseInUse) {
  const auto dir = testing::scratchFolder();
  const auto tile = writeTile(dir, "tile.webp");
  PictureReaderPoolOptions options{.program = kReader, .size = 2};
  options.keepsAReaderReady = true;
  PictureReaderPool pool(options);
  ASSERT_TRUE(pool.read(tile, 16, ImageOrientation::upright));
  ASSERT_TRUE(eventually([&] { return pool.startedReaders() == 2; })) << "no reader was made ready";
  {
    const auto busy = pool.lease();  // the first, or the one made ready
    EXPECT_TRUE(pool.read(tile, 16, ImageOrientation::upright));
    EXPECT_EQ(pool.startedReaders(), 2) << "the second request waited for a reader to start";
  }
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(pool.read(tile, 16, ImageOrientation::upright));
  EXPECT_EQ(pool.startedReaders(), 2) << "a reader was started past the pool's size";
}

// One reader per processor, within the readers' share of the memory (half of a machine's).
TEST(PictureReaderReadiness, TheApplicationRunsAReaderPerProcessorWithinItsShareOfTheMemory) {
  constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
  struct Case {
    int processors;
    std::uint64_t share;
    int readers;
  };
  for (const Case& c : {Case{16, 12 * GiB, 16}, Case{4, 12 * GiB, 4}, Case{1, 12 * GiB, 2}, Case{64, 12 * GiB, 32},
                        Case{16, 4 * GiB, 9}, Case{16, 2 * GiB, 3}, Case{16, 1 * GiB, 2}, Case{16, 0, 2}}) {
    EXPECT_EQ(PictureReaderPool::standardSize(c.processors, c.share, GiB), c.readers)
        << c.processors << " processors, a share of " << c.share / GiB << " GiB";
  }
  const auto standard = PictureReaderPool::standardOptions();
  EXPECT_TRUE(standard.keepsAReaderReady);
  EXPECT_EQ(standard.size, PictureReaderPool::standardSize(SystemHostInfo().activeProcessorCount(),
                                                           standard.memoryShareBytes, standard.budgetBytes));
}

}  // namespace
}  // namespace ot
