#include "app/media/readers/picture_reader_pool.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

#include "app/common/atomic_file.h"
#include "app/common/environment.h"
#include "app/common/child_process.h"
#include "app/common/logger.h"
#include "app/media/pictures/image_io.h"
#include "app/media/pictures/picture_decoders.h"
#include "app/media/readers/picture_reader_protocol.h"
#include "app/media/tests/heic_fixture.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/media/video/video_frames.h"
#include "app/media/tests/tiff_fixture.h"
#include "app/media/tests/webp_fixture.h"


namespace ot {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const fs::path kReader = fs::path(OT_BUILD_DIR) / "bin" / "orvale-tamrik-picture-reader";
const fs::path kUnsteadyReader = fs::path(OT_BUILD_DIR) / "tests" / "ot_unsteady_picture_reader";

PictureReaderPoolOptions optionsFor(const fs::path& program, int size = 1) {
  PictureReaderPoolOptions options;
  options.program = program;
  options.size = size;
  return options;
}

// A small PNG of one colour: the test writes it through the application's own writer.
// The descriptors this process holds of folders pixels were once handed over in, or of what
// is in them (a pool held its folders open).
int pixelFoldersInMemory() {
  int count = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error))
    count += fs::read_symlink(entry.path(), error).string().find("orvale-tamrik-pictures-") != std::string::npos;
  return count;
}

fs::path writePhoto(const fs::path& folder, const std::string& name, int width = 48, int height = 32) {
  const fs::path file = folder / name;
  writeFileAtomically(file, testing::constantLosslessWebp(width, height, 200, 40, 10));
  return file;
}

TEST(PictureReaderProtocol, FieldsAndLinesRoundTrip) {
  const std::string awkward = "a b\tc\nd%e\x01\x7f\xc3\xa9";
  EXPECT_EQ(picture_reader::unescapeField(picture_reader::escapeField(awkward)), awkward);
  EXPECT_EQ(picture_reader::escapeField(awkward).find_first_of(" \t\n"), std::string::npos);
  EXPECT_FALSE(picture_reader::unescapeField("50%2"));
  EXPECT_FALSE(picture_reader::unescapeField("%zz"));

  const picture_reader::Request request{.kind = picture_reader::Request::Kind::pixels,
                                        .file = "/photos/new\nline é.jpg",
                                        .maxPixelSize = 420,
                                        .orientation = ImageOrientation::asStored};
  picture_reader::Request numbered = request;
  numbered.id = 41;
  EXPECT_EQ(picture_reader::decodeRequest(picture_reader::encodeRequest(numbered).substr(0, 3)), std::nullopt);
  const std::string numberedLine = picture_reader::encodeRequest(numbered);
  EXPECT_TRUE(numberedLine.starts_with("41 pixels "));
  EXPECT_EQ(picture_reader::decodeRequest(std::string_view(numberedLine).substr(0, numberedLine.size() - 1)), numbered);
  const std::string line = picture_reader::encodeRequest(request);
  ASSERT_EQ(line.back(), '\n');
  EXPECT_EQ(line.find('\n'), line.size() - 1);
  EXPECT_EQ(picture_reader::decodeRequest(std::string_view(line).substr(0, line.size() - 1)), request);

  PictureHeader header{.width = 6000, .height = 4000, .channels = 3, .bitsPerSample = 16,
                       .sampleKind = PictureHeader::SampleKind::signedInteger, .format = "tiff", .orientation = 6,
                       .make = "Maker Co", .model = "", .focalLength = 4.25,
                       .exif = std::string("MM\0*\0\0\0\x08 %\n", 12)};
  for (const picture_reader::Answer& answer :
       {picture_reader::Answer(header), picture_reader::Answer(PictureReadFailure{""}),
        picture_reader::Answer(PictureReadFailure{"it is damaged or not a picture"}),
        picture_reader::Answer(picture_reader::PixelsWritten{3, 2}),
        picture_reader::Answer(picture_reader::BudgetChange{false, 1ull << 40})}) {
    std::string encoded = picture_reader::encodeAnswer(answer);
    encoded.pop_back();
    EXPECT_EQ(picture_reader::decodeAnswer(encoded), answer) << encoded;
  }
  // A reply is its request's id and the answer; a line without the id is none.
  const std::string reply = picture_reader::encodeReply(41, picture_reader::PixelsWritten{3, 2});
  EXPECT_EQ(reply, "41 pixels 3 2\n");
  EXPECT_EQ(picture_reader::decodeReply("41 pixels 3 2"),
            (picture_reader::Reply{41, picture_reader::PixelsWritten{3, 2}}));
  EXPECT_EQ(picture_reader::decodeReply("pixels 3 2"), std::nullopt);
  EXPECT_EQ(picture_reader::decodeReply("-1 pixels 3 2"), std::nullopt);
  EXPECT_EQ(picture_reader::decodeReply("41"), std::nullopt);
  // A header line cut short is no header.
  std::string cut = picture_reader::encodeAnswer(header);
  EXPECT_FALSE(picture_reader::decodeAnswer(cut.substr(0, cut.size() - 4)));
}

TEST(PictureReaderPool, ReadsHeadersAndPixelsInAReader) {
  const auto dir = testing::scratchFolder();
  const auto photo = writePhoto(dir, "photo one.webp", 300, 200);
  PictureReaderPool pool(optionsFor(kReader));
  const auto header = pool.readHeader(photo);
  ASSERT_TRUE(header) << header.error().reason;
  EXPECT_EQ(header->width, 300);
  EXPECT_EQ(header->height, 200);
  EXPECT_EQ(header->format, "webp");
  const auto small = pool.read(photo, 60, ImageOrientation::upright);
  ASSERT_TRUE(small) << small.error().reason;
  EXPECT_EQ(small->width, 60);
  EXPECT_EQ(small->height, 40);
  ASSERT_TRUE(small->isConsistent());
  EXPECT_EQ(small->rgba[0], 200);
  EXPECT_EQ(small->rgba[1], 40);
  const auto whole = pool.read(photo, std::nullopt, ImageOrientation::asStored);
  ASSERT_TRUE(whole);
  EXPECT_EQ(whole->width, 300);
  EXPECT_EQ(pool.startedReaders(), 1);  // one long-lived reader served all three
}

TEST(PictureReaderPool, ACrashOnOneFileBlamesThatFileAlone) {
  const auto dir = testing::scratchFolder();
  const auto before = writePhoto(dir, "before.webp");
  const auto crashing = writePhoto(dir, "crash.webp");
  const auto after = writePhoto(dir, "after.webp");
  PictureReaderPool pool(optionsFor(kUnsteadyReader));
  EXPECT_TRUE(pool.read(before, 16, ImageOrientation::upright));
  const auto failed = pool.read(crashing, 16, ImageOrientation::upright);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().reason, kUnreadablePictureReason);
  EXPECT_TRUE(pool.read(after, 16, ImageOrientation::upright));
  EXPECT_TRUE(pool.readHeader(after));
  // The crash came in a reader that had read "before": a fresh one was tried before blaming.
  EXPECT_EQ(pool.startedReaders(), 3);
}

TEST(PictureReaderPool, DamageThatSurfacesOnALaterFileBlamesNeither) {
  const auto dir = testing::scratchFolder();
  const auto poison = writePhoto(dir, "poison.webp");
  const auto next = writePhoto(dir, "next.webp");
  PictureReaderPool pool(optionsFor(kUnsteadyReader));
  EXPECT_TRUE(pool.read(poison, 16, ImageOrientation::upright));
  // The damaged reader ends on "next"; a fresh reader reads it.
  const auto read = pool.read(next, 16, ImageOrientation::upright);
  EXPECT_TRUE(read) << read.error().reason;
  EXPECT_EQ(pool.startedReaders(), 2);
}

TEST(PictureReaderPool, AFileThatStallsItsReaderFailsAtTheTimeLimit) {
  const auto dir = testing::scratchFolder();
  const auto stalling = writePhoto(dir, "hang.webp");
  const auto photo = writePhoto(dir, "photo.webp");
  auto options = optionsFor(kUnsteadyReader);
  options.timeLimit = 300ms;
  PictureReaderPool pool(options);
  const auto started = std::chrono::steady_clock::now();
  const auto failed = pool.readHeader(stalling);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().reason, "it took longer than 1 second to read");
  EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  EXPECT_TRUE(pool.readHeader(photo));
}

// Fault: on a machine busy with other work, a reader that was only kept waiting for a processor
// was taken for a hung one: its start failed after 15 seconds, and its file after 20, named as
// unreadable. Here the reader shares one processor with a busy thread at the lowest priority;
// before it says it is ready, and again before it answers, it runs until it has been kept waiting
// for one and a half seconds, more than both limits, while its own time stays well within them.
TEST(PictureReaderPool, AReaderKeptWaitingForAProcessorIsNotTakenForAHungOne) {
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  ASSERT_EQ(::sched_getaffinity(0, sizeof allowed, &allowed), 0);
  int shared = 0;
  while (!CPU_ISSET(shared, &allowed)) ++shared;
  std::jthread busy([shared](std::stop_token stop) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(shared, &one);
    ::sched_setaffinity(0, sizeof one, &one);
    while (!stop.stop_requested()) {
    }
  });
  const std::string keptWaiting =
      "kept_waiting() { read ran waited runs < /proc/$$/schedstat; until=$((waited + 1500000000)); "
      "most=$((ran + 5000000000)); while [ \"$waited\" -lt \"$until\" ] && [ \"$ran\" -lt \"$most\" ]; do "
      "read ran waited runs < /proc/$$/schedstat; done; }; "
      "kept_waiting; echo 0 ready; read -r id rest; kept_waiting; echo \"$id failed answered\"; exec sleep 600";
  const auto dir = testing::scratchFolder();
  auto options = optionsFor("/usr/bin/taskset");
  options.arguments = {"-c", std::to_string(shared), "/usr/bin/nice", "-n", "19", "/bin/sh", "-c", keptWaiting,
                       "reader"};
  options.startTimeLimit = 1s;
  options.timeLimit = 1s;
  PictureReaderPool pool(options);
  const auto read = pool.readHeader(writePhoto(dir, "photo.webp"));
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().reason, "answered");
}

TEST(PictureReaderPool, RefusesWhatIsNoRegularFileWithoutOpeningIt) {
  const auto dir = testing::scratchFolder();
  ASSERT_EQ(::mkfifo((dir / "photo.jpg").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.jpg");
  writeFileAtomically(dir / "empty.jpg", "");
  PictureReaderPool pool(optionsFor(kReader));
  struct Case {
    const char* name;
    const char* reason;
  };
  for (const Case& c : {Case{"photo.jpg", "it is not a regular file"}, Case{"folder.jpg", "it is not a regular file"},
                        Case{"empty.jpg", "the file is empty"}, Case{"missing.jpg", "the file cannot be found"}}) {
    const auto header = pool.readHeader(dir / c.name);
    ASSERT_FALSE(header) << c.name;
    EXPECT_EQ(header.error().reason, c.reason) << c.name;
    const auto pixels = pool.read(dir / c.name, 32, ImageOrientation::upright);
    ASSERT_FALSE(pixels) << c.name;
    EXPECT_EQ(pixels.error().reason, c.reason) << c.name;
  }
  EXPECT_EQ(pool.startedReaders(), 0);
}

TEST(PictureReaderPool, AReaderThatCannotStartIsOneErrorNamingItsCause) {
  const auto dir = testing::scratchFolder();
  const auto photo = writePhoto(dir, "photo.webp");
  {
    PictureReaderPool pool(optionsFor(dir / "no-such-reader"));
    try {
      (void)pool.read(photo, 32, ImageOrientation::upright);
      ADD_FAILURE() << "no error";
    } catch (const PictureReaderUnavailable& error) {
      EXPECT_NE(std::string(error.what()).find("no-such-reader"), std::string::npos) << error.what();
      EXPECT_NE(std::string(error.what()).find("No such file"), std::string::npos) << error.what();
    }
  }
  // A program that starts but ends at once, as one missing a library does (the dynamic loader's
  // exit code 127 and its message).
  auto options = optionsFor("/bin/sh");
  options.arguments = {"-c", "echo 'error while loading shared libraries: libOpenImageIO.so.2.4' >&2; exit 127"};
  PictureReaderPool pool(options);
  try {
    (void)pool.readHeader(photo);
    ADD_FAILURE() << "no error";
  } catch (const PictureReaderUnavailable& error) {
    EXPECT_NE(std::string(error.what()).find("exit code 127"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("libOpenImageIO.so.2.4"), std::string::npos) << error.what();
  }
  EXPECT_THROW((void)pool.read(photo, 32, ImageOrientation::upright), PictureReaderUnavailable);
}

TEST(PictureReaderPool, TheTiledCmykFilesThatDamageTheDecoderCostOnlyThemselves) {
  if (!testing::kReadersSeeDecoderHeapDamage) GTEST_SKIP() << "the sanitizer's allocator does not see this damage";
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(optionsFor(kReader));
  const auto photo = writePhoto(dir, "photo.webp", 200, 100);
  for (const auto& [name, bytes] : testing::tiledCmykTiffs()) {
    writeFileAtomically(dir / name, bytes);
    const auto thumbnail = pool.read(dir / name, 200, ImageOrientation::upright);
    EXPECT_FALSE(thumbnail) << name;
    const auto whole = pool.read(dir / name, std::nullopt, ImageOrientation::upright);
    EXPECT_FALSE(whole) << name;
    EXPECT_TRUE(pool.read(photo, 200, ImageOrientation::upright)) << "after " << name;
  }
}

TEST(PictureReaderPool, AHeicClaimingALargerSizeThanItsPictureCostsOnlyItself) {
  const auto dir = testing::scratchFolder();
  if (!testing::writeHeicClaimingSize(dir / "claims.heic", 8000, 6000)) GTEST_SKIP() << "no HEIC encoder";
  const auto photo = writePhoto(dir, "photo.webp");
  PictureReaderPool pool(optionsFor(kReader));
  EXPECT_TRUE(pool.read(photo, 200, ImageOrientation::upright));
  EXPECT_FALSE(pool.read(dir / "claims.heic", 200, ImageOrientation::upright));
  EXPECT_TRUE(pool.read(photo, 200, ImageOrientation::upright));
}

TEST(PictureReaderPool, ServesCallersOnSeveralThreadsAtOnce) {
  const auto dir = testing::scratchFolder();
  std::vector<fs::path> photos;
  for (int i = 0; i < 24; ++i) photos.push_back(writePhoto(dir, "photo" + std::to_string(i) + ".webp", 40 + i, 30));
  photos.push_back(writePhoto(dir, "crash.webp"));
  PictureReaderPool pool(optionsFor(kUnsteadyReader, 3));
  std::atomic<int> read{0};
  std::atomic<int> failed{0};
  std::vector<std::jthread> callers;
  for (int t = 0; t < 6; ++t) {
    callers.emplace_back([&, t] {
      for (std::size_t i = static_cast<std::size_t>(t); i < photos.size(); i += 6) {
        const auto image = pool.read(photos[i], std::nullopt, ImageOrientation::upright);
        if (image && image->width == 40 + static_cast<int>(i)) ++read;
        else if (!image) ++failed;
      }
    });
  }
  callers.clear();
  EXPECT_EQ(read, 24);
  EXPECT_EQ(failed, 1);
}

// The processes this one started that still run (a pool's readers).
std::vector<pid_t> childProcesses() {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& task : fs::directory_iterator("/proc/self/task", error)) {
    std::ifstream in(task.path() / "children");
    for (pid_t pid = 0; in >> pid;) children.push_back(pid);
  }
  return children;
}

// The page faults a process has taken that needed no reading (its field of /proc/PID/stat).
std::uint64_t minorFaults(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));  // after the program's name
  std::string field;
  for (int i = 3; i < 10 && fields >> field;) ++i;  // state ... flags
  std::uint64_t faults = 0;
  fields >> faults;
  return faults;
}

// A reader keeps the memory a decode freed for the next one: thumbnails of 12-megapixel photos one
// after another take almost no page afresh (each took more than a thumbnail's worth of page
// faults, as the reader's memory was given back after every file and the checking allocator
// mapped every large buffer anew). Once no request has come for a moment it gives that memory
// back, as a reader at rest should.
TEST(PictureReaderPool, AReaderReusesItsMemoryFromPhotoToPhotoAndGivesItBackAtRest) {
#ifdef OT_TEST_UNDER_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's allocator keeps what is freed aside before it reuses it";
#endif
  const auto dir = testing::scratchFolder();
  const auto photo = dir / "photo.jpg";
  writeJpeg(testing::drawTestFrame(4000, 3000, 1), photo, 90);
  constexpr int kTileSide = 840;
  const std::uint64_t tileBytes = std::uint64_t{kTileSide} * (kTileSide * 3 / 4) * 4;
  PictureReaderPool pool(optionsFor(kReader));
  ASSERT_TRUE(pool.read(photo, kTileSide, ImageOrientation::upright));
  const auto readers = childProcesses();
  ASSERT_EQ(readers.size(), 1u);
  const pid_t reader = readers.front();
  ASSERT_TRUE(pool.read(photo, kTileSide, ImageOrientation::upright));
  constexpr int kPhotos = 8;
  const std::uint64_t before = minorFaults(reader);
  for (int i = 0; i < kPhotos; ++i) ASSERT_TRUE(pool.read(photo, kTileSide, ImageOrientation::upright));
  const std::uint64_t faults = minorFaults(reader) - before;
  EXPECT_LT(faults, kPhotos * tileBytes / 4096 / 4) << "page faults of " << kPhotos << " photos";
  // At rest it holds less, by at least a thumbnail's pixels.
  const auto held = readProcessMemory(reader);
  ASSERT_TRUE(held);
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  std::optional<ProcessMemory> resting;
  do {
    std::this_thread::sleep_for(50ms);
    resting = readProcessMemory(reader);
  } while (resting && resting->residentBytes + tileBytes > held->residentBytes &&
           std::chrono::steady_clock::now() < deadline);
  ASSERT_TRUE(resting);
  EXPECT_LE(resting->residentBytes + tileBytes, held->residentBytes)
      << "resident " << held->residentBytes << " bytes after the photos, " << resting->residentBytes << " at rest";
}

TEST(PictureReaderPool, TheAddressSpaceLimitFailsAHugeDecodeWhileAScaledOneReads) {
#ifdef OT_TEST_UNDER_ADDRESS_SANITIZER
  GTEST_SKIP() << "the address sanitizer's shadow memory leaves no address space to limit";
#endif
  const auto dir = testing::scratchFolder();
  // 40 bytes that decode to 16383 x 16383 (1 GB of pixels, which the lossless decoder holds
  // whole even for a tile) and 40 bytes for 11000 x 11000.
  writeFileAtomically(dir / "claims.webp", testing::constantLosslessWebp(16383, 16383, 10, 128, 250));
  writeFileAtomically(dir / "large.webp", testing::constantLosslessWebp(11000, 11000, 10, 128, 250));
  const auto photo = writePhoto(dir, "photo.webp");
  {
    // A reader allowed 1.25 GB of address space (some 0.8 GB of it its libraries'): either decode
    // would take more, so each fails that file, and the reader goes on with the next.
    auto options = optionsFor(kReader);
    options.addressSpaceBytes = std::uint64_t{1280} << 20;
    PictureReaderPool pool(options);
    EXPECT_FALSE(pool.read(dir / "claims.webp", 200, ImageOrientation::upright));
    EXPECT_FALSE(pool.read(dir / "large.webp", std::nullopt, ImageOrientation::upright));
    EXPECT_TRUE(pool.read(photo, std::nullopt, ImageOrientation::upright));
  }
  // Under the standard limit the tile is made, in the reader's memory and not the caller's. (The
  // larger one's tile would hold more than the whole decode budget, and is refused for that.)
  PictureReaderPool pool(PictureReaderPoolOptions{.program = kReader, .size = 1});
  const auto tile = pool.read(dir / "large.webp", 200, ImageOrientation::upright);
  ASSERT_TRUE(tile) << tile.error().reason;
  EXPECT_EQ(tile->width, 200);
  EXPECT_EQ(tile->height, 200);
  EXPECT_EQ(tile->rgba[1], 128);
}

}  // namespace
}  // namespace ot

namespace ot {
namespace {

// OpenImageIO decoded a HEIF whole to read its header: the reader's memory grew by the picture.
TEST(PictureReaderPool, AHeicHeaderIsReadWithoutDecodingItsPicture) {
  const auto dir = testing::scratchFolder();
  if (!testing::writeHeic(dir / "phone.heic", 4032, 3024)) GTEST_SKIP() << "no HEIC encoder";
  const std::uint64_t pictureBytes = std::uint64_t{4032} * 3024 * 3;
  std::uint64_t afterHeader = 0;
  {
    PictureReaderPool pool(optionsFor(kReader));
    const auto header = pool.readHeader(dir / "phone.heic");
    ASSERT_TRUE(header) << header.error().reason;
    EXPECT_EQ(header->width, 4032);
    EXPECT_EQ(header->height, 3024);
    EXPECT_EQ(header->format, "heif");
    afterHeader = pool.peakReaderResidentBytes().value_or(0);
  }
  PictureReaderPool pool(optionsFor(kReader));
  const auto tile = pool.read(dir / "phone.heic", 256, ImageOrientation::upright);
  ASSERT_TRUE(tile) << tile.error().reason;
  EXPECT_EQ(tile->width, 256);
  EXPECT_EQ(tile->height, 192);
  EXPECT_EQ(tile->rgba[0], 200);
  const auto afterPixels = pool.peakReaderResidentBytes().value_or(0);
  EXPECT_GT(afterPixels, afterHeader + pictureBytes / 2) << afterHeader << " after the header, " << afterPixels
                                                         << " after the pixels";
}

// A pixel folder of a run that was killed holds memory until the next boot; one of a pool that
// still runs is left alone.
TEST(PictureReaderPool, StartingRemovesThePixelFoldersOfRunsThatEndedAndNoOther) {
  const auto dir = testing::scratchFolder();
  const auto photo = writePhoto(dir, "photo.webp");
  auto running = std::make_unique<PictureReaderPool>(optionsFor(kReader));
  ASSERT_TRUE(running->read(photo, 20, ImageOrientation::upright));
  std::string killed = "/dev/shm/orvale-tamrik-pictures-XXXXXX";
  if (::access("/dev/shm", W_OK) != 0) GTEST_SKIP() << "no memory file system";
  ASSERT_TRUE(::mkdtemp(killed.data()));
  writeFileAtomically(fs::path(killed) / ".running", "");  // its lock, which nobody holds
  writeFileAtomically(fs::path(killed) / "reader-3.rgba", std::string(4096, 'x'));
  std::vector<fs::path> before;
  for (const auto& entry : fs::directory_iterator("/dev/shm"))
    if (entry.path().filename().string().starts_with("orvale-tamrik-pictures-")) before.push_back(entry.path());
  PictureReaderPool next(optionsFor(kReader));
  EXPECT_FALSE(fs::exists(killed));
  EXPECT_TRUE(running->read(photo, 20, ImageOrientation::upright));  // its folder is still there
  EXPECT_TRUE(next.read(photo, 20, ImageOrientation::upright));
}

// A stopped read ends its reader rather than waiting for a file that stalls it.
TEST(PictureReaderPool, ACancelledReadEndsItsReaderAtOnce) {
  const auto dir = testing::scratchFolder();
  const auto stalling = writePhoto(dir, "hang.webp");
  const auto photo = writePhoto(dir, "photo.webp");
  auto options = optionsFor(kUnsteadyReader);
  options.timeLimit = std::chrono::minutes(5);
  PictureReaderPool pool(options);
  CancellationSource stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(300ms);
    stop.cancel();
  });
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(pool.read(stalling, 20, ImageOrientation::upright, stop.token()), CancellationError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);
  EXPECT_TRUE(pool.read(photo, 20, ImageOrientation::upright));
}

// A reader busy in a decoder that never returns ends when the application does (its stdin closes).
TEST(PictureReaderPool, AReaderStuckInADecoderEndsWithTheApplication) {
  ChildProcessOptions child{.executable = kUnsteadyReader};
  child.writableStdin = true;
  auto reader = ChildProcess::start(std::move(child));
  const auto dir = testing::scratchFolder();
  const auto stalling = writePhoto(dir, "hang.webp");
  picture_reader::Request request{.kind = picture_reader::Request::Kind::header, .file = stalling};
  ASSERT_TRUE(reader.writeToStdin(picture_reader::encodeRequest(request)));
  std::this_thread::sleep_for(300ms);
  reader.closeStdin();
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (reader.isRunning() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(reader.isRunning());
}

// No decode runs that would take more than the whole budget: it is refused with its reason, in
// the reader (which knows the pool's budget) before it allocates. The same picture reduced reads.
TEST(PictureReaderPool, ADecodeLargerThanTheWholeBudgetIsRefusedWithItsReason) {
  const auto dir = testing::scratchFolder();
  const auto photo = dir / "large.jpg";
  writeJpeg(RasterImage::filled(2000, 1500, 200, 40, 10), photo, 90);
  auto options = optionsFor(kReader);
  options.budgetBytes = std::uint64_t{8} << 20;  // less than its 9 MB of whole pixels alone
  PictureReaderPool pool(options);
  const auto whole = pool.read(photo, std::nullopt, ImageOrientation::upright);
  ASSERT_FALSE(whole);
  EXPECT_TRUE(whole.error().reason.starts_with("it is too large to decode: it would take")) << whole.error().reason;
  EXPECT_EQ(pool.budget().reservedBytes(), 0u);
  const auto reduced = pool.read(photo, 120, ImageOrientation::upright);
  ASSERT_TRUE(reduced) << reduced.error().reason;
  EXPECT_EQ(reduced->width, 120);
  EXPECT_EQ(pool.startedReaders(), 1);  // refused, not crashed
}

}  // namespace
}  // namespace ot

namespace ot {
namespace {

// The pool's pixels come through memory made for each request: nothing is made in a folder of the
// memory file system or of the temporary disk, and nothing of a picture is left there after it.
TEST(PictureReaderPool, PixelsComeThroughMemoryMadeForTheRequestAndLeaveNoFileAnywhere) {
  const auto dir = testing::scratchFolder();
  const fs::path temporary = dir / "tmp";
  fs::create_directories(temporary);
  const environment::ScopedOverride tmpdir("TMPDIR", temporary.string());
  const auto photo = writePhoto(dir, "photo.webp", 300, 200);
  const auto foldersBefore = pixelFoldersInMemory();
  PictureReaderPool pool(optionsFor(kReader));
  for (const std::optional<int> box : {std::optional<int>(20), std::optional<int>()}) {
    const auto image = pool.read(photo, box, ImageOrientation::upright);
    ASSERT_TRUE(image) << image.error().reason;
    EXPECT_EQ(image->width, box ? 20 : 300);
    EXPECT_EQ(image->rgba[0], 200);
  }
  EXPECT_EQ(pixelFoldersInMemory(), foldersBefore);
  EXPECT_TRUE(fs::is_empty(temporary));
}

// The pool opens the file a request names and hands its reader the descriptor: a link in the
// file's place is not followed (its reader would read what it leads to), and a file gone by then
// is refused without a reader trying it.
TEST(PictureReaderPool, ALinkInAFilesPlaceIsNotFollowed) {
  const auto dir = testing::scratchFolder();
  const auto photo = writePhoto(dir, "photo.webp", 30, 20);
  fs::create_symlink(photo, dir / "link.webp");
  PictureReaderPool pool(optionsFor(kReader));
  const auto linked = pool.read(dir / "link.webp", 20, ImageOrientation::upright);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().reason, "it is a link, which is not followed");
  const auto header = pool.readHeader(dir / "link.webp");
  ASSERT_FALSE(header);
  EXPECT_EQ(header.error().reason, "it is a link, which is not followed");
  EXPECT_EQ(pool.startedReaders(), 0);
  EXPECT_TRUE(pool.read(photo, 20, ImageOrientation::upright));
}

// A reader may read only in the folders it was started for, and its path rules hold those folders
// themselves: a folder removed and made again at the same path (a scan made afresh) is read by a
// fresh reader, not refused to the one that held the old folder.
TEST(PictureReaderPool, AFolderMadeAgainAtItsPathIsReadAsBefore) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(optionsFor(kReader));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(dir / "Scan");
    fs::create_directories(dir / "Scan");
    const auto photo = writePhoto(dir / "Scan", "frame.webp", 30, 20);
    const auto read = pool.read(photo, 20, ImageOrientation::upright);
    ASSERT_TRUE(read) << read.error().reason;
    EXPECT_EQ(read->width, 20);
  }
}

// Photos of two folders asked for by turns keep a reader for each folder while the pool has room,
// instead of starting one afresh at every change of folder.
TEST(PictureReaderPool, PhotosOfTwoFoldersByTurnsKeepAReaderForEach) {
  const auto dir = testing::scratchFolder();
  fs::create_directories(dir / "Garden");
  fs::create_directories(dir / "Gate");
  const fs::path photos[] = {writePhoto(dir / "Garden", "a.webp", 30, 20), writePhoto(dir / "Gate", "b.webp", 30, 20)};
  PictureReaderPool pool(optionsFor(kReader, 2));
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(pool.read(photos[i % 2], 20, ImageOrientation::upright)) << i;
  EXPECT_EQ(pool.startedReaders(), 2);
}

// While a video is open its reader writes each frame over the last one, in one pixel file and in
// the memory of the frame before: frames of other sizes and turned ones come whole all the same.
// Once the lease ends, as after a picture, no pixel folder was made.
TEST(PictureReaderPool, AnOpenVideosFramesComeWholeAndLeaveNoPixelFileBehind) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(optionsFor(kReader));
  const auto foldersBefore = pixelFoldersInMemory();
  const auto pixelFiles = [&] { return pixelFoldersInMemory() - foldersBefore; };
  struct Video {
    const char* name;
    testing::TestVideoSpec spec;
    int turnedBy;  // how the upright frames show the numbered picture the file stores
  };
  for (const auto& [name, spec, turnedBy] :
       {Video{"upright.mp4", {.frameCount = 60}, 0},
        Video{"turned.mp4", {.frameCount = 60, .displayRotationClockwise = 90}, 90},
        Video{"mirrored.mp4", {.frameCount = 60, .mirrored = true}, 0}}) {
    SCOPED_TRACE(name);
    const fs::path video = dir / name;
    testing::writeTestVideo(video, spec);
    const PixelSize upright = turnedBy == 90 ? PixelSize{spec.height, spec.width} : PixelSize{spec.width, spec.height};
    {
      const auto lease = pool.lease();
      ASSERT_TRUE(lease->ask({.kind = picture_reader::Request::Kind::videoOpen, .file = video}));
      // Full size, a smaller box, full size again (a later time), a box of one pixel, full size.
      for (const auto& [frame, box] : {std::pair{5, 4000}, {20, 96}, {40, 4000}, {41, 1}, {50, 4000}}) {
        const auto answer = lease->ask(
            {.kind = picture_reader::Request::Kind::videoFrame, .seconds = frame / 30.0, .maxWidth = box, .maxHeight = box});
        ASSERT_TRUE(answer) << answer.error().reason;
        const auto* written = std::get_if<picture_reader::PixelsWritten>(&*answer);
        ASSERT_NE(written, nullptr) << "frame " << frame;
        const auto image = lease->takePixels(*written);
        ASSERT_TRUE(image) << image.error().reason;
        const PixelSize size = fitInside(upright, box, box);
        EXPECT_EQ(image->width, size.width) << "frame " << frame;
        EXPECT_EQ(image->height, size.height) << "frame " << frame;
        EXPECT_TRUE(image->isConsistent());
        if (size == upright) {
          EXPECT_EQ(testing::readFrameNumber(rotateClockwise(*image, 360 - turnedBy)), frame);
        }
      }
    }
    EXPECT_EQ(pixelFiles(), 0);
  }
  ASSERT_TRUE(pool.read(writePhoto(dir, "photo.webp"), std::nullopt, ImageOrientation::upright));
  EXPECT_EQ(pixelFiles(), 0);
}

// A decode that waits for memory (here, for the whole budget a test holds) gives up its reader
// slot meanwhile: the next file is read beside it.
TEST(PictureReaderPool, ADecodeWaitingForMemoryHoldsNoReaderSlot) {
  const auto dir = testing::scratchFolder();
  const auto waiting = writePhoto(dir, "waiting.webp", 300, 200);
  const auto next = writePhoto(dir, "next.webp", 30, 20);
  auto options = optionsFor(kReader, 1);
  options.timeLimit = std::chrono::minutes(5);  // the wait for memory counts: it outlasts the header's
  PictureReaderPool pool(options);
  std::optional<DecodeMemoryBudget::Reservation> all(pool.budget().reserve(pool.budget().capacity()));
  std::optional<bool> waited;
  std::jthread decode([&] { waited = pool.read(waiting, std::nullopt, ImageOrientation::upright).has_value(); });
  while (pool.budget().waitingCount() == 0) std::this_thread::sleep_for(5ms);
  std::atomic<bool> read{false};
  std::jthread header([&] { read = pool.readHeader(next).has_value(); });
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!read && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(read) << "the header waited for the decode that waits for memory";
  EXPECT_FALSE(waited);
  all.reset();
  decode.join();
  header.join();
  EXPECT_EQ(waited, true);
}

// What a reader is told of the videos that share the cores: the leases out and waited for, no
// more than the pool's readers can serve at once.
TEST(PictureReaderPool, CountsTheVideosDecodingAtOnce) {
  PictureReaderPool pool(optionsFor(kReader, 2));
  EXPECT_EQ(pool.videosDecoding(), 1);
  auto first = pool.lease();
  EXPECT_EQ(pool.videosDecoding(), 1);
  auto second = pool.lease();
  EXPECT_EQ(pool.videosDecoding(), 2);
  std::atomic<bool> leased{false};
  std::jthread third([&] {
    const auto lease = pool.lease();  // waits for a reader
    leased = true;
  });
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(pool.videosDecoding(), 2);
  second.reset();
  third.join();
  EXPECT_TRUE(leased);
  EXPECT_EQ(pool.videosDecoding(), 1);
  first.reset();
  EXPECT_EQ(pool.videosDecoding(), 1);
}

// A lease counted as not decoding (a paused player's) leaves its share of the cores to the
// others, until it decodes again or ends.
TEST(PictureReaderPool, ALeaseThatDecodesNothingLeavesItsShareOfTheCores) {
  PictureReaderPool pool(optionsFor(kReader, 3));
  auto paused = pool.lease();
  auto extraction = pool.lease();
  EXPECT_EQ(pool.videosDecoding(), 2);
  paused->countAsDecoding(false);
  paused->countAsDecoding(false);  // told twice, counted out once
  EXPECT_EQ(pool.videosDecoding(), 1);
  auto another = pool.lease();
  EXPECT_EQ(pool.videosDecoding(), 2);
  paused->countAsDecoding(true);
  EXPECT_EQ(pool.videosDecoding(), 3);
  paused->countAsDecoding(false);
  paused.reset();  // an idle lease that ends is counted out no longer
  EXPECT_EQ(pool.videosDecoding(), 2);
  auto last = pool.lease();
  EXPECT_EQ(pool.videosDecoding(), 3);
}

}  // namespace
}  // namespace ot

namespace ot {
namespace {

const fs::path kLyingReader = fs::path(OT_BUILD_DIR) / "tests" / "ot_lying_picture_reader";

// The stand-in reader's lies (see lying_picture_reader_main.cpp), each with the words that name
// it: none is taken, each ends its reader and costs its request one retry, and the pool goes on.
struct Lie {
  const char* name;
  const char* picture;  // how a picture's failure names it
  const char* frame;    // and a frame's
};
constexpr Lie kLies[] = {
    {"oversize", "its reader stated a picture of 150000 x 150000 pixels",
     "its reader stated a frame of 150000 x 150000 pixels, larger than the 96 x 96 asked for"},
    {"otherside", "its reader stated pixels other than those it asked to hand over",
     "its reader stated pixels other than those it asked to hand over"},
    {"unhanded", "its reader stated pixels other than those it asked to hand over",
     "its reader stated pixels other than those it asked to hand over"},
    {"twice", "its reader asked for memory for pixels it was not asked for",
     "its reader asked for memory for pixels it was not asked for"},
    {"garbage", "its reader answered with a line that is no answer", "its reader answered with a line that is no answer"},
    {"unasked", "its reader answered what it was not asked", "its reader answered what it was not asked"},
    {"endless", "its reader answered with a line that is no answer", "its reader answered with a line that is no answer"},
    {"greedy", "its reader asked for more of the decode budget than there is",
     "its reader asked for more of the decode budget than there is"},
};

PictureReaderPoolOptions lyingReaderOptions(const fs::path& dir) {
  auto options = optionsFor(kLyingReader);
  (void)dir;
  options.timeLimit = std::chrono::seconds(60);  // a lie is found at once, never by the clock
  return options;
}

// A reader may lie about the picture it wrote: ask memory for any size, state another than it
// asked for, or ask twice. Nothing is allocated for a size not checked
// against the box asked for, or, without a box, against what the decode reserved; the caller is
// never blocked, and is told what the reader did.
TEST(PictureReaderPool, APictureReaderThatLiesIsEndedAndNamedAndTakesNoMemory) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(lyingReaderOptions(dir));
  const auto before = readProcessMemory(::getpid());
  ASSERT_TRUE(before);
  for (const Lie& lie : kLies) {
    SCOPED_TRACE(lie.name);
    const fs::path file = dir / (std::string(lie.name) + ".png");
    writeFileAtomically(file, "the stand-in reads no file");
    for (const std::optional<int> box : {std::optional<int>(), std::optional<int>(64)}) {
      const int started = pool.startedReaders();
      const auto clock = std::chrono::steady_clock::now();
      const auto pixels = pool.read(file, box, ImageOrientation::upright);
      ASSERT_FALSE(pixels);
      EXPECT_NE(pixels.error().reason.find(lie.picture), std::string::npos) << pixels.error().reason;
      EXPECT_EQ(pool.startedReaders() - started, 2) << "a fresh reader was asked once more";
      EXPECT_LT(std::chrono::steady_clock::now() - clock, 20s);
    }
  }
  const auto fine = pool.read(writePhoto(dir, "honest.png"), std::nullopt, ImageOrientation::upright);
  ASSERT_TRUE(fine) << fine.error().reason;
  EXPECT_EQ(fine->width, 2);
  const auto after = readProcessMemory(::getpid());
  ASSERT_TRUE(after);
  EXPECT_LT(after->peakResidentBytes, before->peakResidentBytes + testing::kPeakMemoryNoiseBytes)
      << "the application grew by what a reader said";
  // The box and the reservation are what is checked: a boxed picture larger than the box fails
  // by the box.
  const auto boxed = pool.read(dir / "oversize.png", 64, ImageOrientation::upright);
  ASSERT_FALSE(boxed);
  EXPECT_NE(boxed.error().reason.find("larger than the 64 pixels a side asked for"), std::string::npos)
      << boxed.error().reason;
  const auto unboxed = pool.read(dir / "oversize.png", std::nullopt, ImageOrientation::upright);
  ASSERT_FALSE(unboxed);
  EXPECT_NE(unboxed.error().reason.find("more than the 1 MB its decode reserved"), std::string::npos)
      << unboxed.error().reason;
}

// The same of an open video's frames: the frame's request is asked once more of a fresh reader
// that opens the video again, and the failure names what the reader did.
TEST(PictureReaderPool, AVideoReaderThatLiesIsEndedAndNamed) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(lyingReaderOptions(dir));
  for (const Lie& lie : kLies) {
    SCOPED_TRACE(lie.name);
    const fs::path video = dir / (std::string(lie.name) + ".mp4");
    writeFileAtomically(video, "the stand-in reads no file");
    const int started = pool.startedReaders();
    const auto lease = pool.lease();
    const auto opened = lease->ask({.kind = picture_reader::Request::Kind::videoOpen, .file = video});
    std::expected<picture_reader::Answer, PictureReadFailure> frame = opened;
    if (opened)
      frame = lease->ask({.kind = picture_reader::Request::Kind::videoSeek, .seconds = 0.5, .maxWidth = 96, .maxHeight = 96});
    ASSERT_FALSE(frame);
    EXPECT_EQ(frame.error().reason, lie.frame);
    EXPECT_EQ(pool.startedReaders() - started, 2);
  }
  // A reader that dies on every frame: the second death is the file's, told with how it ended.
  const fs::path crashing = dir / "frames-crash.mp4";
  writeFileAtomically(crashing, "the stand-in reads no file");
  const auto lease = pool.lease();
  ASSERT_TRUE(lease->ask({.kind = picture_reader::Request::Kind::videoOpen, .file = crashing}));
  const auto frame =
      lease->ask({.kind = picture_reader::Request::Kind::videoFrame, .seconds = 0.5, .maxWidth = 96, .maxHeight = 96});
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().reason, "its reader ended on it twice, the last time by signal 11 (Segmentation fault)");
}

// A video whose frame makes its confined reader try what it may not is refused at once, in the
// middle of the video as on its first request: no fresh reader opens it again.
TEST(PictureReaderPool, AVideoFrameThatBreaksItsReadersConfinementIsRefusedWithoutARetry) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(lyingReaderOptions(dir));
  const fs::path video = dir / "frames-break-out.mp4";
  writeFileAtomically(video, "the stand-in reads no file");
  const auto lease = pool.lease();
  const auto opened = lease->ask({.kind = picture_reader::Request::Kind::videoOpen, .file = video});
  ASSERT_TRUE(opened && std::holds_alternative<picture_reader::VideoOpened>(*opened));
  const auto frame =
      lease->ask({.kind = picture_reader::Request::Kind::videoFrame, .seconds = 0.5, .maxWidth = 96, .maxHeight = 96});
  ASSERT_TRUE(frame);
  const auto* failure = std::get_if<PictureReadFailure>(&*frame);
  ASSERT_NE(failure, nullptr);
  EXPECT_EQ(failure->reason, "it tried to make its reader do more than decode it, and was refused");
  EXPECT_EQ(pool.startedReaders(), 1);
  EXPECT_EQ(lease->readersReplaced(), 0);
}

// A reader killed as it starts, or on its first file, is no sign that readers cannot run, nor
// that the file is damaged: a fresh one reads it.
TEST(PictureReaderPool, AReaderKilledAsItStartsIsStartedOnceMore) {
  const auto dir = testing::scratchFolder();
  const auto photo = writePhoto(dir, "photo.webp");
  PictureReaderPool pool(optionsFor(kReader));
  std::jthread killer([] {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (testing::liveChildProcesses().empty() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    testing::killChildProcesses();
  });
  const auto read = pool.read(photo, 20, ImageOrientation::upright);
  ASSERT_TRUE(read) << read.error().reason;
  EXPECT_EQ(read->width, 20);
  EXPECT_EQ(pool.startedReaders(), 2);
}

// While a video is open its reader still walks its heap now and then: a reader whose heap a
// decoder damaged is ended within 64 frames, not at the video's close, and its video goes on in
// a fresh reader with every frame as it should be.
TEST(PictureReaderPool, AnOpenVideosReaderWalksItsHeapWithinEverySixtyFourFrames) {
  const auto dir = testing::scratchFolder();
  const fs::path video = dir / "clip.mp4";
  testing::writeTestVideo(video, {.fps = 30, .frameCount = 80, .codec = "mpeg4", .gopSize = 12});
  auto options = optionsFor(kUnsteadyReader);
  options.arguments = {"--damaged-heap"};
  PictureReaderPool pool(options);
  const auto lease = pool.lease();
  ASSERT_TRUE(lease->ask({.kind = picture_reader::Request::Kind::videoOpen, .file = video}));
  for (int frame = 0; frame < 64; ++frame) {
    const auto answer = lease->ask(
        {.kind = picture_reader::Request::Kind::videoFrame, .seconds = frame / 30.0, .maxWidth = 4000, .maxHeight = 4000});
    ASSERT_TRUE(answer) << "frame " << frame << ": " << answer.error().reason;
    const auto* written = std::get_if<picture_reader::PixelsWritten>(&*answer);
    ASSERT_NE(written, nullptr) << "frame " << frame;
    const auto image = lease->takePixels(*written);
    ASSERT_TRUE(image) << image.error().reason;
    EXPECT_EQ(testing::readFrameNumber(*image), frame);
  }
  EXPECT_EQ(pool.startedReaders(), 2) << "the heap was walked once in 64 frames";
}

// What "reason-stacked" is shown as: each letter with its first three marks of the twenty.
std::string stackedReason() {
  std::string reason;
  for (const char* letter : {"d", "a", "m", "a", "g", "e", "d"}) reason += std::string(letter) + "\u0301\u0316\u0301";
  return reason;
}

// What "reason-joined" is shown as: three marks on its letter, the joiners between them kept
// (they take no room), and no mark after.
std::string joinedReason() {
  std::string reason = "e\u0301\u0316\u200D\u0301";
  for (int i = 0; i < 29; ++i) reason += "\u200D";
  return reason + " end";
}

// A reader's reason reaches the person as it gave it: a reason of 10 MB, one of 100 KB, or one of
// several lines with escape sequences and the marks that turn the text's direction would freeze
// or mislead the window that lays it out. Each is one short line of printable text before it
// leaves the pool, for a picture, a header and a video alike.
TEST(PictureReaderPool, AReadersReasonIsOneShortLineOfPrintableText) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(lyingReaderOptions(dir));
  const std::string cut = "\u2026";
  struct Case {
    const char* name;
    std::string expected;  // the whole reason, or how it begins
    bool whole;
  };
  const Case cases[] = {
      {"reason-huge", "its reader answered with a line that is no answer", true},
      {"reason-long", "damaged damaged damaged", false},
      {"reason-marks", "line one red tab from LTR and isolated marks end", true},
      {"reason-stacked", stackedReason(), true},
      {"reason-joined", joinedReason(), true},
      {"reason-cut", "x\u2026", true},
  };
  const auto check = [&](const Case& c, const std::string& reason) {
    EXPECT_LE(reason.size(), picture_reader::kMaxReasonCharacters * 4);
    EXPECT_EQ(reason.find_first_of("\n\r\t\x1b\x7f"), std::string::npos);
    for (const char* mark : {"\u202E", "\u202C", "\u2067", "\u2069", "\u200F", "\u200E", "\u0085"})
      EXPECT_EQ(reason.find(mark), std::string::npos) << reason;
    if (c.whole) {
      EXPECT_EQ(reason, c.expected);
    } else {
      EXPECT_TRUE(reason.starts_with(c.expected)) << reason.substr(0, 100);
      EXPECT_TRUE(reason.ends_with(cut)) << reason.substr(reason.size() - std::min<std::size_t>(reason.size(), 40));
      EXPECT_LE(reason.size(), picture_reader::kMaxReasonCharacters + cut.size());
    }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path photo = dir / (std::string(c.name) + ".png");
    writeFileAtomically(photo, "the stand-in reads no file");
    const auto pixels = pool.read(photo, 64, ImageOrientation::upright);
    ASSERT_FALSE(pixels);
    check(c, pixels.error().reason);
    const auto header = pool.readHeader(photo);
    ASSERT_FALSE(header);
    check(c, header.error().reason);
    const fs::path video = dir / (std::string(c.name) + ".mp4");
    writeFileAtomically(video, "the stand-in reads no file");
    const auto lease = pool.lease();
    const auto opened = lease->ask({.kind = picture_reader::Request::Kind::videoOpen, .file = video});
    // A reader that failed on the video answered; one at fault failed the request.
    const auto* failed = opened ? std::get_if<PictureReadFailure>(&*opened) : &opened.error();
    ASSERT_NE(failed, nullptr);
    check(c, failed->reason);
  }
}

TEST(PictureReaderProtocol, AReasonIsBoundedToOneLineOfPrintableCharacters) {
  using picture_reader::boundedReason;
  using picture_reader::kMaxReasonCharacters;
  EXPECT_EQ(boundedReason("it is damaged"), "it is damaged");
  EXPECT_EQ(boundedReason("  two\n\nlines  "), "two lines");
  EXPECT_EQ(boundedReason("caf\xE9 \xF0\x9F\x8E\xA5"), "caf\uFFFD \U0001F3A5");  // Latin-1 made valid
  EXPECT_EQ(boundedReason("\u202Eabc\u202C\u2066x\u2069\u061C"), "abcx");
  EXPECT_EQ(boundedReason("\x01\x02"), "");
  EXPECT_EQ(boundedReason("\x1b[1;31mred\x1b[0m \x1b]0;title\x07plain"), "red plain");  // escape sequences go whole
  // Characters are counted, not bytes: a reason of 299 characters of two bytes each is whole, a
  // longer one is cut to 299 and the mark of the cut.
  std::string wide;
  for (int i = 0; i < 299; ++i) wide += "\u00E9";
  EXPECT_EQ(boundedReason(wide), wide);
  EXPECT_EQ(boundedReason(wide + "\u00E9\u00E9"), wide + "\u2026");
  // A letter keeps the marks a writing puts on it (a Vietnamese vowel, decomposed, with its tone;
  // a Devanagari cluster), and three at most: twenty would stack over the lines above and below.
  EXPECT_EQ(boundedReason("vi\u0323\u0302t ok"), "vi\u0323\u0302t ok");
  EXPECT_EQ(boundedReason("\u0915\u094D\u0937\u093F"), "\u0915\u094D\u0937\u093F");
  std::string tower = "e";
  for (int i = 0; i < 20; ++i) tower += "\u0301";
  EXPECT_EQ(boundedReason(tower + " " + tower + "x"), "e\u0301\u0301\u0301 e\u0301\u0301\u0301x");
  // The count is the letter's, whatever comes between its marks: a joiner, or a character that is
  // not shown. An emoji sequence joined so stays whole.
  const std::pair<std::string, std::string> letters[] = {
      {"e\u0301\u200D\u0301\u200D\u0301\u200D\u0301\u200D\u0301x", "e\u0301\u200D\u0301\u200D\u0301\u200D\u200Dx"},
      {"e\u0301\u0301\x01\u0301\x01\u0301\x01\u0301x", "e\u0301\u0301\u0301x"},
      {"\U0001F469\u200D\U0001F52C ok", "\U0001F469\u200D\U0001F52C ok"},
  };
  for (const auto& [given, shown] : letters) EXPECT_EQ(boundedReason(given), shown);
  // A reason is cut between characters, never inside one.
  std::string across = "x" + std::string(kMaxReasonCharacters * 16 - 2, '\x01');
  for (int i = 0; i < 100; ++i) across += "\u00E9";
  EXPECT_EQ(boundedReason(across), "x\u2026");
}

// A read of `file` on a thread of its own, which a test waits for with a bound far past what a
// sound pool takes at any load, and which is cancelled at the end, so a test whose pool would
// wait for ever still ends.
struct BackgroundRead {
  BackgroundRead(PictureReaderPool& pool, const fs::path& file)
      : thread([this, &pool, file] {
          try {
            result = pool.read(file, 64, ImageOrientation::upright, stop.token());
          } catch (const CancellationError&) {
          }
          done = true;
        }) {}
  ~BackgroundRead() { finish(); }
  bool endsWithin(std::chrono::seconds bound) {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (!done && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    return done;
  }
  // Cancels the read if it has not ended, and waits for it.
  void finish() {
    stop.cancel();
    if (thread.joinable()) thread.join();
  }

  CancellationSource stop;
  std::atomic<bool> done{false};
  std::optional<std::expected<RasterImage, PictureReadFailure>> result;  // none when cancelled
  std::jthread thread;
};

// A reader's time limit runs from the request: a reader that reserves and gives back memory every
// 100 ms and never answers within it is ended at the limit, not kept for as long as it asks. Its
// waits for memory that others hold are the file's time too: a decode that waits past the limit
// for the budget a test holds ends there, named so, in the one reader it had.
TEST(PictureReaderPool, AReadersTimeLimitRunsFromTheRequestWhateverItAsksOrWaitsForMeanwhile) {
  const auto dir = testing::scratchFolder();
  auto options = lyingReaderOptions(dir);
  options.timeLimit = 1s;  // the stand-in takes three seconds over its reservations
  PictureReaderPool pool(options);
  const fs::path fidget = dir / "fidget.png";
  writeFileAtomically(fidget, "the stand-in reads no file");
  const auto read = pool.read(fidget, 64, ImageOrientation::upright);
  ASSERT_FALSE(read) << "the reader was kept past its limit for asking for memory";
  EXPECT_EQ(read.error().reason, "it took longer than 1 second to read");

  // Long enough for an honest answer at any load; the wait below holds the whole limit.
  options.timeLimit = 5s;
  PictureReaderPool waiting(options);
  const fs::path honest = dir / "honest.png";
  writeFileAtomically(honest, "the stand-in reads no file");
  ASSERT_TRUE(waiting.read(honest, 64, ImageOrientation::upright));  // a reader that has read a file
  const int started = waiting.startedReaders();
  std::optional<DecodeMemoryBudget::Reservation> all(waiting.budget().reserve(waiting.budget().capacity()));
  BackgroundRead decode(waiting, honest);
  // A wait without an end would last as long as the test holds the budget.
  EXPECT_TRUE(decode.endsWithin(60s)) << "the wait for memory outlasted the file's limit";
  decode.finish();
  all.reset();
  const auto& waited = decode.result;
  ASSERT_TRUE(waited);
  ASSERT_FALSE(*waited);
  EXPECT_EQ(waited->error().reason, "it waited longer than 5 seconds for memory that other decodes held");
  EXPECT_EQ(waiting.startedReaders(), started) << "a fresh reader was asked, which would wait as long";
  EXPECT_EQ(waiting.budget().waitingCount(), 0);
  EXPECT_TRUE(waiting.read(honest, 64, ImageOrientation::upright));
}

// A reader that holds part of the budget and asks for more than is free beside it waits for no
// one (two such would wait for each other's share for good): it is ended, which gives its share
// back, and a fresh one that does the same fails the file, named, well within the limit.
// The reason says that other decodes waited for the reader's share only where one did.
TEST(PictureReaderPool, AReaderHoldingPartOfTheBudgetWaitsForNoMore) {
  struct Case {
    bool decodeWaits;  // beside the reader, for more than is free
    const char* reason;
  };
  for (const Case& c :
       {Case{false, "its reader asked for more memory than was free while it held some"},
        Case{true, "its reader asked for more memory than was free while it held some that other decodes waited for"}}) {
    SCOPED_TRACE(c.decodeWaits ? "a decode waits" : "no decode waits");
    const auto dir = testing::scratchFolder();
    PictureReaderPool pool(lyingReaderOptions(dir));  // a limit of a minute
    // Beside the test's 30%, the reader's first 40% fit, and its next 40% do not.
    std::optional<DecodeMemoryBudget::Reservation> some(pool.budget().reserve(pool.budget().capacity() / 10 * 3));
    // A decode that waits for 80%, which it has once the test's share and the readers' are back.
    std::optional<std::jthread> waiter;
    if (c.decodeWaits) {
      waiter.emplace([&pool] { static_cast<void>(pool.budget().reserve(pool.budget().capacity() / 10 * 8)); });
      while (pool.budget().waitingCount() == 0) std::this_thread::sleep_for(5ms);
    }
    const fs::path greedy = dir / "hold-wait.png";
    writeFileAtomically(greedy, "the stand-in reads no file");
    BackgroundRead reading(pool, greedy);
    EXPECT_TRUE(reading.endsWithin(30s)) << "the reader waited for more memory while it held some";
    reading.finish();
    const auto& read = reading.result;
    ASSERT_TRUE(read);
    ASSERT_FALSE(*read);
    EXPECT_EQ(read->error().reason, c.reason);
    EXPECT_EQ(pool.startedReaders(), 2) << "a fresh reader was asked once more";
    EXPECT_EQ(pool.budget().reservedBytes(), some->bytes()) << "the readers' shares were given back";
    some.reset();
    waiter.reset();  // it had its 80% and gave it back
    ASSERT_TRUE(pool.read(greedy, 64, ImageOrientation::upright)) << "with the budget free, both parts fit";
  }
}

// A reader that does not say it is ready holds a cancelled caller no longer than a reader at
// work does, and its start cancelled says nothing against the program: the next read starts a
// reader again instead of being refused with the cause of the last.
TEST(PictureReaderPool, ACancelWhileAReaderStartsEndsTheStartAtOnce) {
  const auto dir = testing::scratchFolder();
  PictureReaderPoolOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", "exec sleep 600"};  // the pool's own arguments follow, unread
  options.size = 1;
  options.startTimeLimit = std::chrono::minutes(5);
  PictureReaderPool pool(options);
  const auto photo = writePhoto(dir, "photo.webp");
  for (int attempt = 1; attempt <= 2; ++attempt) {
    SCOPED_TRACE(attempt);
    CancellationSource stop;
    std::jthread stopper([&] {
      while (pool.startedReaders() < attempt) std::this_thread::sleep_for(5ms);
      stop.cancel();
    });
    const auto clock = std::chrono::steady_clock::now();
    EXPECT_THROW(pool.read(photo, 20, ImageOrientation::upright, stop.token()), CancellationError);
    EXPECT_LT(std::chrono::steady_clock::now() - clock, 60s);
    EXPECT_EQ(pool.startedReaders(), attempt);
  }
}

// What a reader tries beyond decoding is refused, and the failure says how it went. A confined
// reader whose decoder a file has taken over and that tries to start a process (one that could
// leave the reader's session and outlive it) is ended at once. A reader that had read another
// file first may have been armed by that one: the file is read once more in a fresh reader, and
// named as one that tried more than being decoded when that one ends on it too (a fresh reader's
// end is named at once: see ConfinedReader). One that asks for 2^64-1 bytes is refused with that
// size in words, not "0 MB".
TEST(PictureReaderPool, WhatAReaderTriesBeyondDecodingIsRefusedAndNamed) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(lyingReaderOptions(dir));
  const std::pair<const char*, const char*> cases[] = {
      {"escape.png", "it tried to make its reader do more than decode it, and was refused"},
      {"reserve-max.png",
       "it is too large to decode: it would take 17592186044416 MB of memory, more than the 1024 MB all decodes may "
       "take at once"},
  };
  for (const auto& [name, reason] : cases) {
    SCOPED_TRACE(name);
    const fs::path file = dir / name;
    writeFileAtomically(file, "the stand-in reads no file");
    const bool escape = std::string_view(name) == "escape.png";
    if (escape) {
      ASSERT_TRUE(pool.read(writePhoto(dir, "before.webp"), 64, ImageOrientation::upright));
    }
    const int started = pool.startedReaders();
    const auto read = pool.read(file, 64, ImageOrientation::upright);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().reason, reason);
    if (escape) {
      EXPECT_EQ(pool.startedReaders(), started + 1) << "no fresh reader, or more than one, tried it again";
    }
    EXPECT_EQ(pool.budget().reservedBytes(), 0u);
  }
}

// The application's own reader runs under the filter as the stand-in does.
TEST(PictureReaderPool, TheReaderRunsUnderASystemCallFilter) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(optionsFor(kReader));
  ASSERT_TRUE(pool.readHeader(writePhoto(dir, "photo.webp")));
  int readers = 0;
  // The reader program runs the decoding one in its place.
  const fs::path decoder = fs::canonical(kReader.parent_path() / "orvale-tamrik-picture-decoder");
  for (const auto& child : testing::liveChildProcesses()) {
    const fs::path process = fs::path("/proc") / std::to_string(child.pid);
    std::error_code error;
    if (fs::read_symlink(process / "exe", error) != decoder) continue;
    ++readers;
    std::ifstream status(process / "status");
    std::string line, seccomp;
    while (std::getline(status, line))
      if (line.starts_with("Seccomp:")) seccomp = line;
    EXPECT_EQ(seccomp, "Seccomp:\t2") << "2 is a filter";
  }
  EXPECT_GE(readers, 1);
}

// A reader may write lines without end instead of decoding: budget lines that give back what it
// never had, or that ask for nothing without ever reading that it was granted (whose grants would
// fill its input and hold the caller writing them). However fast it writes, it is ended at the
// most lines a request has before its answer, named, and its request asked once more of a fresh
// reader, as with any lie; the application keeps none of its lines.
TEST(PictureReaderPool, AReaderThatWritesLinesWithoutEndIsEndedAndNamedAndTakesNoMemory) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(lyingReaderOptions(dir));
  const auto before = readProcessMemory(::getpid());
  ASSERT_TRUE(before);
  const std::string named = "its reader wrote more lines than any picture needs";
  for (const std::string flood : {"flood-release", "flood-reserve"}) {
    SCOPED_TRACE(flood);
    const fs::path photo = dir / (flood + ".png");
    writeFileAtomically(photo, "the stand-in reads no file");
    int started = pool.startedReaders();
    const auto pixels = pool.read(photo, 64, ImageOrientation::upright);
    ASSERT_FALSE(pixels);
    EXPECT_EQ(pixels.error().reason, named);
    EXPECT_EQ(pool.startedReaders() - started, 2) << "a fresh reader was asked once more";

    const fs::path video = dir / (flood + ".mp4");
    writeFileAtomically(video, "the stand-in reads no file");
    started = pool.startedReaders();
    const auto lease = pool.lease();
    const auto opened = lease->ask({.kind = picture_reader::Request::Kind::videoOpen, .file = video});
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().reason, named);
    EXPECT_EQ(pool.startedReaders() - started, 2);
  }
  const auto fine = pool.read(writePhoto(dir, "honest.png"), 64, ImageOrientation::upright);
  ASSERT_TRUE(fine) << fine.error().reason;
  const auto after = readProcessMemory(::getpid());
  ASSERT_TRUE(after);
  EXPECT_LT(after->peakResidentBytes, before->peakResidentBytes + testing::kPeakMemoryNoiseBytes)
      << "the application kept what a reader wrote";
}

// A reader may write while no request waits for it: after a picture, or between two frames of
// the video it holds open. What it writes then is kept only up to a small bound, and it is ended
// before it is asked again; a fresh reader answers the next request (it opens the video again),
// and its frame is the one of its time. When that one writes while idle too, the video has been
// opened in two readers that did: the request fails, and so does every one after it, without a
// reader more.
TEST(PictureReaderPool, AReaderThatWritesWhileIdleIsEndedBeforeItsNextRequest) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(lyingReaderOptions(dir));
  const auto before = readProcessMemory(::getpid());
  ASSERT_TRUE(before);
  const fs::path photo = dir / "idle-flood.png";
  writeFileAtomically(photo, "the stand-in reads no file");
  const auto first = pool.read(photo, 64, ImageOrientation::upright);
  ASSERT_TRUE(first) << first.error().reason;
  const auto next = pool.read(writePhoto(dir, "honest.png"), 64, ImageOrientation::upright);
  ASSERT_TRUE(next) << next.error().reason;
  EXPECT_EQ(pool.startedReaders(), 2) << "the reader that wrote while idle answered again";

  const fs::path video = dir / "idle-flood.mp4";
  writeFileAtomically(video, "the stand-in reads no file");
  const auto lease = pool.lease();
  ASSERT_TRUE(lease->ask({.kind = picture_reader::Request::Kind::videoOpen, .file = video}));
  const int startedForTheVideo = pool.startedReaders();
  for (const double seconds : {0.1, 0.2, 0.3, 0.4}) {
    SCOPED_TRACE(seconds);
    const auto frame = lease->ask(
        {.kind = picture_reader::Request::Kind::videoSeek, .seconds = seconds, .maxWidth = 96, .maxHeight = 96});
    if (seconds >= 0.3) {
      ASSERT_FALSE(frame);
      EXPECT_EQ(frame.error().reason, "its reader wrote more lines than any picture needs");
      continue;
    }
    ASSERT_TRUE(frame) << frame.error().reason;
    const auto* written = std::get_if<picture_reader::FrameWritten>(&*frame);
    ASSERT_NE(written, nullptr);
    const auto pixels = lease->takePixels(written->pixels);
    ASSERT_TRUE(pixels) << pixels.error().reason;
    EXPECT_EQ(int(pixels->rgba.front()), 1 + std::lround(seconds * 10)) << "the frame of another time";
  }
  EXPECT_EQ(lease->readersReplaced(), 1) << "the reader that wrote after its frame was replaced once";
  EXPECT_EQ(pool.startedReaders() - startedForTheVideo, 1) << "the video was opened in more than two readers";
  const auto after = readProcessMemory(::getpid());
  ASSERT_TRUE(after);
  EXPECT_LT(after->peakResidentBytes, before->peakResidentBytes + testing::kPeakMemoryNoiseBytes)
      << "the application kept what an idle reader wrote";
}

// A reader that writes while idle right after it opened the video is replaced before its next
// request, and so may the fresh one that opened it again be: the request went on to yet another
// fresh reader, which had never opened the video, and its "no video is open" was blamed on the
// file (an extraction then kept 1 frame of 45). A fresh reader opens the video again before it
// is asked; where every reader is at fault, the request fails naming the reader, not the file.
TEST(PictureReaderPool, AReplacedReaderIsNeverAskedForAVideoItDidNotOpen) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(lyingReaderOptions(dir));
  struct Case {
    const char* name;
    std::optional<std::string> failure;  // nothing: every frame comes
  };
  for (const Case& c : {Case{"open-flood-once.mp4", std::nullopt},
                        Case{"open-flood.mp4", "its reader wrote more lines than any picture needs"}}) {
    SCOPED_TRACE(c.name);
    const fs::path video = dir / c.name;
    writeFileAtomically(video, "the stand-in reads no file");
    const auto lease = pool.lease();
    ASSERT_TRUE(lease->ask({.kind = picture_reader::Request::Kind::videoOpen, .file = video}));
    for (const auto kind : {picture_reader::Request::Kind::videoFrame, picture_reader::Request::Kind::videoSeek}) {
      for (const double seconds : {0.1, 0.2}) {
        SCOPED_TRACE(seconds);
        const auto frame = lease->ask({.kind = kind, .seconds = seconds, .maxWidth = 96, .maxHeight = 96});
        // A failure answered is the file's: none may be.
        const auto* filesFailure = frame ? std::get_if<PictureReadFailure>(&*frame) : nullptr;
        ASSERT_EQ(filesFailure, nullptr) << "laid on the file: " << filesFailure->reason;
        if (c.failure) {
          ASSERT_FALSE(frame);
          EXPECT_EQ(frame.error().reason, *c.failure);
          continue;
        }
        ASSERT_TRUE(frame) << frame.error().reason;
        const auto* timed = std::get_if<picture_reader::FrameWritten>(&*frame);
        const auto* written = timed ? &timed->pixels : std::get_if<picture_reader::PixelsWritten>(&*frame);
        ASSERT_NE(written, nullptr);
        const auto pixels = lease->takePixels(*written);
        ASSERT_TRUE(pixels) << pixels.error().reason;
        EXPECT_EQ(int(pixels->rgba.front()), 1 + std::lround(seconds * 10)) << "the frame of another time";
      }
    }
  }
}

// A reader that stalls in the middle of a video may have been damaged by its earlier frames: the
// frame is asked once more of a fresh reader, and only a second time-out is the file's.
TEST(PictureReaderPool, ATimeOutInTheMiddleOfAVideoIsTriedAgainInAFreshReader) {
  const auto dir = testing::scratchFolder();
  auto options = lyingReaderOptions(dir);
  options.timeLimit = 1s;
  PictureReaderPool pool(options);
  struct Case {
    const char* name;
    std::optional<std::string> failure;
  };
  for (const Case& c : {Case{"frames-stall-once.mp4", std::nullopt},
                        Case{"frames-stall.mp4", "it took longer than 1 second to read"}}) {
    SCOPED_TRACE(c.name);
    const fs::path video = dir / c.name;
    writeFileAtomically(video, "the stand-in reads no file");
    const auto lease = pool.lease();
    ASSERT_TRUE(lease->ask({.kind = picture_reader::Request::Kind::videoOpen, .file = video}));
    const int started = pool.startedReaders();
    for (const double seconds : {0.1, 0.2, 0.3}) {
      const auto frame = lease->ask(
          {.kind = picture_reader::Request::Kind::videoFrame, .seconds = seconds, .maxWidth = 96, .maxHeight = 96});
      if (c.failure && seconds == 0.2) {
        ASSERT_FALSE(frame);
        EXPECT_EQ(frame.error().reason, *c.failure);
        break;
      }
      ASSERT_TRUE(frame) << seconds << ": " << frame.error().reason;
      ASSERT_TRUE(lease->takePixels(std::get<picture_reader::PixelsWritten>(*frame)));
    }
    EXPECT_EQ(pool.startedReaders() - started, 1) << "the stalled frame was asked of one fresh reader";
  }
}

// A frame on which every reader stalls fails once two have; the request after it had a single
// try then (its reader ended by that failure), so a frame that stalls only the first reader asked
// failed too. Every request has a retry of its own.
TEST(PictureReaderPool, TheRequestAfterAFailedOneHasItsOwnRetry) {
  const auto dir = testing::scratchFolder();
  auto options = lyingReaderOptions(dir);
  options.timeLimit = 1s;
  PictureReaderPool pool(options);
  const fs::path video = dir / "hard-frames.mp4";
  writeFileAtomically(video, "the stand-in reads no file");
  const auto lease = pool.lease();
  ASSERT_TRUE(lease->ask({.kind = picture_reader::Request::Kind::videoOpen, .file = video}));
  const auto frameAt = [&](double seconds) {
    return lease->ask({.kind = picture_reader::Request::Kind::videoFrame, .seconds = seconds, .maxWidth = 96, .maxHeight = 96});
  };
  const auto hard = frameAt(0.4);  // every reader stalls on it
  ASSERT_FALSE(hard);
  EXPECT_EQ(hard.error().reason, "it took longer than 1 second to read");
  const auto next = frameAt(0.55);  // the first reader asked stalls on it
  ASSERT_TRUE(next) << next.error().reason;
  const auto pixels = lease->takePixels(std::get<picture_reader::PixelsWritten>(*next));
  ASSERT_TRUE(pixels) << pixels.error().reason;
  EXPECT_EQ(int(pixels->rgba.front()), 7) << "the frame of its own time";
  const auto after = frameAt(0.8);
  ASSERT_TRUE(after) << after.error().reason;
}

// Each request has an id its answer must carry. A reader that gives one answer too many (and
// then each answer a request late) is ended at the first that is not the request's, and the
// request asked once more: every frame is the one of its time.
TEST(PictureReaderPool, AnAnswerOutOfTurnEndsItsReaderAndHandsNoFrameOfAnotherTime) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(lyingReaderOptions(dir));
  const fs::path video = dir / "lag-once.mp4";
  writeFileAtomically(video, "the stand-in reads no file");
  const auto lease = pool.lease();
  ASSERT_TRUE(lease->ask({.kind = picture_reader::Request::Kind::videoOpen, .file = video}));
  for (int tenth = 1; tenth <= 6; ++tenth) {
    SCOPED_TRACE(tenth);
    const auto frame = lease->ask(
        {.kind = picture_reader::Request::Kind::videoFrame, .seconds = tenth / 10.0, .maxWidth = 96, .maxHeight = 96});
    ASSERT_TRUE(frame) << frame.error().reason;
    const auto pixels = lease->takePixels(std::get<picture_reader::PixelsWritten>(*frame));
    ASSERT_TRUE(pixels) << pixels.error().reason;
    EXPECT_EQ(int(pixels->rgba.front()), 1 + tenth) << "the frame of another time";
  }
  EXPECT_EQ(pool.startedReaders(), 2);
  EXPECT_TRUE(fs::exists(dir / "lag-once.mp4.once")) << "the stand-in lagged";
}

// A reader that keeps the memory it was handed and writes into it again once it answered
// changes nothing: the pixels were taken as it answered, and the memory was that request's alone.
TEST(PictureReaderPool, MemoryAReaderKeepsPastItsAnswerReachesNothing) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(lyingReaderOptions(dir));
  const fs::path photo = dir / "keep-region.png";
  writeFileAtomically(photo, "the stand-in reads no file");
  for (int i = 0; i < 3; ++i) {
    const auto read = pool.read(photo, 64, ImageOrientation::upright);
    ASSERT_TRUE(read) << read.error().reason;
    EXPECT_EQ(read->rgba, std::vector<std::uint8_t>(16, 0x7f));
  }
  EXPECT_EQ(pool.startedReaders(), 1);
}

// A video's reader that ends from outside as the video is closed (the system, a person, the
// application's own end) is no error of the video's; one that crashes there (a damaged heap
// found as the video is let go) is.
TEST(PictureReaderPool, AReaderEndedFromOutsideAsItsVideoClosesIsNoError) {
  const auto dir = testing::scratchFolder();
  PictureReaderPool pool(lyingReaderOptions(dir));
  struct Case {
    const char* name;
    bool error;
  };
  for (const Case& c : {Case{"close-term.mp4", false}, Case{"close-abort.mp4", true}}) {
    SCOPED_TRACE(c.name);
    const fs::path video = dir / c.name;
    writeFileAtomically(video, "the stand-in reads no file");
    LogCapture log;
    {
      const auto lease = pool.lease();
      ASSERT_TRUE(lease->ask({.kind = picture_reader::Request::Kind::videoOpen, .file = video}));
    }
    bool logged = false;
    for (const auto& entry : log.entries()) {
      if (entry.message.find("was closed") == std::string::npos) continue;
      logged = true;
      EXPECT_EQ(entry.level == LogLevel::error, c.error) << entry.message;
    }
    EXPECT_TRUE(logged);
  }
}

}  // namespace
}  // namespace ot
