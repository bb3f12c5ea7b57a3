/*
 * Exercises whole-file replacement on a real folder: what a reader finds after a write that
 * succeeded, threw or was killed, which error comes out, and which permissions the file ends up
 * with. The fixture gives each test its own empty folder, so counting the entries in it is enough
 * to reveal a leftover temporary file. A replacement for umask counts calls that set the mask to
 * 0, and the last test compares that count before and after its writes.
 */
#include "app/common/atomic_file.h"

#include <csignal>
#include <cerrno>
#include <climits>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <atomic>
#include <unistd.h>

// Counts the times anything sets the process's file-creation mask to 0: while it is 0, files and
// folders other threads create are open to everyone. Defining umask here replaces the C
// library's in this test program.
namespace {
// Atomic because umask may be called from more than one thread.
std::atomic<int> umaskZeroed{0};
}
// Goes to the kernel by number, since calling umask here would call this function again. The
// previous mask is returned, as callers expect.
extern "C" mode_t umask(mode_t mask) noexcept {
  if (mask == 0) ++umaskZeroed;
  return static_cast<mode_t>(::syscall(SYS_umask, mask));
}

namespace ot {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  // The process id and the test's name keep runs side by side apart; a folder left by an earlier
  // process with the same id is removed first.
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("ot-atomic-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
  // Hidden names count too: the iterator leaves out only the dot and dot-dot entries.
  std::size_t entryCount() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
  }
  fs::path folder_;
};

TEST_F(AtomicFileTest, ReplacesContentsAndLeavesNoTemporaryFile) {
  const auto target = folder_ / "project.json";
  writeFileAtomically(target, "old");
  writeFileAtomically(target, "new contents");
  EXPECT_EQ(readFile(target), "new contents");
  EXPECT_EQ(entryCount(), 1u);
}

// A name as long as a folder entry may be is written too: its temporary name is cut to fit, and
// marked so that two long names sharing their start never share a temporary file.
TEST_F(AtomicFileTest, TheLongestNamesAreWrittenWithTemporaryNamesThatFit) {
  // The suffix and the leading dot add 12 characters: 242 becomes 254 and still fits in 255, while
  // 255 would become 267 and has to be cut.
  for (const std::size_t length : {std::size_t{1}, std::size_t{200}, std::size_t{242}, std::size_t{255}}) {
    const auto target = folder_ / std::string(length, 'a');
    writeFileAtomically(target, "saved");
    EXPECT_EQ(readFile(target), "saved") << length;
    EXPECT_EQ(entryCount(), 1u) << length;
    // Removed so that the next length again finds exactly one entry.
    fs::remove(target);
    const auto hidden = hiddenPathBeside(target, ".tmp-XXXXXX");
    EXPECT_EQ(hidden.parent_path(), folder_);
    EXPECT_LE(hidden.filename().string().size(), std::size_t{NAME_MAX}) << length;
    EXPECT_TRUE(hidden.filename().string().starts_with(".a")) << length;
    EXPECT_TRUE(hidden.filename().string().ends_with(".tmp-XXXXXX")) << length;
  }
  // A short name is kept whole between the dot and the suffix.
  EXPECT_EQ(hiddenPathBeside(folder_ / "scene.json", ".tmp"), folder_ / ".scene.json.tmp");
  // Both names are 255 characters long and differ only at the 251st. The dot and the 13-character
  // suffix leave room for at most 241, so the cut loses the difference and something else must
  // tell them apart.
  const auto one = hiddenPathBeside(folder_ / (std::string(250, 'b') + "1.jpg"), ".encoding.jpg");
  const auto other = hiddenPathBeside(folder_ / (std::string(250, 'b') + "2.jpg"), ".encoding.jpg");
  EXPECT_NE(one, other);
  // The same target gives the same hidden name each time.
  EXPECT_EQ(one, hiddenPathBeside(folder_ / (std::string(250, 'b') + "1.jpg"), ".encoding.jpg"));
}

TEST_F(AtomicFileTest, FailingProducerKeepsTheOldFile) {
  const auto target = folder_ / "report.json";
  writeFileAtomically(target, "old");
  // The producer's own exception must come through unchanged, after part of the new contents was
  // already written.
  EXPECT_THROW(writeFileAtomically(target,
                                   [](int fd) {
                                     writeAll(fd, "half of the new");
                                     throw std::runtime_error("disk went away");
                                   }),
               std::runtime_error);
  EXPECT_EQ(readFile(target), "old");
  EXPECT_EQ(entryCount(), 1u);
}

TEST_F(AtomicFileTest, KilledWriterKeepsTheOldFile) {
  const auto target = folder_ / "report.json";
  writeFileAtomically(target, "old");
  // The writer runs in a forked copy because SIGKILL cannot be caught: no destructor or handler
  // gets to tidy up.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    writeFileAtomically(target, [](int fd) {
      writeAll(fd, "partial");
      ::raise(SIGKILL);
    });
    ::_exit(0);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // Proves the child died inside the producer; had the write returned, it would have exited with 0
  // instead.
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(readFile(target), "old");
}

TEST_F(AtomicFileTest, MissingFolderFailsWithThePath) {
  try {
    writeFileAtomically(folder_ / "absent" / "x.json", "data");
    FAIL();
  } catch (const std::system_error& error) {
    EXPECT_NE(std::string(error.what()).find("x.json"), std::string::npos);
  }
}

// The user is told which file could not be saved: the target, never the temporary file the
// failing step worked on, whichever step failed.
TEST_F(AtomicFileTest, FailuresSayWhichFileAndWhetherItWasSavedOrOpened) {
  const auto blocked = folder_ / "project.json";
  // A folder standing at the target's name lets the write get as far as the rename, which then
  // fails with EISDIR.
  fs::create_directories(blocked / "in-the-way");
  struct Case {
    const char* name;
    std::function<void()> run;
    FileAction action;
    fs::path path;
    int code;
  };
  // The cases fail at different steps: the final rename, creating a file in an absent folder, the
  // producer itself, and opening for reading.
  const Case cases[] = {
      {"rename over a folder", [&] { writeFileAtomically(blocked, "{}"); }, FileAction::save, blocked, EISDIR},
      {"no folder", [&] { writeFileAtomically(folder_ / "absent" / "x.json", "{}"); }, FileAction::save,
       folder_ / "absent" / "x.json", ENOENT},
      {"bytes not written", [&] { writeFileAtomically(folder_ / "y.json", [](int) { throw std::system_error(ENOSPC, std::generic_category(), "write failed"); }); },
       FileAction::save, folder_ / "y.json", ENOSPC},
      {"missing file", [&] { readFile(folder_ / "missing.json"); }, FileAction::open, folder_ / "missing.json", ENOENT},
  };
  for (const Case& c : cases) {
    try {
      c.run();
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.name;
    } catch (const FileError& error) {
      EXPECT_EQ(error.action(), c.action) << c.name;
      EXPECT_EQ(error.path(), c.path) << c.name;
      EXPECT_EQ(error.code().value(), c.code) << c.name;
    }
  }
  EXPECT_FALSE(fs::exists(folder_ / "y.json"));
  // The one entry is the blocking folder itself; what lies inside it is not counted.
  EXPECT_EQ(entryCount(), 1u) << "no temporary file is left behind";
}

TEST_F(AtomicFileTest, ReadRefusesOversizedFiles) {
  writeFileAtomically(folder_ / "big", std::string(1000, 'x'));
  // The limit is inclusive: 1000 bytes are refused at 999 and read at 1000.
  EXPECT_THROW(readFile(folder_ / "big", 999), std::system_error);
  EXPECT_EQ(readFile(folder_ / "big", 1000).size(), 1000u);
}

TEST_F(AtomicFileTest, KeepsTheReplacedFilesModeAndNeverClearsTheUmask) {
  // Drops the file type bits and keeps the permissions with the setuid, setgid and sticky bits.
  const auto mode = [](const fs::path& file) {
    struct stat info {};
    EXPECT_EQ(::stat(file.c_str(), &info), 0);
    return info.st_mode & 07777;
  };
  const auto privateFile = folder_ / "project.json";
  writeFileAtomically(privateFile, "old");
  ::chmod(privateFile.c_str(), 0600);
  // Compared as a difference, because the counter covers the whole process and may already have
  // moved.
  const int zeroedBefore = umaskZeroed.load();
  writeFileAtomically(privateFile, "new");
  EXPECT_EQ(mode(privateFile), 0600u);
  ::chmod(privateFile.c_str(), 0640);
  // A second mode shows that it is taken from the file being replaced and is not a fixed 0600.
  writeFileAtomically(privateFile, "newer");
  EXPECT_EQ(mode(privateFile), 0640u);
  EXPECT_EQ(umaskZeroed.load(), zeroedBefore);

  // A new file gets the mode the process's mask allows, as open(2) would give it.
  const mode_t mask = ::umask(022);
  ::umask(mask);
  // umask tells the old mask only by setting a new one, hence the set and restore above; 022
  // rather than 0 keeps the counter still. With a mask of 022 the expected mode is 0644.
  writeFileAtomically(folder_ / "fresh.json", "x");
  EXPECT_EQ(mode(folder_ / "fresh.json"), 0666u & ~mask);
}

}  // namespace
}  // namespace ot
