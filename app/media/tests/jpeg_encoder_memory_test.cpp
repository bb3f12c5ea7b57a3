// The JPEG encoder when memory runs out part-way through a picture, as a large conversion meets
// a full machine: the encode runs in a child whose address space is capped once the picture is
// in memory, so its output can grow a little and then no further. Its own program: the child is
// forked from a process with no other threads, and under the sanitizers an allocation that cannot
// be had returns nothing, as the C library's does.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <string>

#include "app/media/jpeg_encoder.h"

#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/common_interface_defs.h>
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

}  // namespace
}  // namespace ot
