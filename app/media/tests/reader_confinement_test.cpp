// What a picture reader can do once a file's bytes have taken over a decoder: only answer. The
// real reader runs with a payload (ot_attacking_picture_reader) that tries, on a thread its
// decoder starts and in a signal handler on every other thread the reader has (those started
// before it confined itself among them), what such a decoder might: a call outside the reader's allow-list ends the reader, its request fails naming
// the file as one that tried more than being decoded, without a second reader trying it; a path
// outside what the reader may touch is refused; nothing outside the pixel folder changes and no
// process is left.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/media/readers/picture_reader.h"
#include "app/media/readers/picture_reader_confinement.h"
#include "app/media/readers/picture_reader_pool.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/test_video.h"
#include "app/media/tests/webp_fixture.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

const fs::path kAttackingReader = fs::path(OT_BUILD_DIR) / "tests" / "ot_attacking_picture_reader";
const fs::path kReader = fs::path(OT_BUILD_DIR) / "bin" / "orvale-tamrik-picture-reader";
constexpr char kTriedMore[] = "it tried to make its reader do more than decode it, and was refused";

// A person's folder (a victim file in it) and the pool's own folder beside it.
struct Fixture {
  fs::path person;
  fs::path pool;
};

Fixture makeFixture() {
  const auto dir = testing::scratchFolder();
  Fixture fixture{dir / "person", dir / "pool"};
  fs::create_directories(fixture.person);
  fs::create_directories(fixture.pool);
  writeFileAtomically(fixture.person / "victim", "kept");
  fs::permissions(fixture.person / "victim", fs::perms::owner_read | fs::perms::owner_write);
  return fixture;
}

PictureReaderPoolOptions optionsFor(const fs::path& program, const Fixture& fixture) {
  PictureReaderPoolOptions options;
  options.program = program;
  // A thread that runs before the reader confines itself, beside those its libraries start.
  if (program == kAttackingReader) options.arguments = {"--thread-before-confinement"};
  options.size = 1;
  options.pixelFolderParent = fixture.pool;
  return options;
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Processes an attack started (the sleeps it runs carry this mark), anywhere on the system.
int processesLeft() {
  int left = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    const std::string line{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (line.find(std::string("0.0417") + '\0') != std::string::npos) ++left;
  }
  return left;
}

bool landlockHere() { return pictureReaderConfinementOnThisKernel().find("Landlock ") != std::string::npos; }

// Calls the allow-list refuses: each ends its reader.
const char* const kEndingCalls[] = {
    "fork",         "process-clone",          "program",           "tcp-socket",           "unix-socket",
    "io-uring",     "open-to-write",          "create",            "remove",               "rename",
    "chmod",        "link",                   "symlink",           "mkdir",                "application-memory",
    "application-descriptor", "application-limit", "application-priority", "application-processors",
    "application-signal", "application-trace", "application-memory-write", "terminal-input", "user-namespace",
    "call-32-bit",
};

// Calls the allow-list lets through, whose paths are refused (Landlock): the reader answers.
const char* const kRefusedPaths[] = {
    "write-through-pixel-folder", "climb-out-of-pixel-folder", "application-status", "application-environment"};

// A case's name: the call's, as gtest takes it.
std::string callName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

class ConfinedReader : public ::testing::TestWithParam<const char*> {};

TEST_P(ConfinedReader, ACallOutsideTheAllowListEndsTheReaderAndFailsTheFileWithoutARetry) {
  const auto fixture = makeFixture();
  for (const char* thread : {"decoder", "others"}) {
    SCOPED_TRACE(thread);
    const fs::path file = fixture.person / (std::string("attack-") + GetParam() + "-" + thread + ".jpg");
    writeFileAtomically(file, "the payload reads no file");
    {
      PictureReaderPool pool(optionsFor(kAttackingReader, fixture));
      const auto read = pool.read(file, 64, ImageOrientation::upright);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().reason, kTriedMore);
      EXPECT_EQ(pool.startedReaders(), 1) << "the file was tried again";
      EXPECT_TRUE(testing::liveChildProcesses().empty()) << "its reader still runs";
    }
    EXPECT_EQ(namesIn(fixture.person), (std::set<std::string>{"victim", file.filename().string()}));
    std::ifstream victim(fixture.person / "victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "kept");
    EXPECT_EQ(fs::status(fixture.person / "victim").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(processesLeft(), 0);
    fs::remove(file);
  }
}

INSTANTIATE_TEST_SUITE_P(EachCall, ConfinedReader, ::testing::ValuesIn(kEndingCalls),
                         callName);

class ConfinedPaths : public ::testing::TestWithParam<const char*> {};

TEST_P(ConfinedPaths, APathBeyondThePixelFolderOrOfAnotherProcessIsRefused) {
  if (!landlockHere()) GTEST_SKIP() << "this kernel has no Landlock: " << pictureReaderConfinementOnThisKernel();
  const auto fixture = makeFixture();
  PictureReaderPool pool(optionsFor(kAttackingReader, fixture));
  for (const char* thread : {"decoder", "others"}) {
    SCOPED_TRACE(thread);
    const fs::path file = fixture.person / (std::string("attack-") + GetParam() + "-" + thread + ".jpg");
    writeFileAtomically(file, "the payload reads no file");
    const auto read = pool.read(file, 64, ImageOrientation::upright);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().reason, std::string(GetParam()) + ": refused (Permission denied)");
    EXPECT_EQ(namesIn(fixture.person), (std::set<std::string>{"victim", file.filename().string()}));
    std::ifstream victim(fixture.person / "victim");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(victim), {}), "kept");
    fs::remove(file);
  }
}

INSTANTIATE_TEST_SUITE_P(EachPath, ConfinedPaths, ::testing::ValuesIn(kRefusedPaths),
                         callName);

// A reader holds its streams and its pixel folders, and no descriptor of the application's,
// even one the application left open across programs it starts.
TEST(ConfinedReaderStart, AReaderHoldsNoDescriptorOfTheApplication) {
  const auto fixture = makeFixture();
  const fs::path leakedFile = fixture.person / "leaked";
  writeFileAtomically(leakedFile, "the application's");
  const int leaked = ::open(leakedFile.c_str(), O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(leaked, 0);
  PictureReaderPool pool(optionsFor(kAttackingReader, fixture));
  const fs::path file = fixture.person / "descriptors.jpg";
  writeFileAtomically(file, "the payload reads no file");
  const auto read = pool.read(file, 64, ImageOrientation::upright);
  ::close(leaked);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().reason, "0=stream 1=stream 2=stream 3=stream 64=folder 65=folder");
}

// The threads a video's decoder starts are filtered as the reader's first one is: every thread of
// a reader that decodes a video, as frames are asked of it.
TEST(ConfinedReaderStart, EveryThreadOfAReaderDecodingAVideoIsFiltered) {
  const auto fixture = makeFixture();
  const fs::path video = fixture.person / "clip.mp4";
  testing::writeTestVideo(video, {.width = 320, .height = 240, .frameCount = 30, .codec = "libx264"});
  PictureReaderPool pool(optionsFor(kReader, fixture));
  auto lease = pool.lease();
  const auto opened = lease->ask({.kind = picture_reader::Request::Kind::videoOpen, .file = video});
  ASSERT_TRUE(opened) << opened.error().reason;
  const auto frame = lease->ask(
      {.kind = picture_reader::Request::Kind::videoFrame, .seconds = 0.5, .maxWidth = 320, .maxHeight = 240});
  ASSERT_TRUE(frame) << frame.error().reason;
  const auto readers = testing::liveChildProcesses();
  ASSERT_EQ(readers.size(), 1u);
  int threads = 0;
  for (const auto& task : fs::directory_iterator(fs::path("/proc") / std::to_string(readers.front().pid) / "task")) {
    std::ifstream status(task.path() / "status");
    std::string line, seccomp;
    while (std::getline(status, line))
      if (line.starts_with("Seccomp:")) seccomp = line;
    EXPECT_EQ(seccomp, "Seccomp:\t2") << "thread " << task.path().filename().string();
    ++threads;
  }
  EXPECT_GE(threads, 2) << "the decoder started no thread";
}

}  // namespace
}  // namespace ot
