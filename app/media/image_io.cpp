#include "app/media/image_io.h"

#include <algorithm>
#include <cmath>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>
#include <OpenImageIO/imageio.h>
#include <fmt/format.h>

#include "app/media/media_error.h"

namespace ot {

namespace OIIO = OIIO_NAMESPACE;

std::optional<PixelSize> readImagePixelSize(const std::filesystem::path& path) {
  auto input = OIIO::ImageInput::open(path.string());
  if (!input) {
    (void)OIIO::geterror();  // drop the message so it does not pile up in the thread's buffer
    return std::nullopt;
  }
  const auto& spec = input->spec();
  if (spec.width <= 0 || spec.height <= 0) return std::nullopt;
  return PixelSize{spec.width, spec.height};
}

std::optional<RasterImage> loadImage(const std::filesystem::path& path, std::optional<int> maxPixelSize) {
  OIIO::ImageBuf source(path.string());
  if (!source.read(0, 0, true, OIIO::TypeDesc::UINT8)) {
    (void)source.geterror();
    return std::nullopt;
  }
  OIIO::ImageBuf upright = OIIO::ImageBufAlgo::reorient(source);
  if (upright.has_error()) {
    (void)upright.geterror();
    upright = source;
  }
  const auto& spec = upright.spec();
  if (spec.width <= 0 || spec.height <= 0) return std::nullopt;
  OIIO::ImageBuf sized = upright;
  if (maxPixelSize && std::max(spec.width, spec.height) > *maxPixelSize) {
    const double scale = static_cast<double>(std::max(*maxPixelSize, 1)) / std::max(spec.width, spec.height);
    const int width = std::max(1, static_cast<int>(std::lround(spec.width * scale)));
    const int height = std::max(1, static_cast<int>(std::lround(spec.height * scale)));
    sized = OIIO::ImageBufAlgo::resize(upright, "", 0, OIIO::ROI(0, width, 0, height, 0, 1, 0, spec.nchannels));
    if (sized.has_error()) {
      (void)sized.geterror();
      return std::nullopt;
    }
  }
  const auto& out = sized.spec();
  RasterImage image{.width = out.width, .height = out.height};
  image.rgba.assign(image.byteCount(), 255);
  const int channels = out.nchannels;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(out.width) * out.height * channels);
  if (!sized.get_pixels(OIIO::ROI(0, out.width, 0, out.height, 0, 1, 0, channels),
                        OIIO::TypeDesc::UINT8, pixels.data())) {
    (void)sized.geterror();
    return std::nullopt;
  }
  const std::size_t count = static_cast<std::size_t>(out.width) * out.height;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint8_t* p = pixels.data() + i * channels;
    std::uint8_t* q = image.rgba.data() + i * 4;
    if (channels >= 3) {
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
      if (channels >= 4) q[3] = p[3];
    } else {
      q[0] = q[1] = q[2] = p[0];
      if (channels == 2) q[3] = p[1];
    }
  }
  return image;
}

void writeJpeg(const RasterImage& image, const std::filesystem::path& path, int quality) {
  auto fail = [&](const std::string& why) {
    throw MediaError(fmt::format("The JPEG file \"{}\" could not be written: {}", path.string(), why));
  };
  if (!image.isConsistent()) fail("the picture is empty");
  auto output = OIIO::ImageOutput::create("jpeg");
  if (!output) fail(OIIO::geterror());
  OIIO::ImageSpec spec(image.width, image.height, 3, OIIO::TypeDesc::UINT8);
  spec.attribute("Compression", fmt::format("jpeg:{}", std::clamp(quality, 1, 100)));
  if (!output->open(path.string(), spec)) fail(output->geterror());
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(image.width) * image.height * 3);
  for (std::size_t i = 0, n = static_cast<std::size_t>(image.width) * image.height; i < n; ++i) {
    std::copy_n(image.rgba.data() + i * 4, 3, rgb.data() + i * 3);
  }
  if (!output->write_image(OIIO::TypeDesc::UINT8, rgb.data())) {
    const auto why = output->geterror();
    output->close();
    fail(why);
  }
  if (!output->close()) fail(output->geterror());
}

}  // namespace ot
