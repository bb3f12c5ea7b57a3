#pragma once
// The reader's end of handing decoded pixels to the application: once a picture or frame is
// decoded, the reader asks for memory of its size (see picture_reader_protocol.h), and the
// application makes it for this request alone, sealed at that size, and hands over its
// descriptor. The reader writes the pixels into it and lets it go. Nothing the reader writes goes
// anywhere else: no file, no folder, nothing that outlives the request or another request can
// see.
#include "app/media/decoding/raster_image.h"
#include "app/media/readers/picture_reader_protocol.h"

namespace ot {

// Where a handover asks for its memory: the reader's line to the application.
class PixelRegions {
 public:
  virtual ~PixelRegions() = default;
  // Asks for memory for pixels of `size`, for the request being answered: its descriptor (the
  // caller's to close), or -1 when the application gave none.
  virtual int ask(const picture_reader::PixelsWritten& size) = 0;
};

class PixelHandover {
 public:
  explicit PixelHandover(PixelRegions& regions) : regions_(regions) {}

  // Hands the picture's pixels over and answers their size; a handover failure when the
  // application gave no memory of their size for them.
  picture_reader::Answer handOver(const RasterImage& image);

 private:
  PixelRegions& regions_;
};

}  // namespace ot
