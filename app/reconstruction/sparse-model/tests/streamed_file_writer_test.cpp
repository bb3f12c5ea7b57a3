#include "app/reconstruction/sparse-model/streamed_file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/common/atomic_file.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"

namespace ot {
namespace {

namespace fs = std::filesystem;

class StreamedFileWriterTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    file_ = folder_ / "written.bin";
    fd_ = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd_, 0);
  }
  void TearDown() override {
    ::close(fd_);
    TempFolderTest::TearDown();
  }
  fs::path file_;
  int fd_ = -1;
};

// Pieces shorter and longer than the buffer, and patches of bytes that are still buffered, already
// in the file or split between both, give the very bytes the same edits in memory give.
TEST_F(StreamedFileWriterTest, BytesMatchTheSameEditsInMemoryForEveryBufferSize) {
  const std::string prefix = "kept before the writer";
  writeAll(fd_, prefix);
  std::vector<std::string> pieces;
  for (int i = 0; i < 40; ++i) pieces.push_back(std::string(static_cast<std::size_t>(1 + (i * 7) % 23), static_cast<char>('a' + i % 26)));
  pieces.push_back(std::string(100, 'Z'));  // longer than every small buffer
  struct Patch {
    std::uint64_t offset;
    std::string bytes;
  };
  const std::vector<Patch> patches = {{0, "HEAD"}, {37, "middle"}, {90, "0123456789"}};

  for (const std::size_t buffer : {1, 3, 8, 16, 64, 1 << 20}) {
    ASSERT_EQ(::ftruncate(fd_, static_cast<off_t>(prefix.size())), 0);
    ASSERT_EQ(::lseek(fd_, static_cast<off_t>(prefix.size()), SEEK_SET), static_cast<off_t>(prefix.size()));
    std::string expected;
    StreamedFileWriter writer(fd_, buffer);
    std::size_t next = 0;
    for (const auto& piece : pieces) {
      writer.append(piece);
      expected += piece;
      // Each patch as soon as its bytes are all appended: some are buffered still, some written.
      for (; next < patches.size() && patches[next].offset + patches[next].bytes.size() <= expected.size(); ++next) {
        writer.overwrite(patches[next].offset, patches[next].bytes);
        expected.replace(patches[next].offset, patches[next].bytes.size(), patches[next].bytes);
      }
    }
    const std::uint64_t tail = 0x0102030405060708;
    writer.appendValue(tail);
    expected.append(reinterpret_cast<const char*>(&tail), 8);
    EXPECT_EQ(writer.size(), expected.size());
    writer.finish();
    // After finish every byte is in the file, and patches still land where they belong.
    writer.overwrite(expected.size() - 8, "patched!");
    expected.replace(expected.size() - 8, 8, "patched!");
    EXPECT_EQ(readFile(file_), prefix + expected) << "buffer " << buffer;
  }
}

TEST_F(StreamedFileWriterTest, PatchesPastTheEndAreRefused) {
  StreamedFileWriter writer(fd_, 4);
  writer.append("0123456789");
  EXPECT_THROW(writer.overwrite(8, "abc"), std::out_of_range);
  EXPECT_THROW(writer.overwrite(11, ""), std::out_of_range);
  writer.overwrite(10, "");
  writer.finish();
  EXPECT_EQ(readFile(file_), "0123456789");
}

TEST_F(StreamedFileWriterTest, AFileThatRefusesBytesIsAnError) {
  const int readOnly = ::open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(readOnly, 0);
  StreamedFileWriter writer(readOnly, 4);
  EXPECT_THROW(writer.append("more than four"), std::system_error);
  ::close(readOnly);
}

}  // namespace
}  // namespace ot
