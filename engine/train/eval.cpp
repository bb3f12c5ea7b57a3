/*
 * Renders one view without gradients, rounds it to steps of 1/255 and scores it against the packed
 * photo, then can store it as a PNG. compute_eval_sample makes the rounded image first and takes
 * both scores from it, so they describe the quantised values rather than the raw render.
 * save_eval_sample reads that same tensor back, clamps it to bytes, encodes it with
 * encode_png_rgb8 and moves the finished file into place. Failures while saving come back as
 * messages, whereas a size mismatch in eval_psnr is fatal.
 */
#include "engine/train/eval.h"

#include <fcntl.h>
#include <png.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "engine/core/fatal.h"
#include "engine/dataset/log.h"
#include "engine/loss/image_loss.h"
#include "engine/render/tensor_glue.h"
#include "engine/tensor/autodiff.h"
#include "engine/tensor/ops.h"

namespace vrenna::train {

using tensor::Tensor;
namespace fs = std::filesystem;

namespace {
constexpr std::string_view kTarget = "vrenna_train::eval";
}

// Computes 10 log10(1 / mse) over all channel values; an mse of 0.01 gives 20 dB. The result goes
// back to the prediction's device as a tensor of one element.
Tensor eval_psnr(const Tensor& pred, const Tensor& gt_packed) {
  // On the host, in double: a view's difference is a few hundred thousand values, already read
  // back for the saved image, and the device would first compile a handful of programs (unpack,
  // difference, square, mean, logarithm) that nothing else in a run uses.
  const auto values = pred.to_vector<float>();
  const auto photo = gt_packed.to_vector<std::uint32_t>();
  // Three values per photo pixel are required, since the loop below indexes the photo by i / 3.
  if (values.size() != photo.size() * 3)
    core::fatal(fmt::format("eval_psnr: {} prediction values for a photo of {} pixels", values.size(), photo.size()));
  constexpr float kByte = 1.0f / 255.0f;
  double sum = 0.0;
  for (std::size_t i = 0; i < values.size(); ++i) {
    // A photo word holds its first channel in the lowest byte. For i = 7 this is pixel 2, channel
    // 1, so the word is shifted by 8. The top byte is never read.
    const auto byte = static_cast<float>((photo[i / 3] >> (8 * (i % 3))) & 255u);
    const double d = static_cast<double>(values[i] - byte * kByte);
    sum += d * d;
  }
  // An mse of zero, which an empty image gets here, makes the quotient below infinite and the PSNR
  // +infinity.
  const double mse = values.empty() ? 0.0 : sum / static_cast<double>(values.size());
  const float psnr = static_cast<float>(10.0 * std::log10(1.0 / mse));
  return Tensor::from_data(std::vector<float>{psnr}, {1}, pred.device());
}

// With the L1 weight at 0 only the SSIM term of the loss map counts, and its mean is the score.
Tensor eval_ssim(const Tensor& pred, const Tensor& gt_packed) {
  return tensor::mean(
      loss::image_loss_no_grad(pred, gt_packed, loss::ImageLossConfig{.l1_weight = 0.0f, .ssim_weight = 1.0f}));
}

EvalSample compute_eval_sample(const render::Splats& splats, const render::Camera& camera, const Tensor& gt_packed) {
  tensor::NoGradGuard no_grad;
  // The photo is stored rows first, while the renderer takes width before height.
  const auto h = static_cast<std::uint32_t>(gt_packed.dim(0));
  const auto w = static_cast<std::uint32_t>(gt_packed.dim(1));
  const auto out = render::render_splats(splats, camera, {w, h}, {0.0f, 0.0f, 0.0f}, render::SplatRenderPass::Backward);
  // Quantise like the 8-bit image a viewer would show, but unclamped: values outside [0, 1]
  // keep their distance from the photo.
  auto rgb = tensor::slice(out.image, 2, 0, 3).to_vector<float>();
  // A value of 1.2 becomes 306 / 255 and so stays above 1; clamping happens only when the image is
  // saved.
  for (float& v : rgb) v = std::round(v * 255.0f) / 255.0f;
  EvalSample s;
  s.rendered = Tensor::from_data(rgb, {h, w, 3}, gt_packed.device());
  s.psnr = eval_psnr(s.rendered, gt_packed);
  s.ssim = eval_ssim(s.rendered, gt_packed);
  return s;
}

// The image name keeps its own extension, so "a.jpg" at iteration 100 gives eval_100/a.jpg.png.
fs::path eval_sample_path(const fs::path& folder, std::uint32_t iteration, std::string_view image_name) {
  return folder / fmt::format("eval_{}", iteration) / fmt::format("{}.png", image_name);
}

// Expects tightly packed rows, which is what the row stride of 0 tells libpng. It encodes twice:
// once without a buffer to learn the size, then into a string of that size.
std::expected<std::string, std::string> encode_png_rgb8(const std::uint8_t* rgb, std::uint32_t width,
                                                        std::uint32_t height) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = PNG_FORMAT_RGB;
  png_alloc_size_t size = 0;
  if (!png_image_write_get_memory_size(image, size, 0, rgb, 0, nullptr)) {
    return std::unexpected(fmt::format("PNG encoding failed: {}", image.message));
  }
  std::string bytes(size, '\0');
  if (!png_image_write_to_memory(&image, bytes.data(), &size, 0, rgb, 0, nullptr)) {
    return std::unexpected(fmt::format("PNG encoding failed: {}", image.message));
  }
  // The write updates size to the number of bytes it produced, so the string is cut to match.
  bytes.resize(size);
  return bytes;
}

std::expected<void, std::string> save_eval_sample(const EvalSample& sample, const fs::path& path) {
  dataset::log_info(kTarget, "Saving eval image to disk.");
  const auto h = static_cast<std::uint32_t>(sample.rendered.dim(0));
  const auto w = static_cast<std::uint32_t>(sample.rendered.dim(1));
  const auto values = sample.rendered.to_vector<float>();
  std::vector<std::uint8_t> bytes(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = values[i];
    // The test comes before the cast because 1.2 would give 306, which doesn't fit in a byte.
    bytes[i] = v >= 1.0f ? 255 : static_cast<std::uint8_t>(std::round(std::max(v, 0.0f) * 255.0f));
  }
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  if (ec) return std::unexpected(fmt::format("Failed to create {}: {}", path.parent_path().string(), ec.message()));
  dataset::log_info(kTarget, fmt::format("Saving eval view to {}", path.string()));
  auto png = encode_png_rgb8(bytes.data(), w, h);
  if (!png) return std::unexpected(png.error());

  // Written beside the target and renamed over it, so a reader never sees half a file.
  const fs::path tmp = path.parent_path() / fmt::format(".{}.{}.tmp", path.filename().string(), ::getpid());
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected(fmt::format("Failed to write {}: {}", path.string(), std::strerror(errno)));
  std::size_t done = 0;
  // write may take only part of the data or be interrupted by a signal, so the loop continues from
  // the bytes already written.
  while (done < png->size()) {
    const ssize_t n = ::write(fd, png->data() + done, png->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved first, because close and unlink may overwrite it.
      const int err = errno;
      ::close(fd);
      ::unlink(tmp.c_str());
      return std::unexpected(fmt::format("Failed to write {}: {}", path.string(), std::strerror(err)));
    }
    done += static_cast<std::size_t>(n);
  }
  // The order matters: the data is flushed before the rename, so the final name isn't given to
  // contents that failed to reach the disk.
  if (::fsync(fd) != 0 || ::close(fd) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    ::unlink(tmp.c_str());
    return std::unexpected(fmt::format("Failed to write {}: {}", path.string(), std::strerror(err)));
  }
  return {};
}

}  // namespace vrenna::train
