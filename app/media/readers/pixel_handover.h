#pragma once
// The reader's end of handing decoded pixels to the application: they are written to the file a
// request names (see picture_reader_protocol.h), in a folder only this user can enter. While a
// video is open the file stays open between its frames and keeps its size, so a frame costs one
// copy into pages the file system already holds, not new pages for every frame; the application
// removes the file when the video is closed. A reader that ends because the application is gone
// removes the files it wrote itself (removeWrittenFilesAndExit): nobody else would before the
// application's next start, and meanwhile they hold the memory file system's room. Pixel files
// are opened and removed only through the descriptors of the folders the reader was given
// (useFolders), the one way its confinement lets it write.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/media/readers/picture_reader_protocol.h"
#include "app/media/decoding/raster_image.h"

namespace ot {

class PixelHandover {
 public:
  // Opens the folders pixels may be handed over in, before the process confines itself, and
  // answers their descriptors (numbered one after the other), or why one cannot be opened. A
  // pixel file in any other folder is not written.
  static std::expected<std::vector<int>, std::string> useFolders(const std::vector<std::filesystem::path>& folders);

  PixelHandover() = default;
  ~PixelHandover();
  PixelHandover(const PixelHandover&) = delete;
  PixelHandover& operator=(const PixelHandover&) = delete;

  // Writes the picture's pixels to `file` (replacing what it held) and answers their size. When
  // they do not fit (the memory file system small or full) the answer is a handover failure, and
  // what did fit is let go at once.
  picture_reader::Answer handOver(const RasterImage& image, const std::filesystem::path& file);
  // Lets the file go; the next handover opens it anew.
  void close();
  // Removes every file a handover of this process made, and ends the process at once with
  // `status`. No handover of another thread makes one after it began.
  [[noreturn]] static void removeWrittenFilesAndExit(int status);

 private:
  bool write(const RasterImage& image, const std::filesystem::path& file);

  int fd_ = -1;
  std::filesystem::path path_;
  std::size_t size_ = 0;
};

}  // namespace ot
