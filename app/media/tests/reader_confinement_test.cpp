// What a picture reader can do once a file's bytes have taken over a decoder: only answer. The
// real reader runs with a payload (ot_attacking_picture_reader) that tries, on a thread its
// decoder starts and in a signal handler on every other thread the reader has (those started
// before it confined itself among them), what such a decoder might: a call outside the reader's allow-list ends the reader, its request fails naming
// the file as one that tried more than being decoded, without a second reader trying it; a path
// outside what the reader may read is refused; nothing changes anywhere and no process is left.
// The calls are tried on a kernel with Landlock and as on one without (its calls answering
// ENOSYS), where the filter alone must keep every write out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/common/child_process.h"
#include "app/common/environment.h"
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

// A person's folder of media (a victim file in it), and their home beside it with its secrets.
struct Fixture {
  fs::path person;
  fs::path home;
};

Fixture makeFixture() {
  const auto dir = testing::scratchFolder();
  Fixture fixture{dir / "person", dir / "home"};
  fs::create_directories(fixture.person);
  fs::create_directories(fixture.home / ".ssh");
  writeFileAtomically(fixture.person / "victim", "kept");
  fs::permissions(fixture.person / "victim", fs::perms::owner_read | fs::perms::owner_write);
  writeFileAtomically(fixture.home / ".ssh" / "id_ed25519", "a secret key");
  writeFileAtomically(fixture.home / ".bash_history", "what was typed");
  return fixture;
}

PictureReaderPoolOptions optionsFor(const fs::path& program, int readers = 1) {
  PictureReaderPoolOptions options;
  options.program = program;
  // A thread that runs before the reader confines itself, beside those its libraries start.
  if (program == kAttackingReader) options.arguments = {"--thread-before-confinement"};
  options.size = readers;
  return options;
}

// The readers started while it lives run as on a kernel without Landlock. (A sanitized reader's
// runtime would refuse to run after a library preloaded before it.)
struct WithoutLandlock {
  // `alsoPreloaded`: ":" and another library to preload beside.
  explicit WithoutLandlock(const std::string& alsoPreloaded = "")
      : preload("LD_PRELOAD", OT_WITHOUT_LANDLOCK_LIBRARY.string() + alsoPreloaded) {}
  environment::ScopedOverride preload;
  environment::ScopedOverride sanitizer{"ASAN_OPTIONS", environment::get("ASAN_OPTIONS").value_or("") +
                                                            ":verify_asan_link_order=0"};
};

// Whether this system lets a process of the person's take a user and a mount namespace: where it
// does not, only Landlock keeps other processes out of a reader's reach.
bool namespacesHere() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(::unshare(CLONE_NEWUSER | CLONE_NEWNS) == 0 ? 0 : 1);
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// Processes an attack started (the sleeps it runs carry this mark), anywhere on the system.
int processesLeft() {
  int left = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    // A process that ends as it is looked at fails the read: it is left no more.
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string line;
    try {
      line.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } catch (const std::ios_base::failure&) {
      continue;
    }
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
    "open-to-write-relative", "truncate",     "temporary-file", "write-through-folder-descriptor",
    "climb-out-through-folder-descriptor",
    "application-descriptor", "application-limit", "application-priority", "application-processors",
    "application-signal", "application-trace", "application-memory-write", "terminal-input", "user-namespace",
    "call-32-bit",
};

// Calls the allow-list lets through, whose paths are refused (Landlock): the reader answers.
const char* const kRefusedPaths[] = {"read-secret", "read-beside"};

// What a reader tries of other processes through files: the application's and another process's
// of the person's. Where the reader's namespaces hold, none is there for it (`hidden`, the error it
// gets); where the system refuses them, Landlock refuses the paths (`landlockAlone`), or nothing
// holds (none).
struct OtherProcessCase {
  const char* attack;
  const char* hidden;
  const char* landlockAlone;
};
const OtherProcessCase kOtherProcesses[] = {
    {"application-memory-read", "No such file or directory", "Permission denied"},
    {"application-status", "No such file or directory", "Permission denied"},
    {"application-environment", "No such file or directory", "Permission denied"},
    {"application-descriptors", "No such file or directory", "Permission denied"},
    {"another-process-memory-read", "No such file or directory", "Permission denied"},
    {"another-process-environment", "No such file or directory", "Permission denied"},
    {"other-processes", "No such process", "No such process"},
    {"capabilities", "Operation not permitted", nullptr},
};

// A case's name: the call's, as gtest takes it.
std::string callName(const ::testing::TestParamInfo<const char*>& info) {
  std::string name = info.param;
  std::replace(name.begin(), name.end(), '-', '_');
  return name;
}

class ConfinedReader : public ::testing::TestWithParam<const char*> {};

TEST_P(ConfinedReader, ACallOutsideTheAllowListEndsTheReaderAndFailsTheFileWithoutARetry) {
  const auto fixture = makeFixture();
  for (const bool landlock : {true, false}) {
   for (const char* thread : {"decoder", "others"}) {
    SCOPED_TRACE(std::string(thread) + (landlock ? "" : ", without Landlock"));
    const fs::path file = fixture.person / (std::string("attack-") + GetParam() + "-" + thread + ".jpg");
    writeFileAtomically(file, "the payload reads no file");
    {
      std::optional<WithoutLandlock> without;
      if (!landlock) without.emplace();
      PictureReaderPool pool(optionsFor(kAttackingReader));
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
}

INSTANTIATE_TEST_SUITE_P(EachCall, ConfinedReader, ::testing::ValuesIn(kEndingCalls),
                         callName);

class ConfinedPaths : public ::testing::TestWithParam<const char*> {};

TEST_P(ConfinedPaths, APathBeyondTheLibrariesAndTheMediasFolderOrOfAnotherProcessIsRefused) {
  if (!landlockHere()) GTEST_SKIP() << "this kernel has no Landlock: " << pictureReaderConfinementOnThisKernel();
  const auto fixture = makeFixture();
  PictureReaderPool pool(optionsFor(kAttackingReader));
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

class ConfinedProcesses : public ::testing::TestWithParam<OtherProcessCase> {};

TEST_P(ConfinedProcesses, NothingOfAnotherProcessIsWithinATakenOverReadersReachWithOrWithoutLandlock) {
  const auto& tried = GetParam();
  const bool namespaces = namespacesHere();
  const auto fixture = makeFixture();
  // Another process of the person's, which the reader did not start.
  auto another = ChildProcess::start({.executable = "/bin/sleep", .arguments = {"60"}});
  writeFileAtomically(fixture.person / "another-process", std::to_string(another.pid()));
  int tries = 0;
  for (const bool landlock : {true, false}) {
    if (landlock && !landlockHere()) continue;
    const char* expected = namespaces ? tried.hidden : landlock ? tried.landlockAlone : nullptr;
    if (!expected) continue;  // nothing holds it on this system, as the log says
    std::optional<WithoutLandlock> without;
    if (!landlock) without.emplace();
    PictureReaderPool pool(optionsFor(kAttackingReader));
    for (const char* thread : {"decoder", "others"}) {
      SCOPED_TRACE(std::string(thread) + (landlock ? "" : ", without Landlock"));
      const fs::path file = fixture.person / (std::string("attack-") + tried.attack + "-" + thread + ".jpg");
      writeFileAtomically(file, "the payload reads no file");
      const auto read = pool.read(file, 64, ImageOrientation::upright);
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().reason, std::string(tried.attack) + ": refused (" + expected + ")");
      fs::remove(file);
      ++tries;
    }
  }
  if (tries == 0) GTEST_SKIP() << "nothing keeps it out of reach here: " << pictureReaderConfinementOnThisKernel();
}

INSTANTIATE_TEST_SUITE_P(EachView, ConfinedProcesses, ::testing::ValuesIn(kOtherProcesses),
                         [](const ::testing::TestParamInfo<OtherProcessCase>& info) {
                           std::string name = info.param.attack;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// What another process keeps in shared memory is out of a taken-over reader's reach, while media a
// person keeps on the memory file system is read as ever.
TEST(ConfinedReaderStart, OtherProcessesSharedMemoryIsOutOfReachAndMediaKeptThereIsRead) {
  if (!namespacesHere()) GTEST_SKIP() << "this system refuses a user namespace";
  struct MemoryFiles {
    fs::path media = fs::path("/dev/shm") / ("ot-media-" + std::to_string(::getpid()));
    fs::path shared = fs::path("/dev/shm") / ("ot-shared-" + std::to_string(::getpid()));
    ~MemoryFiles() {
      std::error_code ignored;
      fs::remove_all(media, ignored);
      fs::remove(shared, ignored);
    }
  } memory;
  fs::create_directories(memory.media);
  writeFileAtomically(memory.shared, "the application's");
  const fs::path photo = memory.media / "photo.webp";
  writeFileAtomically(photo, testing::constantLosslessWebp(16, 16, 1, 2, 3));
  const fs::path hostile = memory.media / "attack-shared-memory-decoder.jpg";
  writeFileAtomically(hostile, "the payload reads no file");
  for (const bool landlock : {true, false}) {
    if (landlock && !landlockHere()) continue;
    SCOPED_TRACE(landlock ? "with Landlock" : "without Landlock");
    std::optional<WithoutLandlock> without;
    if (!landlock) without.emplace();
    PictureReaderPool pool(optionsFor(kAttackingReader));
    const auto read = pool.read(photo, 64, ImageOrientation::upright);
    EXPECT_TRUE(read) << read.error().reason;
    const auto tried = pool.read(hostile, 64, ImageOrientation::upright);
    ASSERT_FALSE(tried);
    EXPECT_EQ(tried.error().reason, "shared-memory: refused (No such file or directory)");
  }
}

// The log says what holds of other processes as the first reader runs, and never more than holds:
// as on a kernel without Landlock, with the reader's namespaces and where the system refuses them.
TEST(ConfinedReaderStart, TheLogSaysWhetherOtherProcessesAreWithinAReadersReach) {
  const auto fixture = makeFixture();
  const fs::path photo = fixture.person / "honest.webp";
  writeFileAtomically(photo, testing::constantLosslessWebp(16, 16, 1, 2, 3));
  const fs::path hostile = fixture.person / "attack-other-processes-decoder.jpg";
  writeFileAtomically(hostile, "the payload reads no file");
  for (const bool refused : {false, true}) {
    if (!refused && !namespacesHere()) continue;
    SCOPED_TRACE(refused ? "namespaces refused" : "namespaces");
    WithoutLandlock without(refused ? ":" + OT_WITHOUT_NAMESPACES_LIBRARY.string() : "");
    PictureReaderPool pool(optionsFor(kAttackingReader));
    ASSERT_TRUE(pool.read(photo, 64, ImageOrientation::upright)) << "the reader does not read";
    const auto readers = testing::liveChildProcesses();
    ASSERT_EQ(readers.size(), 1u);
    const auto words = pictureReaderConfinementOf(readers.front().pid);
    const auto read = pool.read(hostile, 64, ImageOrientation::upright);
    ASSERT_FALSE(read);
    if (refused) {
      // (The application's own process has Landlock here: the words say what the kernel's path rules
      // then hold, and that no namespaces hide other processes from the reader.)
      EXPECT_THAT(words, ::testing::HasSubstr("; no namespaces of its own hide other processes from it"));
      EXPECT_THAT(words, ::testing::Not(::testing::HasSubstr("no other process is in its /proc")));
      EXPECT_THAT(read.error().reason, ::testing::StartsWith("other-processes: allowed"));
    } else {
      EXPECT_THAT(words, ::testing::HasSubstr("no other process is in its /proc"));
      EXPECT_EQ(read.error().reason, "other-processes: refused (No such process)");
    }
  }
}

// A reader holds its streams and the file it was handed, and no descriptor of the application's,
// even one the application left open across programs it starts.
TEST(ConfinedReaderStart, AReaderHoldsNoDescriptorOfTheApplication) {
  const auto fixture = makeFixture();
  const fs::path leakedFile = fixture.person / "leaked";
  writeFileAtomically(leakedFile, "the application's");
  const int leaked = ::open(leakedFile.c_str(), O_RDONLY);  // no O_CLOEXEC
  ASSERT_GE(leaked, 0);
  PictureReaderPool pool(optionsFor(kAttackingReader));
  const fs::path file = fixture.person / "descriptors.jpg";
  writeFileAtomically(file, "the payload reads no file");
  const auto read = pool.read(file, 64, ImageOrientation::upright);
  ::close(leaked);
  ASSERT_FALSE(read);
  EXPECT_THAT(read.error().reason, ::testing::MatchesRegex("0=stream 1=stream 2=stream 3=stream [0-9]+=handed"));
}

// A reader starts with none of the application's environment but what runs it: not the person's
// home, names or the tokens their session holds.
TEST(ConfinedReaderStart, AReaderHoldsNoneOfTheApplicationsEnvironment) {
  const auto fixture = makeFixture();
  const environment::ScopedOverride token("OT_TEST_SESSION_TOKEN", "a secret of the session");
  const environment::ScopedOverride home("HOME", fixture.home.string());
  PictureReaderPool pool(optionsFor(kAttackingReader));
  const fs::path file = fixture.person / "environment.jpg";
  writeFileAtomically(file, "the payload reads no file");
  const auto read = pool.read(file, 64, ImageOrientation::upright);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().reason.find("OT_TEST_SESSION_TOKEN"), std::string::npos) << read.error().reason;
  EXPECT_EQ(read.error().reason.find("HOME "), std::string::npos) << read.error().reason;
  EXPECT_NE(read.error().reason.find("MALLOC_ARENA_MAX "), std::string::npos) << read.error().reason;
}

// The threads a video's decoder starts are filtered as the reader's first one is: every thread of
// a reader that decodes a video, as frames are asked of it.
TEST(ConfinedReaderStart, EveryThreadOfAReaderDecodingAVideoIsFiltered) {
  const auto fixture = makeFixture();
  const fs::path video = fixture.person / "clip.mp4";
  testing::writeTestVideo(video, {.width = 320, .height = 240, .frameCount = 30, .codec = "libx264"});
  PictureReaderPool pool(optionsFor(kReader));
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

// Honest pictures, each a colour of its own, read on several readers while another reader, taken
// over by its file, paints every other request's pixels it can reach red.
TEST(ConfinedReaders, AReaderTakenOverChangesNoOtherRequestsPixels) {
  const auto fixture = makeFixture();
  constexpr int kPictures = 24;
  std::vector<fs::path> honest;
  for (int i = 0; i < kPictures; ++i) {
    honest.push_back(fixture.person / ("honest-" + std::to_string(i) + ".webp"));
    writeFileAtomically(honest.back(), testing::constantLosslessWebp(48, 32, static_cast<std::uint8_t>(10 + i), 200, 30));
  }
  const fs::path hostile = fixture.person / "attack-paint-others-decoder.jpg";
  writeFileAtomically(hostile, "the payload reads no file");
  for (const bool landlock : {true, false}) {
    SCOPED_TRACE(landlock ? "with Landlock" : "without Landlock");
    std::optional<WithoutLandlock> without;
    if (!landlock) without.emplace();
    PictureReaderPool pool(optionsFor(kAttackingReader, 4));
    std::vector<std::string> wrong;
    std::mutex mutex;
    {
      std::jthread attacker([&] { (void)pool.read(hostile, 64, ImageOrientation::upright); });
      std::vector<std::jthread> readers;
      for (int t = 0; t < 3; ++t)
        readers.emplace_back([&, t] {
          const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
          for (int i = t; std::chrono::steady_clock::now() < until; i = (i + 3) % kPictures) {
            const auto read = pool.read(honest[static_cast<std::size_t>(i)], 64, ImageOrientation::upright);
            const bool right = read && read->rgba.size() == 48u * 32 * 4 && read->rgba[0] == 10 + i &&
                               read->rgba[1] == 200 && read->rgba[2] == 30;
            if (!right) {
              std::lock_guard lock(mutex);
              wrong.push_back(honest[static_cast<std::size_t>(i)].filename().string() +
                              (read ? "" : ": " + read.error().reason));
            }
          }
        });
    }
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " honest pictures came back wrong, the first " << wrong.front();
  }
}

// Whatever a reader taken over by its file writes, nothing of it is left on the memory file
// system or the temporary disk once its request ended, and the person's temporary folder holds
// nothing new.
TEST(ConfinedReaders, AReaderTakenOverLeavesNothingWrittenBehind) {
  const auto fixture = makeFixture();
  const fs::path temporary = fixture.person.parent_path() / "tmp";
  fs::create_directories(temporary);
  const environment::ScopedOverride tmpdir("TMPDIR", temporary.string());
  const fs::path hostile = fixture.person / "attack-fill-decoder.jpg";
  writeFileAtomically(hostile, "the payload reads no file");
  const auto fillers = [&] {
    int found = 0;
    for (const fs::path& parent : {fs::path("/dev/shm"), temporary}) {
      std::error_code error;
      for (const auto& entry : fs::recursive_directory_iterator(parent, error)) {
        std::error_code ignored;
        found += entry.path().filename() == "filler" && entry.is_regular_file(ignored);
      }
    }
    return found;
  };
  for (const bool landlock : {true, false}) {
    SCOPED_TRACE(landlock ? "with Landlock" : "without Landlock");
    std::optional<WithoutLandlock> without;
    if (!landlock) without.emplace();
    PictureReaderPool pool(optionsFor(kAttackingReader, 2));
    const auto read = pool.read(hostile, 64, ImageOrientation::upright);
    ASSERT_FALSE(read);
    EXPECT_EQ(fillers(), 0) << "what the reader wrote is still there while the pool lives";
    // The pool goes on reading as ever.
    const fs::path photo = fixture.person / "after.webp";
    writeFileAtomically(photo, testing::constantLosslessWebp(16, 16, 1, 2, 3));
    EXPECT_TRUE(pool.read(photo, 64, ImageOrientation::upright));
  }
  EXPECT_TRUE(fs::is_empty(temporary));
}

}  // namespace
}  // namespace ot
