#include "app/common/atomic_file.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace ot {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::temp_directory_path() / ("ot-atomic-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override { fs::remove_all(folder_); }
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

TEST_F(AtomicFileTest, FailingProducerKeepsTheOldFile) {
  const auto target = folder_ / "report.json";
  writeFileAtomically(target, "old");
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

TEST_F(AtomicFileTest, ReadRefusesOversizedFiles) {
  writeFileAtomically(folder_ / "big", std::string(1000, 'x'));
  EXPECT_THROW(readFile(folder_ / "big", 999), std::system_error);
  EXPECT_EQ(readFile(folder_ / "big", 1000).size(), 1000u);
}

}  // namespace
}  // namespace ot
