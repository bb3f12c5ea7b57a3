#include "app/viewer/work_folders.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

namespace ot {
namespace {

namespace fs = std::filesystem;

// Another instance's start-up sweep may run at any moment while an export makes its work folder.
// The folder is made in a child process stopped at every system call it makes, and a sweep runs
// at each stop: none of them may take the new folder for a stale one.
TEST(WorkFolders, ASweepWhileAFolderIsBeingMadeNeverRemovesIt) {
  const fs::path group = fs::path(::testing::TempDir()) / ("ot-work-folders-" + std::to_string(::getpid()));
  fs::remove_all(group);
  fs::create_directories(group);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    try {
      const auto folder = makeWorkFolder(group);
      // Made, and held: the folder is there and its lock taken.
      const bool held = fs::is_directory(folder->path()) && !isStaleLockedFolder(folder->path(), std::chrono::hours(1));
      ::_exit(held ? 0 : 1);
    } catch (...) {
      ::_exit(2);
    }
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(::ptrace(PTRACE_SETOPTIONS, child, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL), 0)
      << "this machine lets the test trace no child";
  long signal = 0;
  for (;;) {
    ASSERT_EQ(::ptrace(PTRACE_SYSCALL, child, nullptr, signal), 0);
    signal = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
    if (WSTOPSIG(status) == (SIGTRAP | 0x80))
      removeStaleWorkFolders(group, "export");
    else
      signal = WSTOPSIG(status);  // the child's own, handed on
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << (WEXITSTATUS(status) == 1 ? "a sweep removed the folder being made"
                                                                   : "the folder could not be made");
  fs::remove_all(group);
}

// The folder goes with its object, or earlier when asked; the sweep then finds nothing of it.
TEST(WorkFolders, AFolderIsRemovedWithEverythingInItWhenItsWorkEnds) {
  const fs::path group = fs::path(::testing::TempDir()) / ("ot-work-folders-" + std::to_string(::getpid())) / "group";
  fs::remove_all(group.parent_path());
  fs::path made;
  {
    auto folder = makeWorkFolder(group);  // the group folder made with it
    made = folder->path();
    EXPECT_EQ(made.parent_path(), group);
    EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directories(made / "output");
    removeStaleWorkFolders(group, "export");
    EXPECT_TRUE(fs::exists(made / "output"));
    folder->remove();
    EXPECT_FALSE(fs::exists(made));
    folder->remove();  // nothing more to do
  }
  EXPECT_FALSE(fs::exists(made));
  fs::remove_all(group.parent_path());
}

}  // namespace
}  // namespace ot
