// Exif: the bytes as a TIFF block (parsed, its camera facts read, its orientation patched), as a
// JPEG or HEIC whose block is found, and as the block written into a small JPEG.
#include "app/fuzz/fuzz_input.h"
#include "app/media/pictures/exif_block.h"
#include "app/reconstruction/sfm-database/photo_exif.h"

using namespace ot;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::bytesOf(data, size);
  fuzz::refusalsAllowed([&] { parseExif(bytes); });
  fuzz::refusalsAllowed([&] { readExifFacts(bytes); });
  fuzz::refusalsAllowed([&] { exifWithOrientation(std::string(bytes), 6); });
  // The reader program's search, which takes a HEIF's block from libheif.
  fuzz::refusalsAllowed([&] { pictureFileExifBlock(fuzz::writeInput(bytes, "photo.jpg")); });
  fuzz::refusalsAllowed([&] { pictureFileExifBlock(fuzz::writeInput(bytes, "photo.heic")); });
  fuzz::refusalsAllowed([&] {
    static const std::string jpeg("\xFF\xD8\xFF\xDB\x00\x03\x00\xFF\xD9", 9);
    jpegWithExif(jpeg, bytes);
    jpegWithExif(bytes, "II*\0\x08\0\0\0\0\0");
  });
  return 0;
}
