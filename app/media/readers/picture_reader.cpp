/*
 * Passes both kinds of read, with the caller's cancellation token, to the shared reader pool and
 * returns its answer unchanged; whatever the pool throws goes through to the caller.
 */
#include "app/media/readers/picture_reader.h"

#include "app/media/readers/picture_reader_pool.h"

namespace ot {

std::expected<PictureHeader, PictureReadFailure> readPictureHeader(const std::filesystem::path& file,
                                                                   const CancellationToken& cancel) {
  return PictureReaderPool::shared().readHeader(file, cancel);
}

std::expected<RasterImage, PictureReadFailure> readPicture(const std::filesystem::path& file,
                                                           std::optional<int> maxPixelSize,
                                                           ImageOrientation orientation,
                                                           const CancellationToken& cancel) {
  // An empty maxPixelSize goes on as it is; no default size is put in here.
  return PictureReaderPool::shared().read(file, maxPixelSize, orientation, cancel);
}

}  // namespace ot
