// Media images: the bytes as a photo named by its format's magic number (as a real file would
// be), its size read from the header and decoded small and whole, and read as a picture reader
// reads it (a JPEG's header and pixels by the reader's own road).
#include "app/fuzz/fuzz_input.h"
#include "app/media/pictures/image_io.h"
#include "app/media/pictures/picture_decoders.h"

using namespace ot;

namespace {

const char* extensionOf(std::string_view bytes) {
  if (bytes.starts_with("\xFF\xD8")) return ".jpg";
  if (bytes.starts_with("\x89PNG")) return ".png";
  if (bytes.starts_with("II*") || bytes.starts_with("MM")) return ".tif";
  if (bytes.starts_with("RIFF")) return ".webp";
  if (bytes.size() > 8 && bytes.substr(4, 4) == "ftyp") return ".heic";
  if (bytes.starts_with("v/1\x01")) return ".exr";
  return ".jpg";
}

}  // namespace

// LeakSanitizer's own hook: OpenImageIO's PNG reader builds its error message in libpng's error
// callback, which then jumps back past the string's destructor; a few dozen bytes of every
// damaged PNG stay behind in the library, not in us.
// The allocation's stack is recorded in full (the fast unwinder stops in libstdc++, short of
// libpng), so the suppression can see where it came from.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpng16.so\n"; }
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::bytesOf(data, size);
  const auto file = fuzz::writeInput(bytes, std::string("photo") + extensionOf(bytes));
  fuzz::refusalsAllowed([&] { readImagePixelSize(file); });
  fuzz::refusalsAllowed([&] { loadImage(file, 64); });
  fuzz::refusalsAllowed([&] { loadImage(file, std::nullopt, ImageOrientation::asStored); });
  const auto decoders = standardPictureDecoders();
  fuzz::refusalsAllowed([&] { (void)decoders.header(file); });
  fuzz::refusalsAllowed([&] { (void)decoders.pixels(file, 64, ImageOrientation::upright); });
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return 0;
}
