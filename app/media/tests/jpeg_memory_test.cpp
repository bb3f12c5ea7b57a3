// What libjpeg's fatal errors leave of memory. The JPEG encoder when memory runs out part-way
// through a picture, as a large conversion meets a full machine: the encode runs in a child whose
// address space is capped once the picture is in memory, so its output can grow a little and then
// no further. The child is forked from a process with no threads of the test's own, and under the
// sanitizers an allocation that cannot be had returns nothing, as the C library's does. And a
// decode that libjpeg gives up on after its row buffers were made: under the sanitizers a leak
// check tells what the jump back left behind.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>

#include "app/common/atomic_file.h"
#include "app/media/pictures/jpeg_encoder.h"
#include "app/media/pictures/jpeg_scaled_decode.h"
#include "app/media/tests/media_test_support.h"
#include "engine/dataset/tests/image_fixture.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif

// A report printed out of memory must not need the symbolizer's memory either.
extern "C" const char* __asan_default_options() { return "allocator_may_return_null=1:symbolize=0"; }

namespace ot {
namespace {

// The process's address space now, in bytes.
std::uint64_t addressSpaceInUse() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmSize:")) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

// Noise does not compress: its JPEG is several times larger than the room the child gets.
RasterImage noise(int width, int height) {
  RasterImage image = RasterImage::filled(width, height, 0, 0, 0);
  std::mt19937 random(7);
  for (std::size_t i = 0; i < image.rgba.size(); ++i) image.rgba[i] = (i % 4 == 3) ? 255 : std::uint8_t(random());
  return image;
}

// Fault: once libjpeg's memory destination had grown its buffer, an error later in the picture
// freed the first buffer a second time and leaked the grown one.
// Out of memory half-way, the encode returns a refusal that says so, and the child ends cleanly.
TEST(JpegEncoderOutOfMemory, AnEncodeThatRunsOutOfMemoryPartWayIsRefusedWithoutCorruptingTheHeap) {
  const RasterImage image = noise(1600, 1600);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
#ifdef __SANITIZE_ADDRESS__
    // The sanitizer's list of loaded modules, which a report reads, is made while there is room.
    char module[256];
    void* offset = nullptr;
    __sanitizer_get_module_and_offset_for_pc(reinterpret_cast<void*>(&addressSpaceInUse), module, sizeof module, &offset);
#endif
    // Room for the encoder's own tables and a few doublings of its output, not for all of it.
    const rlimit cap{addressSpaceInUse() + (std::uint64_t{3} << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &cap) != 0) ::_exit(10);
    const auto jpeg = encodeJpeg(image, 100);
    if (jpeg) ::_exit(11);  // the cap did not bite: the test shows nothing
    ::_exit(jpeg.error().find("not enough memory") != std::string::npos ? 0 : 12);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the encode ended its process (signal " << WTERMSIG(status) << ")";
  EXPECT_NE(WEXITSTATUS(status), 11) << "the picture was encoded within the cap: it shows nothing";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "exit " << WEXITSTATUS(status);
  // With memory again the same picture encodes.
  EXPECT_TRUE(encodeJpeg(image, 100));
}

// Fault: the CMYK road made its row of inks after libjpeg's jump point, so a fatal error later in
// the file jumped past its release.
// A CMYK file with a second frame header after its scan, which libjpeg refuses once every row is
// read, is refused as not decoded, and the decode leaves nothing behind.
TEST(JpegDecodeGivenUp, ACmykDecodeRefusedAfterItsRowsLeavesNoMemoryBehind) {
  const std::string jpeg = vrenna::dataset::testing::make_cmyk_jpeg(64, 48);
  const std::size_t frame = jpeg.find("\xFF\xC0");
  ASSERT_NE(frame, std::string::npos);
  const std::size_t frameLength = 2 + ((std::size_t(static_cast<unsigned char>(jpeg[frame + 2])) << 8) |
                                       static_cast<unsigned char>(jpeg[frame + 3]));
  ASSERT_TRUE(jpeg.ends_with("\xFF\xD9"));
  const std::string twoFrames = jpeg.substr(0, jpeg.size() - 2) + jpeg.substr(frame, frameLength) + "\xFF\xD9";
  const auto file = testing::scratchFolder() / "two-frames.jpg";
  writeFileAtomically(file, twoFrames);
  for (int i = 0; i < 3; ++i) {
    const auto decoded = decodeJpegAtDctScale(file, 64, std::uint64_t{1} << 30);
    ASSERT_FALSE(decoded);
    EXPECT_EQ(decoded.error(), JpegDecodeFailure::notDecoded);
  }
#ifdef __SANITIZE_ADDRESS__
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "the decode left memory behind";
#endif
}

}  // namespace
}  // namespace ot
