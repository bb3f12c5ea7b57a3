/*
 * Checks on real files that a prepared item takes an old one's place, that it is flushed before
 * the move, and that a failed move leaves the old item alone. The PathSwapTest cases run twice:
 * once with the kernel's rename flags and once with a ScopedRenameFlagsRefusal that forces the
 * fallback. The C library functions defined below serve the whole program and reach the kernel
 * through syscall(). They are steered by two globals, `recording` and `refuseRemoval`, which the
 * fixture's TearDown() switches off again so that no test affects the next.
 */
#include "app/common/path_swap.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <vector>

#include "app/common/logger.h"

namespace fs = std::filesystem;

// The calls the helper makes to the kernel, recorded in order. Defining them here replaces the C
// library's in this test program, so a test can see whether a file was flushed before the move
// that publishes it, and can make the removal of one named item fail as a busy or read-only
// file system would (permissions do not stop root, who may run the tests).
namespace {
std::vector<std::string> calls;
// Off except around the call under test, so that preparing and cleaning up the folders does not
// fill the list.
bool recording = false;

// fsync gets a number, not a name, but Linux shows the open file behind it as a link in
// /proc/self/fd. readlink adds no closing zero, so the length it returns sets the end of the text;
// a failure gives "?".
std::string pathOfDescriptor(int fd) {
  char buffer[4096];
  const auto length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), buffer, sizeof buffer);
  return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string("?");
}

bool refuseRemoval = false;
// Compares the last path component only, so it matches both a full path and a bare name given
// relative to an open folder, which unlinkat allows.
bool undeletable(const char* path) { return refuseRemoval && fs::path(path).filename() == "undeletable"; }
}  // namespace

// Has C linkage to take the library function's name. It must go through syscall(), since calling
// fsync here would call itself; syscall() also returns -1 and sets errno as the library function
// does.
extern "C" int fsync(int fd) {
  if (recording) calls.push_back("fsync " + pathOfDescriptor(fd));
  return static_cast<int>(::syscall(SYS_fsync, fd));
}

// Records the source path under the same word as plain rename, so a test can look for the first
// move without knowing which call made it.
extern "C" int renameat2(int fromFolder, const char* from, int toFolder, const char* to, unsigned int flags) noexcept {
  if (recording) calls.push_back("rename " + std::string(from));
  return static_cast<int>(::syscall(SYS_renameat2, fromFolder, from, toFolder, to, flags));
}

extern "C" int rename(const char* from, const char* to) noexcept {
  if (recording) calls.push_back("rename " + std::string(from));
  // With flags 0, renameat2 does what rename does and replaces an existing target.
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, 0u));
}

extern "C" int unlinkat(int folder, const char* path, int flags) noexcept {
  if (undeletable(path)) {
    // Callers read the reason from errno, so a refusal that never reaches the kernel has to set it
    // by hand.
    errno = EBUSY;
    return -1;
  }
  return static_cast<int>(::syscall(SYS_unlinkat, folder, path, flags));
}

// The removal functions here all pass through unlinkat above, so the refusal holds whichever of
// them the code under test ends up calling.
extern "C" int unlink(const char* path) noexcept { return unlinkat(AT_FDCWD, path, 0); }
extern "C" int rmdir(const char* path) noexcept { return unlinkat(AT_FDCWD, path, AT_REMOVEDIR); }
extern "C" int remove(const char* path) noexcept {
  if (unlinkat(AT_FDCWD, path, 0) == 0) return 0;
  // On Linux, unlinking a folder fails with EISDIR, and only then is it tried as a folder. Other
  // errors, the EBUSY of a refusal included, go back to the caller.
  return errno == EISDIR ? unlinkat(AT_FDCWD, path, AT_REMOVEDIR) : -1;
}

namespace ot {
namespace {

enum class Kernel { withRenameFlags, withoutRenameFlags };

// A file that is absent reads as empty text, so comparing with the expected words fails without a
// separate existence check.
std::string contents(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void writeText(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The temporary stream closes at the end of the statement, so the text is written out before the
  // caller goes on.
  std::ofstream(file) << text;
}

class PathSwapTest : public ::testing::TestWithParam<Kernel> {
 protected:
  void SetUp() override {
    // The process id and the fixture's address keep test programs that run side by side out of
    // each other's folders.
    root_ = fs::temp_directory_path() / ("ot-swap-" + std::to_string(::getpid()) + "-" +
                                         std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    fs::remove_all(root_);
    fs::create_directories(root_);
    // Lasts from here until TearDown(), so the whole test body sees a kernel without the flags.
    if (GetParam() == Kernel::withoutRenameFlags) refusal_.emplace();
    calls.clear();
  }
  void TearDown() override {
    recording = false;
    // Must come before remove_all below, which would otherwise be refused the "undeletable" file
    // and leave the folder behind.
    refuseRemoval = false;
    refusal_.reset();
    fs::remove_all(root_);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root_)) names.push_back(entry.path().filename().string());
    // A directory iterator gives names in no fixed order. Names with a leading dot are listed too,
    // so a forgotten temporary item shows up in the comparison.
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path root_;
  std::optional<ScopedRenameFlagsRefusal> refusal_;
};

TEST_P(PathSwapTest, ReplacesAFolderAndRemovesTheOldOne) {
  writeText(root_ / "frames/old.jpg", "old");
  writeText(root_ / ".frames-new/new.jpg", "new");
  installPreparedItem(root_ / ".frames-new", root_ / "frames");
  EXPECT_EQ(contents(root_ / "frames/new.jpg"), "new");
  EXPECT_FALSE(fs::exists(root_ / "frames/old.jpg"));
  EXPECT_EQ(entries(), std::vector<std::string>{"frames"});  // nothing old left aside
}

TEST_P(PathSwapTest, ReplacesAFileAndMovesIntoNothing) {
  writeText(root_ / "report.json", "old");
  writeText(root_ / ".report.json-new", "new");
  installPreparedItem(root_ / ".report.json-new", root_ / "report.json");
  EXPECT_EQ(contents(root_ / "report.json"), "new");
  writeText(root_ / ".sparse-new/0/images.bin", "model");
  // No "sparse" exists yet: with nothing to replace, the call is a plain move and must work all
  // the same.
  installPreparedItem(root_ / ".sparse-new", root_ / "sparse");
  EXPECT_EQ(contents(root_ / "sparse/0/images.bin"), "model");
  EXPECT_EQ(entries(), (std::vector<std::string>{"report.json", "sparse"}));
}

TEST_P(PathSwapTest, FlushesEveryNewFileAndFolderBeforeTheMove) {
  writeText(root_ / "sparse/0/images.bin", "old");
  const auto prepared = root_ / ".sparse-new";
  writeText(prepared / "0/images.bin", "new images");
  writeText(prepared / "0/cameras.bin", "new cameras");
  recording = true;
  installPreparedItem(prepared, root_ / "sparse");
  recording = false;
  const auto firstMove = std::find_if(calls.begin(), calls.end(), [](const auto& c) { return c.starts_with("rename"); });
  // Without a move the range below would cover the whole list and prove nothing, so the test stops
  // here.
  ASSERT_NE(firstMove, calls.end());
  const std::vector<std::string> flushedFirst(calls.begin(), firstMove);
  // Both files, the folder that holds them and the prepared folder itself must be among the calls
  // before the move. Their order among themselves is not checked.
  for (const auto& item : {prepared / "0/images.bin", prepared / "0/cameras.bin", prepared / "0", prepared}) {
    EXPECT_NE(std::find(flushedFirst.begin(), flushedFirst.end(), "fsync " + item.string()), flushedFirst.end())
        << item << " was not flushed before the move";
  }
  // The folder holding the new name is flushed after the move, so the name survives too.
  EXPECT_NE(std::find(firstMove, calls.end(), "fsync " + root_.string()), calls.end());
}

TEST_P(PathSwapTest, AFailedMoveKeepsTheOldItem) {
  writeText(root_ / "frames/old.jpg", "old");
  // The prepared item is missing: nothing can be moved in.
  EXPECT_THROW(installPreparedItem(root_ / ".missing", root_ / "frames"), fs::filesystem_error);
  EXPECT_EQ(contents(root_ / "frames/old.jpg"), "old");
  // Shows as well that no item set aside during the attempt is left behind.
  EXPECT_EQ(entries(), std::vector<std::string>{"frames"});
}

TEST_P(PathSwapTest, AnOldItemThatCannotBeRemovedIsLoggedNotThrown) {
  writeText(root_ / "frames/undeletable", "old");
  writeText(root_ / ".frames-new/new.jpg", "new");
  LogCapture log;
  refuseRemoval = true;
  // When the removal fails, the new item is already in place; throwing would report a failure for
  // a replacement that succeeded.
  EXPECT_NO_THROW(installPreparedItem(root_ / ".frames-new", root_ / "frames"));
  EXPECT_EQ(contents(root_ / "frames/new.jpg"), "new");
  EXPECT_TRUE(log.contains("Could not remove the replaced item"));
}

TEST_P(PathSwapTest, NoReplaceMovesFilesAndFoldersButNeverReplaces) {
  writeText(root_ / "a.txt", "a");
  renameNoReplace(root_ / "a.txt", root_ / "b.txt");
  EXPECT_EQ(contents(root_ / "b.txt"), "a");
  writeText(root_ / "c.txt", "c");
  try {
    renameNoReplace(root_ / "c.txt", root_ / "b.txt");
    // Unlike FAIL, this lets the test go on to check that both files are still intact.
    ADD_FAILURE() << "replaced an existing file";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_exists);
  }
  EXPECT_EQ(contents(root_ / "b.txt"), "a");
  EXPECT_EQ(contents(root_ / "c.txt"), "c");

  // The same rule for folders that have contents: the helper must report file_exists here too, and
  // the refused source must stay whole, since it is moved to "other" afterwards.
  writeText(root_ / ".entry-tmp/database.db", "new");
  writeText(root_ / "entry/database.db", "published");
  try {
    renameNoReplace(root_ / ".entry-tmp", root_ / "entry");
    ADD_FAILURE() << "replaced an existing folder";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::file_exists);
  }
  EXPECT_EQ(contents(root_ / "entry/database.db"), "published");
  renameNoReplace(root_ / ".entry-tmp", root_ / "other");
  EXPECT_EQ(contents(root_ / "other/database.db"), "new");
}

TEST_P(PathSwapTest, ExchangeSwapsTwoItemsAndNeedsBoth) {
  writeText(root_ / "0/images.bin", "former canonical");
  writeText(root_ / "1/images.bin", "winner");
  exchangeItems(root_ / "1", root_ / "0");
  EXPECT_EQ(contents(root_ / "0/images.bin"), "winner");
  EXPECT_EQ(contents(root_ / "1/images.bin"), "former canonical");
  try {
    // There is no "2", so the exchange must fail, and the entries below show that "1" was not
    // simply moved there.
    exchangeItems(root_ / "1", root_ / "2");
    ADD_FAILURE() << "swapped with nothing";
  } catch (const fs::filesystem_error& error) {
    EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
  }
  EXPECT_EQ(entries(), (std::vector<std::string>{"0", "1"}));
}

INSTANTIATE_TEST_SUITE_P(Kernels, PathSwapTest, ::testing::Values(Kernel::withRenameFlags, Kernel::withoutRenameFlags),
                         [](const auto& info) {
                           return info.param == Kernel::withRenameFlags ? "WithRenameFlags" : "WithoutRenameFlags";
                         });

TEST(PathSwap, TheForcedRefusalIsWhatTheFallbackSees) {
  // The fallback tests are only worth something if the flags really are refused meanwhile.
  const auto root = fs::temp_directory_path() / ("ot-swap-refusal-" + std::to_string(::getpid()));
  fs::create_directories(root);
  writeText(root / "a", "a");
  writeText(root / "b", "b");
  {
    ScopedRenameFlagsRefusal refusal;
    calls.clear();
    recording = true;
    installPreparedItem(root / "a", root / "b");
    recording = false;
    // Without the exchange the old item moves aside first: a plain rename of the destination.
    EXPECT_NE(std::find(calls.begin(), calls.end(), "rename " + (root / "b").string()), calls.end());
  }
  EXPECT_EQ(contents(root / "b"), "a");
  fs::remove_all(root);
}

}  // namespace
}  // namespace ot
