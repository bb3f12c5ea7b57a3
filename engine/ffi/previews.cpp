/*
 * Builds the two kinds of preview from a splat set: a flat array of coloured points or an RGBA8
 * image. The point path reads tensors back to the host and hands plain float spans to the sampler,
 * which needs no device. The image path shrinks the photo size, renders at that size and converts
 * the float pixels to bytes. Failed shape, type and read-back checks come back as error text,
 * which the caller can use to fall back from image to points.
 */
#include "engine/ffi/previews.h"

#include <algorithm>
#include <cmath>
#include <exception>

#include <fmt/format.h>

#include "engine/render/tensor_glue.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"

namespace vrenna::ffi {
namespace {

// 1 / (2 sqrt(pi)) as the nearest float: the degree-0 SH basis value.
constexpr float kShC0 = 0.2820948f;

// NaN passes through: a broken splat should look broken, not like a valid colour.
float clamp_unit(float v) {
  // Both comparisons are false for NaN, so it reaches the last return unchanged.
  if (v < 0.0f) return 0.0f;
  if (v > 1.0f) return 1.0f;
  return v;
}

// A device tensor's values on the host, or the text of what went wrong. `what` names the
// tensor in the messages ("Preview positions").
std::expected<std::vector<float>, std::string> read_floats(const tensor::Tensor& t, const char* what,
                                                           const char* verb) {
  // The type is checked first because the values are read as float below; a mismatch gets its own
  // message instead of a read-back error.
  if (t.dtype() != tensor::DType::F32)
    return std::unexpected(fmt::format("{} {} not readable: expected f32 values, got {}", what, verb,
                                       tensor::dtype_name(t.dtype())));
  try {
    return t.to_vector<float>();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("{} {} not available: {}", what, verb, e.what()));
  }
}

}  // namespace

std::expected<std::vector<float>, std::string> sample_preview_points(std::size_t splat_count,
                                                                     std::span<const float> positions,
                                                                     std::span<const float> colors,
                                                                     std::span<const float> opacities,
                                                                     std::uint64_t max_points) {
  std::vector<float> points;
  if (splat_count == 0) return points;
  // The colour layout is inferred from the sizes: 10 splats with 480 values give 48 per splat, of
  // which the first three are used.
  const std::size_t per_splat = colors.size() / splat_count;
  if (per_splat <= 2) return std::unexpected(std::string("Preview colors had an unexpected shape."));
  // The division rounds down: 30000 splats with max_points 12000 give stride 2, hence 15000
  // points. Fewer splats than max_points give 0, raised to 1 so that the loop advances.
  std::size_t stride = splat_count / static_cast<std::size_t>(std::max<std::uint64_t>(max_points, 1));
  if (stride == 0) stride = 1;
  // Rounds the point count up: 10 splats at stride 3 visit 0, 3, 6 and 9, and (10 + 2) / 3 is 4,
  // so 28 floats are reserved.
  points.reserve(((splat_count + stride - 1) / stride) * kPreviewPointFloats);
  for (std::size_t i = 0; i < splat_count; i += stride) {
    const std::size_t p = 3 * i;
    const std::size_t q = per_splat * i;
    // A splat whose position or colour is cut off by a short array is left out whole, which keeps
    // the output a multiple of seven floats.
    if (p + 2 >= positions.size() || q + 2 >= colors.size()) continue;
    points.insert(points.end(), {positions[p], positions[p + 1], positions[p + 2]});
    // A coefficient of 0 becomes mid grey 0.5, and a coefficient of 1 becomes about 0.78.
    for (std::size_t c = 0; c < 3; ++c) points.push_back(clamp_unit(colors[q + c] * kShC0 + 0.5f));
    points.push_back(clamp_unit(i < opacities.size() ? opacities[i] : 1.0f));
  }
  return points;
}

std::expected<std::vector<float>, std::string> read_preview_points(const render::Splats& splats,
                                                                   std::uint64_t max_points) {
  const tensor::Tensor& transforms = splats.transforms.value();
  const std::size_t n = transforms.defined() && transforms.rank() > 0 ? transforms.dim(0) : 0;
  if (n == 0) return std::vector<float>{};
  // The slice and the opacity computation below are tensor operations; the guard keeps them from
  // being recorded for gradients.
  tensor::NoGradGuard no_grad;
  auto positions = read_floats(tensor::slice(transforms, 1, 0, 3), "Preview positions", "were");
  if (!positions) return std::unexpected(positions.error());
  auto colors = read_floats(splats.sh_coeffs.value(), "Preview colors", "were");
  if (!colors) return std::unexpected(colors.error());
  auto opacities = read_floats(splats.opacities(), "Preview opacity", "was");
  if (!opacities) return std::unexpected(opacities.error());
  return sample_preview_points(n, *positions, *colors, *opacities, max_points);
}

PreviewSize preview_image_size(std::uint32_t width, std::uint32_t height) {
  std::uint32_t longest = std::max(width, height);
  if (longest == 0) longest = 1;
  // A 4000 x 3000 photo gets scale 0.16 and becomes 640 x 480; a 320 x 240 photo keeps scale 1.
  const float scale = std::min(640.0f / static_cast<float>(longest), 1.0f);
  const auto side = [scale](std::uint32_t v) {
    const float scaled = std::round(static_cast<float>(v) * scale);
    // A very narrow photo can round to nothing: 10000 x 5 scales the short side to 0.32, which
    // rounds to 0 and is raised to 1.
    return std::max<std::uint32_t>(static_cast<std::uint32_t>(scaled), 1);
  };
  return {side(width), side(height)};
}

std::uint8_t preview_byte(float value) {
  // NaN has to be caught before the clamp, which would pass it on to an integer cast with no
  // defined result.
  if (std::isnan(value)) return 0;
  const float v = std::clamp(value, 0.0f, 1.0f);
  return static_cast<std::uint8_t>(std::min(std::round(v * 255.0f), 255.0f));
}

std::vector<std::uint8_t> rgba_from_float_pixels(std::span<const float> values, std::size_t pixels,
                                                 std::size_t channels) {
  std::vector<std::uint8_t> rgba;
  rgba.reserve(pixels * 4);
  const auto at = [&](std::size_t index, float missing) { return index < values.size() ? values[index] : missing; };
  for (std::size_t i = 0; i < pixels; ++i) {
    const std::size_t base = channels * i;
    rgba.push_back(preview_byte(at(base, 0.0f)));
    rgba.push_back(preview_byte(at(base + 1, 0.0f)));
    rgba.push_back(preview_byte(at(base + 2, 0.0f)));
    rgba.push_back(preview_byte(channels > 3 ? at(base + 3, 1.0f) : 1.0f));
  }
  return rgba;
}

std::expected<PreviewImage, std::string> render_preview_image(const render::Splats& splats,
                                                              const render::Camera& camera, std::uint32_t width,
                                                              std::uint32_t height) {
  const PreviewSize size = preview_image_size(width, height);
  tensor::NoGradGuard no_grad;
  // The float RGBA pass (not the packed 8-bit one): the preview wants the renderer's alpha as is.
  const render::RenderOutput out = render::render_splats(splats, camera, {size.width, size.height}, {0.0f, 0.0f, 0.0f},
                                                         render::SplatRenderPass::Backward);
  const tensor::Tensor& image = out.image;
  // The conversion reads three colours from each pixel, so with fewer channels it would take
  // values from the next pixel.
  if (image.rank() != 3 || image.dim(0) == 0 || image.dim(1) == 0 || image.dim(2) < 3)
    return std::unexpected(std::string("Preview image had an unexpected shape."));
  if (image.dtype() != tensor::DType::F32)
    return std::unexpected(
        fmt::format("Preview image was not readable: expected f32 values, got {}", tensor::dtype_name(image.dtype())));
  std::vector<float> values;
  try {
    values = image.to_vector<float>();
  } catch (const std::exception& e) {
    return std::unexpected(fmt::format("Preview image was not available: {}", e.what()));
  }
  // The size comes from the rendered tensor, not from the request, so width x height x 4 always
  // matches the byte buffer.
  const std::size_t rows = image.dim(0);
  const std::size_t columns = image.dim(1);
  PreviewImage preview;
  preview.rgba = rgba_from_float_pixels(values, rows * columns, image.dim(2));
  preview.width = static_cast<std::uint32_t>(columns);
  preview.height = static_cast<std::uint32_t>(rows);
  return preview;
}

}  // namespace vrenna::ffi
