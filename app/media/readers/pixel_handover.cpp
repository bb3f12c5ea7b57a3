#include "app/media/readers/pixel_handover.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/media/pictures/picture_decoders.h"

namespace ot {

namespace protocol = picture_reader;

namespace {

PictureReadFailure handoverFailure(const std::string& why) {
  return PictureReadFailure{std::string(protocol::kHandoverFailure) + ": " + why};
}

}  // namespace

protocol::Answer PixelHandover::handOver(const RasterImage& image) {
  if (!image.isConsistent()) return PictureReadFailure{kUnreadablePictureReason};
  const protocol::PixelsWritten size{image.width, image.height};
  const int region = regions_.ask(size);
  if (region < 0) return handoverFailure("the application had no memory for them");
  const std::size_t bytes = image.rgba.size();
  struct stat info {};
  if (::fstat(region, &info) != 0 || static_cast<std::uint64_t>(info.st_size) != bytes) {
    ::close(region);
    return handoverFailure("the memory given for them is not of their size");
  }
  // Its pages are made in one go rather than one fault at a time.
  void* mapped = ::mmap(nullptr, bytes, PROT_WRITE, MAP_SHARED | MAP_POPULATE, region, 0);
  const int error = errno;
  ::close(region);
  if (mapped == MAP_FAILED) return handoverFailure(std::strerror(error));
  std::memcpy(mapped, image.rgba.data(), bytes);
  ::munmap(mapped, bytes);
  return size;
}

}  // namespace ot
