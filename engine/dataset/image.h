#pragma once
// Loading a view's photograph: decode (JPEG at a reduced size when the DCT allows), merge the
// mask into alpha, shrink to the view's resolution limit, premultiply and pack.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "engine/dataset/records.h"
#include "engine/include/orvale_vrenna_pictures.h"

namespace vrenna::dataset {

// 8-bit samples, 1 (grey), 2 (grey, alpha), 3 (RGB) or 4 (RGBA) channels, rows top to bottom.
// Deeper images (16-bit PNG, float EXR) are reduced to 8 bits when decoded.
struct Image {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 3;
  std::vector<std::uint8_t> pixels;

  bool has_alpha() const { return channels == 2 || channels == 4; }
  std::size_t size_bytes() const { return pixels.size(); }
};

struct ImageError {
  std::string message;
  bool operator==(const ImageError&) const = default;
};

template <class T>
using ImageResult = std::expected<T, ImageError>;

// Largest decoded image, in bytes of 8-bit samples; bigger images fail instead of exhausting memory.
inline constexpr std::uint64_t kMaxImageBytes = orvale_vrenna::kMaxDecodedPictureBytes;

ImageResult<Image> decode_image(std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
                                std::uint32_t max_resolution);
// Decoder chosen from the first bytes only.
ImageResult<Image> decode_image_any(std::span<const std::uint8_t> bytes);
// The image size from the header alone, or none while the bytes do not hold enough of it.
std::optional<std::array<std::uint32_t, 2>> image_dimensions(std::span<const std::uint8_t> bytes);

ImageResult<Image> load_view_image(const ViewImage& view);
Image premultiply_alpha(Image image, bool premultiply);

struct PackedImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint32_t> data;  // one word per pixel: r, g, b, a bytes in memory order
  bool has_alpha = false;
  std::size_t size_bytes() const { return data.size() * 4; }
};
PackedImage sample_to_packed(const Image& image);

enum class ResizeFilter { Triangle, Lanczos3 };
// Separable resampling to exactly width x height.
Image resize_image(const Image& image, std::uint32_t width, std::uint32_t height, ResizeFilter filter);
Image convert_channels(const Image& image, int channels);

}  // namespace vrenna::dataset
