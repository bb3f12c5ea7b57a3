#include "app/media/pictures/jpeg_scaled_decode.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <memory>
#include <vector>

// clang-format off: jpeglib.h needs stdio's FILE declared before it
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

namespace ot {

namespace {

// The decoder's rounding of a scaled size: up, so no picture decodes to nothing.
int scaledSize(int size, int denominator) {
  return static_cast<int>((static_cast<std::int64_t>(size) + denominator - 1) / denominator);
}

// libjpeg's error manager, keeping what the library says instead of printing it. A fatal error
// jumps back to the decode; warnings are sorted by what they mean for the pixels.
struct ReportingErrorManager {
  jpeg_error_mgr library;  // first: the library hands this address back as its error manager
  std::jmp_buf fatal;
  // The file ended where the decoder wanted more (libjpeg then pretends an end marker).
  bool endedEarly = false;
  // Compressed data broke off or could not be decoded: the blocks from there to the next restart
  // point (or to the end of the scan) are left empty.
  bool dataLost = false;
};

ReportingErrorManager& managerOf(j_common_ptr info) { return *reinterpret_cast<ReportingErrorManager*>(info->err); }

void stopDecoding(j_common_ptr info) { std::longjmp(managerOf(info).fatal, 1); }

void noteMessage(j_common_ptr info, int level) {
  if (level >= 0) return;  // trace output
  ReportingErrorManager& errors = managerOf(info);
  ++errors.library.num_warnings;
  switch (errors.library.msg_code) {
    case JWRN_JPEG_EOF: errors.endedEarly = true; break;
    case JWRN_HIT_MARKER:      // data of a scan ends before its last block
    case JWRN_MUST_RESYNC:     // a restart marker missing: an interval is skipped
    case JWRN_HUFF_BAD_CODE:   // data that is no code at all
    case JWRN_ARITH_BAD_CODE: errors.dataLost = true; break;
    default: break;  // stray bytes between segments, odd headers: every pixel still decodes
  }
}

void printNothing(j_common_ptr) {}

// Hands libjpeg our error manager for a decompression, and frees what the decompression took when
// it goes (nothing when it was never created).
class ReportingDecompression {
 public:
  ReportingDecompression(jpeg_decompress_struct& info, ReportingErrorManager& errors) : info_(info) {
    info.err = jpeg_std_error(&errors.library);
    errors.library.error_exit = stopDecoding;
    errors.library.emit_message = noteMessage;
    errors.library.output_message = printNothing;
  }
  ~ReportingDecompression() { jpeg_destroy_decompress(&info_); }
  ReportingDecompression(const ReportingDecompression&) = delete;
  ReportingDecompression& operator=(const ReportingDecompression&) = delete;

 private:
  jpeg_decompress_struct& info_;
};

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Whether every component appeared in a scan and, in a progressive file, every coefficient was
// sent to its last bit: a file cut between two scans decodes without a broken scan, only with
// some of them missing. Read before the decode finishes, which frees these tables.
bool everyScanArrived(const jpeg_decompress_struct& info) {
  for (int c = 0; c < info.num_components; ++c) {
    if (info.comp_info[c].quant_table == nullptr) return false;  // latched by the component's first scan
    if (!info.progressive_mode || info.coef_bits == nullptr) continue;
    for (int k = 0; k < DCTSIZE2; ++k)
      if (info.coef_bits[c][k] != 0) return false;  // -1: never sent; above 0: bits still to come
  }
  return true;
}

// A row of CMYK samples as CMYK JPEGs store them (inverted, as Adobe's programs write them, so 255
// is no ink) turned into RGB, as OpenImageIO's JPEG reader turns them: each colour is its ink's
// value times black's, over 255, rounded.
void inksToRgb(const std::uint8_t* inks, std::uint8_t* rgb, std::size_t pixels) {
  for (std::size_t i = 0; i < pixels; ++i, inks += 4, rgb += 3) {
    const float black = inks[3] / 255.0f;
    for (int c = 0; c < 3; ++c) rgb[c] = static_cast<std::uint8_t>(std::lround(inks[c] / 255.0f * black * 255.0f));
  }
}

// One decode's state, owned outside the function that calls setjmp: what it changes survives
// the jump back from a fatal error.
struct JpegDecoding {
  jpeg_decompress_struct info{};
  ReportingErrorManager errors;
  int requestedLongerSide = 1;
  std::uint64_t maxDecodedBytes = 0;
  ScaledJpegPixels result;
  std::vector<std::uint8_t> inks;  // a CMYK row, before it turns into RGB
  bool complete = false;   // every scan arrived
  bool declined = false;   // left to the general decoder before any pixel was decoded
};

// False when libjpeg gave up on the file.
bool runDecode(JpegDecoding& d, std::FILE* file) {
  if (setjmp(d.errors.fatal)) return false;
  jpeg_create_decompress(&d.info);
  jpeg_stdio_src(&d.info, file);
  jpeg_read_header(&d.info, TRUE);
  const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
  const bool grey = d.info.jpeg_color_space == JCS_GRAYSCALE;
  d.info.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB;
  d.info.scale_num = 1;
  d.info.scale_denom = static_cast<unsigned>(jpegDctScaleDenominator(
      static_cast<int>(d.info.image_width), static_cast<int>(d.info.image_height), d.requestedLongerSide));
  jpeg_calc_output_dimensions(&d.info);
  d.result.width = static_cast<int>(d.info.output_width);
  d.result.height = static_cast<int>(d.info.output_height);
  d.result.channels = grey ? 1 : 3;
  const std::uint64_t bytes = std::uint64_t{d.info.output_width} * d.info.output_height * d.result.channels;
  if (d.result.width <= 0 || d.result.height <= 0 || bytes > d.maxDecodedBytes) {
    d.declined = true;
    return true;
  }
  d.result.pixels.resize(bytes);
  jpeg_start_decompress(&d.info);
  const std::size_t rowBytes = std::size_t{d.info.output_width} * static_cast<std::size_t>(d.result.channels);
  // Nothing made here may need its destructor: an error in the scans jumps straight back.
  d.inks.resize(cmyk ? std::size_t{d.info.output_width} * 4 : 0);
  while (d.info.output_scanline < d.info.output_height) {
    std::uint8_t* out = d.result.pixels.data() + rowBytes * d.info.output_scanline;
    JSAMPROW row = cmyk ? d.inks.data() : out;
    jpeg_read_scanlines(&d.info, &row, 1);
    if (cmyk) inksToRgb(d.inks.data(), out, d.info.output_width);
  }
  d.complete = everyScanArrived(d.info);
  // Reads on to the end marker; a file that ends right after its last scan warns here and is whole.
  jpeg_finish_decompress(&d.info);
  return true;
}

// libjpeg's header read alone, owned outside the function that calls setjmp as a decode is.
struct JpegHeaderReading {
  jpeg_decompress_struct info{};
  ReportingErrorManager errors;
  JpegFrameHeader header;
};

bool runHeaderRead(JpegHeaderReading& r, std::FILE* file) {
  if (setjmp(r.errors.fatal)) return false;
  jpeg_create_decompress(&r.info);
  jpeg_stdio_src(&r.info, file);
  if (jpeg_read_header(&r.info, TRUE) != JPEG_HEADER_OK) return false;
  r.header = {static_cast<int>(r.info.image_width), static_cast<int>(r.info.image_height), r.info.num_components};
  return r.header.width > 0 && r.header.height > 0;
}

}  // namespace

std::optional<JpegFrameHeader> readJpegFrameHeader(const std::filesystem::path& path) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::nullopt;
  auto r = std::make_unique<JpegHeaderReading>();
  const ReportingDecompression reporting(r->info, r->errors);
  if (!runHeaderRead(*r, file.get())) return std::nullopt;
  return r->header;
}

int jpegDctScaleDenominator(int width, int height, int requestedLongerSide) {
  const int longer = std::max(width, height);
  for (const int denominator : {8, 4, 2})
    if (scaledSize(longer, denominator) >= requestedLongerSide) return denominator;
  return 1;
}

std::expected<ScaledJpegPixels, JpegDecodeFailure> decodeJpegAtDctScale(const std::filesystem::path& path,
                                                                        int requestedLongerSide,
                                                                        std::uint64_t maxDecodedBytes) {
  const std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
  if (!file) return std::unexpected(JpegDecodeFailure::notDecoded);
  auto d = std::make_unique<JpegDecoding>();
  d->requestedLongerSide = std::max(requestedLongerSide, 1);
  d->maxDecodedBytes = maxDecodedBytes;
  const ReportingDecompression reporting(d->info, d->errors);
  if (!runDecode(*d, file.get()) || d->declined) return std::unexpected(JpegDecodeFailure::notDecoded);
  const bool missing = d->errors.dataLost || (d->errors.endedEarly && !d->complete);
  if (missing) return std::unexpected(d->errors.endedEarly ? JpegDecodeFailure::cutShort : JpegDecodeFailure::damaged);
  return std::move(d->result);
}

}  // namespace ot
