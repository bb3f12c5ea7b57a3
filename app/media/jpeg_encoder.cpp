#include "app/media/jpeg_encoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

// clang-format off: jpeglib.h needs stdio's FILE declared before it
#include <jpeglib.h>
// clang-format on

namespace ot {

namespace {

// libjpeg's error manager, made to jump back to the encode instead of ending the process; the
// message of the fatal error is kept for the caller.
struct ReturningErrorManager {
  jpeg_error_mgr library;  // first: the library hands this address back as its error manager
  std::jmp_buf fatal;
  char message[JMSG_LENGTH_MAX] = {};
};

void stopEncoding(j_common_ptr info) {
  auto& errors = *reinterpret_cast<ReturningErrorManager*>(info->err);
  errors.library.format_message(info, errors.message);
  std::longjmp(errors.fatal, 1);
}

void printNothing(j_common_ptr) {}

// One encode's state, owned outside the function that calls setjmp: what it changes survives
// the jump back from a fatal error.
struct JpegEncoding {
  jpeg_compress_struct info{};
  ReturningErrorManager errors;
  unsigned char* output = nullptr;  // libjpeg's memory destination, grown by the library
  unsigned long outputSize = 0;
};

// False when libjpeg gave up; its message is in d.errors.message.
bool runEncode(JpegEncoding& d, const RasterImage& image, std::vector<std::uint8_t>& row, int quality) {
  if (setjmp(d.errors.fatal)) return false;
  jpeg_create_compress(&d.info);
  jpeg_mem_dest(&d.info, &d.output, &d.outputSize);
  d.info.image_width = static_cast<JDIMENSION>(image.width);
  d.info.image_height = static_cast<JDIMENSION>(image.height);
  d.info.input_components = 3;
  d.info.in_color_space = JCS_RGB;
  jpeg_set_defaults(&d.info);
  jpeg_set_quality(&d.info, std::clamp(quality, 1, 100), TRUE);
  jpeg_start_compress(&d.info, TRUE);
  const auto width = static_cast<std::size_t>(image.width);
  while (d.info.next_scanline < d.info.image_height) {
    const std::uint8_t* rgba = image.rgba.data() + width * 4 * d.info.next_scanline;
    for (std::size_t x = 0; x < width; ++x) std::copy_n(rgba + x * 4, 3, row.data() + x * 3);
    JSAMPROW rows = row.data();
    jpeg_write_scanlines(&d.info, &rows, 1);
  }
  jpeg_finish_compress(&d.info);
  return true;
}

}  // namespace

std::optional<std::string> jpegSizeProblem(int width, int height) {
  if (width <= 0 || height <= 0) return "it has no pixels";
  if (width <= kMaxJpegSide && height <= kMaxJpegSide) return std::nullopt;
  return "at " + std::to_string(width) + " x " + std::to_string(height) + " pixels it is larger than a JPEG can hold (" +
         std::to_string(kMaxJpegSide) + " pixels a side)";
}

std::expected<std::string, std::string> encodeJpeg(const RasterImage& image, int quality) {
  if (auto problem = jpegSizeProblem(image.width, image.height)) return std::unexpected(std::move(*problem));
  if (!image.isConsistent()) return std::unexpected(std::string("its pixels do not fill it"));
  std::vector<std::uint8_t> row(static_cast<std::size_t>(image.width) * 3);
  auto d = std::make_unique<JpegEncoding>();
  d->info.err = jpeg_std_error(&d->errors.library);
  d->errors.library.error_exit = stopEncoding;
  d->errors.library.output_message = printNothing;
  struct Destroy {
    JpegEncoding& d;
    ~Destroy() {
      jpeg_destroy_compress(&d.info);  // nothing to free when it was never created
      std::free(d.output);             // the memory destination's buffer is the caller's to free
    }
  } destroy{*d};
  if (!runEncode(*d, image, row, quality))
    return std::unexpected("the JPEG encoder gave up on it (" + std::string(d->errors.message) + ")");
  return std::string(reinterpret_cast<const char*>(d->output), d->outputSize);
}

}  // namespace ot
