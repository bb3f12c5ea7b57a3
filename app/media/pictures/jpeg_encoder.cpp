#include "app/media/pictures/jpeg_encoder.h"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

// clang-format off: jpeglib.h needs stdio's FILE declared before it
#include <jpeglib.h>
#include <jerror.h>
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

// Where the encoded bytes go: a destination of our own rather than libjpeg's memory destination,
// which frees and replaces its buffer as it grows and tells the new one only at the end, so that
// after an error half-way its caller holds a pointer already freed. Here the buffer is the
// encode's whatever happens. It grows with realloc, whose failure is an answer rather than an
// exception (none may cross libjpeg's frames); that failure is libjpeg's out-of-memory error,
// taken back like any other.
struct BufferDestination {
  jpeg_destination_mgr library{};  // first: the library hands this address back as its destination
  unsigned char* bytes = nullptr;
  std::size_t used = 0;
  std::size_t capacity = 0;
  bool outOfMemory = false;
  BufferDestination() = default;
  BufferDestination(const BufferDestination&) = delete;
  BufferDestination& operator=(const BufferDestination&) = delete;
  ~BufferDestination() { std::free(bytes); }
};

BufferDestination& destinationOf(j_compress_ptr info) { return *reinterpret_cast<BufferDestination*>(info->dest); }

void offerRoom(BufferDestination& d) {
  d.library.next_output_byte = d.bytes + d.used;
  d.library.free_in_buffer = d.capacity - d.used;
}

void growOrStop(j_compress_ptr info) {
  BufferDestination& d = destinationOf(info);
  const std::size_t capacity = std::max<std::size_t>(d.capacity * 2, std::size_t{1} << 16);
  auto* grown = static_cast<unsigned char*>(std::realloc(d.bytes, capacity));
  if (!grown) {
    d.outOfMemory = true;
    info->err->msg_code = JERR_OUT_OF_MEMORY;
    (*info->err->error_exit)(reinterpret_cast<j_common_ptr>(info));
  }
  d.bytes = grown;
  d.capacity = capacity;
  offerRoom(d);
}

void startDestination(j_compress_ptr info) { growOrStop(info); }

boolean destinationFull(j_compress_ptr info) {
  BufferDestination& d = destinationOf(info);
  d.used = d.capacity;
  growOrStop(info);
  return TRUE;
}

void endDestination(j_compress_ptr info) {
  BufferDestination& d = destinationOf(info);
  d.used = d.capacity - d.library.free_in_buffer;
}

// One encode's state, owned outside the function that calls setjmp: what it changes survives
// the jump back from a fatal error.
struct JpegEncoding {
  jpeg_compress_struct info{};
  ReturningErrorManager errors;
  BufferDestination destination;
};

// False when libjpeg gave up; its message is in d.errors.message.
bool runEncode(JpegEncoding& d, const RasterImage& image, std::vector<std::uint8_t>& row, int quality) {
  if (setjmp(d.errors.fatal)) return false;
  jpeg_create_compress(&d.info);
  d.destination.library.init_destination = startDestination;
  d.destination.library.empty_output_buffer = destinationFull;
  d.destination.library.term_destination = endDestination;
  d.info.dest = &d.destination.library;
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
    ~Destroy() { jpeg_destroy_compress(&d.info); }  // nothing to free when it was never created
  } destroy{*d};
  constexpr std::string_view outOfMemory = "there was not enough memory for its JPEG";
  if (!runEncode(*d, image, row, quality)) {
    if (d->destination.outOfMemory) return std::unexpected(std::string(outOfMemory));
    return std::unexpected("the JPEG encoder gave up on it (" + std::string(d->errors.message) + ")");
  }
  try {
    return std::string(reinterpret_cast<const char*>(d->destination.bytes), d->destination.used);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(outOfMemory));
  }
}

}  // namespace ot
