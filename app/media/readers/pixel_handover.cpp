#include "app/media/readers/pixel_handover.h"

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
  // Written rather than mapped: the memory's pages are made as the bytes are copied in, with no
  // page to zero or fault in first and no mapping whose end every thread of the reader must see.
  std::size_t done = 0;
  while (done < bytes) {
    const auto written = ::pwrite(region, image.rgba.data() + done, bytes - done, static_cast<off_t>(done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      const std::string why = written < 0 ? std::strerror(errno) : "nothing was written";
      ::close(region);
      return handoverFailure(why);
    }
    done += static_cast<std::size_t>(written);
  }
  ::close(region);
  return size;
}

}  // namespace ot
