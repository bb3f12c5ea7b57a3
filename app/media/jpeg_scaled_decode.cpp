/*
 * Decodes a JPEG file into pixels at a reduced size, or gives nothing so that the caller can fall
 * back. Reading, the signature check, the header, the choice of scale and the memory limit come in
 * that order, each able to stop the work before the next, dearer step. The scale rule and the
 * buffer size both rest on scaledSize, so they agree on the rounding.
 */
#include "app/media/jpeg_scaled_decode.h"

#include <turbojpeg.h>

#include <algorithm>
#include <string>

#include "app/common/atomic_file.h"

namespace ot {

namespace {

// The decoder's rounding of a scaled size: up, so no picture decodes to nothing.
int scaledSize(int size, int denominator) {
  // Widened to 64 bits so that adding denominator - 1 cannot overflow int. 1001 at 1/8 gives 1008
  // / 8 = 126.
  return static_cast<int>((static_cast<std::int64_t>(size) + denominator - 1) / denominator);
}

class Decompressor {
 public:
  Decompressor() : handle_(tjInitDecompress()) {}
  ~Decompressor() {
    if (handle_) tjDestroy(handle_);
  }
  // A copy would destroy the same handle a second time.
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;
  tjhandle get() const { return handle_; }

 private:
  tjhandle handle_;
};

bool looksLikeJpeg(const std::string& bytes) {
  // The size test comes first so the indexing stays in range. Where char is signed, 0xFF would
  // read as -1 and never match without the casts.
  return bytes.size() > 3 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8 && static_cast<unsigned char>(bytes[2]) == 0xFF;
}

}  // namespace

int jpegDctScaleDenominator(int width, int height, int requestedLongerSide) {
  const int longer = std::max(width, height);
  // Smallest result first, so the first fit wins. For 4000 x 3000 with 900 asked, 1/8 gives 500,
  // too small, and 1/4 gives 1000, so the answer is 4.
  for (const int denominator : {8, 4, 2})
    if (scaledSize(longer, denominator) >= requestedLongerSide) return denominator;
  return 1;
}

std::optional<ScaledJpegPixels> decodeJpegAtDctScale(const std::filesystem::path& path, int requestedLongerSide,
                                                     std::uint64_t maxFileBytes, std::uint64_t maxDecodedBytes) {
  std::string bytes;
  try {
    bytes = readFile(path, static_cast<std::size_t>(maxFileBytes));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!looksLikeJpeg(bytes)) return std::nullopt;
  Decompressor decompressor;
  if (!decompressor.get()) return std::nullopt;
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto size = static_cast<unsigned long>(bytes.size());
  int width = 0;
  int height = 0;
  int subsampling = 0;
  int colorspace = 0;
  if (tjDecompressHeader3(decompressor.get(), data, size, &width, &height, &subsampling, &colorspace) != 0)
    return std::nullopt;
  if (width <= 0 || height <= 0 || colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) return std::nullopt;

  const int denominator = jpegDctScaleDenominator(width, height, std::max(requestedLongerSide, 1));
  ScaledJpegPixels result{.width = scaledSize(width, denominator),
                          .height = scaledSize(height, denominator),
                          .channels = colorspace == TJCS_GRAY ? 1 : 3};
  // The cast makes the whole product 64-bit, and the limit is checked before the buffer is
  // allocated.
  const std::uint64_t decodedBytes = static_cast<std::uint64_t>(result.width) * result.height * result.channels;
  if (decodedBytes > maxDecodedBytes) return std::nullopt;
  result.pixels.resize(decodedBytes);
  // Asking for the scaled size makes the decoder pick exactly that scale. A warning (data cut
  // short, a stray marker) leaves what could be decoded, the rest grey.
  if (tjDecompress2(decompressor.get(), data, size, result.pixels.data(), result.width, 0, result.height,
                    result.channels == 1 ? TJPF_GRAY : TJPF_RGB, 0) != 0 &&
      tjGetErrorCode(decompressor.get()) == TJERR_FATAL)
    return std::nullopt;
  return result;
}

}  // namespace ot
