/*
 * Turns a splat cloud into WebP bytes on the CPU: a temporary GaussianSplatRenderer supplies the
 * default camera, SplatReferenceRenderer draws the pixels, and the encoder packs them without
 * loss. writeSplatPreviewImage chains these steps after reading the PLY, and encoding finishes
 * before the atomic write is called, so an encoding failure leaves the target file untouched. No
 * state outlives a call.
 */
#include "app/viewer/splat_image_export.h"

#include <webp/encode.h>

#include <memory>
#include <stdexcept>

#include "app/common/atomic_file.h"
#include "app/viewer/ply_reader.h"
#include "app/viewer/splat_renderer.h"

namespace ot {

RgbaImage renderSplatPreviewImage(const GaussianSplatCloud& cloud, int width, int height) {
  // The renderer only borrows the cloud for its camera; the image renders the caller's copy.
  GaussianSplatRenderer camera([] { return 0.0; });
  camera.setCloud(std::shared_ptr<const GaussianSplatCloud>(&cloud, [](const GaussianSplatCloud*) {}), std::nullopt);
  const Uniforms uniforms = camera.makeUniforms(width, height);
  return SplatReferenceRenderer::render(cloud, uniforms, camera.cameraBasis().forward, width, height);
}

std::string encodeLosslessWebP(const RgbaImage& image) {
  if (image.width <= 0 || image.height <= 0 ||
      image.pixels.size() != std::size_t(image.width) * std::size_t(image.height) * 4)
    throw std::runtime_error("The rendered splat image has no pixels to encode.");
  // The render is premultiplied over opaque black, so its colour is final and alpha is dropped.
  std::vector<std::uint8_t> rgb(std::size_t(image.width) * std::size_t(image.height) * 3);
  // Four bytes in, three out: pixel 2 moves from bytes 8 to 10 into bytes 6 to 8.
  for (std::size_t i = 0, n = rgb.size() / 3; i < n; ++i)
    for (std::size_t c = 0; c < 3; ++c) rgb[i * 3 + c] = image.pixels[i * 4 + c];
  std::uint8_t* output = nullptr;
  const std::size_t size = WebPEncodeLosslessRGB(rgb.data(), image.width, image.height, image.width * 3, &output);
  // Takes ownership before the check, so the encoder's buffer is released on the throw as well as
  // after the copy.
  std::unique_ptr<std::uint8_t, void (*)(void*)> owned(output, WebPFree);
  if (size == 0 || !output) throw std::runtime_error("The splat image could not be encoded as WebP.");
  return std::string(reinterpret_cast<const char*>(output), size);
}

void writeSplatPreviewImage(const std::filesystem::path& plyFile, const std::filesystem::path& webpFile) {
  const GaussianSplatCloud cloud = readSplatPLY(plyFile);
  writeFileAtomically(webpFile, encodeLosslessWebP(renderSplatPreviewImage(cloud)));
}

}  // namespace ot
