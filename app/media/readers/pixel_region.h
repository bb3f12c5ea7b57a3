#pragma once
// The application's end of a reader's pixel handover (see pixel_handover.h): memory made for one
// request's pixels at the size checked for it, sealed so that neither side can grow or shrink it,
// whose descriptor goes to that request's reader and to no other. What the reader wrote is taken
// from it once the reader says it is there; then its pages are let go, whatever the reader keeps
// of it. Nothing of it is on a file system: it holds no folder's room, and it is gone once both
// ends let it go, the reader's end among them as the reader ends.
#include <expected>
#include <string>

#include "app/media/decoding/raster_image.h"
#include "app/media/readers/picture_reader_protocol.h"

namespace ot {

class PixelRegion {
 public:
  // Memory for pixels of `size` (RGBA), or why there is none.
  static std::expected<PixelRegion, std::string> make(const picture_reader::PixelsWritten& size);

  PixelRegion(PixelRegion&& other) noexcept;
  PixelRegion& operator=(PixelRegion&& other) noexcept;
  ~PixelRegion();
  PixelRegion(const PixelRegion&) = delete;
  PixelRegion& operator=(const PixelRegion&) = delete;

  // What the reader is handed.
  int descriptor() const { return fd_; }
  const picture_reader::PixelsWritten& size() const { return size_; }
  // The pixels written into it, which must be of its size; its pages are let go after.
  std::expected<RasterImage, std::string> take();

 private:
  PixelRegion(int fd, picture_reader::PixelsWritten size) : fd_(fd), size_(size) {}
  int fd_ = -1;
  picture_reader::PixelsWritten size_;
};

}  // namespace ot
