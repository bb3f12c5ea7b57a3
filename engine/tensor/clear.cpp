/*
 * Zeroes up to eight buffers with one kernel launch, after a first pass has checked and measured
 * them. Work is counted in chunks of 64 words across all buffers, and a list that does not suit
 * the kernel is filled buffer by buffer instead.
 */
#include "engine/tensor/clear.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "engine/core/fatal.h"
#include "engine/gpu/kernel.h"
#include "vrenna_tensor_embedded.h"

namespace vrenna::tensor {

void clear_buffers(std::initializer_list<std::reference_wrapper<const gpu::Buffer>> buffers) {
  // Words per invocation and invocations per work-group of kernels/zero_fill.cl.
  constexpr std::uint64_t kSpan = 64, kGroup = 256, kSlots = 8;
  if (buffers.size() == 0) return;
  std::uint64_t chunks = 0;
  bool fits = buffers.size() <= kSlots;
  for (const gpu::Buffer& b : buffers) {
    if (!b) core::fatal("Clearing an empty buffer");
    const std::uint64_t words = b.size_bytes() / 4;
    // The margin of kSpan leaves room to round a word count up to a full chunk in 32 bits. One
    // launch also needs all buffers on the same device.
    fits = fits && b.size_bytes() % 4 == 0 && words <= std::numeric_limits<std::uint32_t>::max() - kSpan &&
           b.device() == buffers.begin()->get().device();
    // Rounded up per buffer, so no chunk spans two: 100 and 16,384 words give 2 + 256 = 258
    // chunks, which take two work-groups of 256.
    chunks += (words + kSpan - 1) / kSpan;
  }
  if (!fits || chunks / kGroup >= std::numeric_limits<std::uint32_t>::max()) {
    for (const gpu::Buffer& b : buffers) b.fill_zero();
    return;
  }
  // The size check above has to come first, since these arrays hold kSlots entries.
  const gpu::Buffer* slot[kSlots];
  std::uint32_t words[kSlots] = {};
  std::size_t k = 0;
  for (const gpu::Buffer& b : buffers) {
    slot[k] = &b;
    words[k++] = static_cast<std::uint32_t>(b.size_bytes() / 4);
  }
  // An unused slot clears nothing (length 0) of the first buffer.
  for (; k < kSlots; ++k) slot[k] = slot[0];
  const auto& device = slot[0]->device();
  device->kernels()
      .get(gpu::KernelSpec{.sources = &kernel_sources::embedded_file, .file = "kernels/zero_fill.cl",
                           .entry = "zero_fill_kernel", .work_group_size = {static_cast<std::uint32_t>(kGroup), 1, 1}})
      .launch(gpu::fold_workgroup_count(static_cast<std::uint32_t>((chunks + kGroup - 1) / kGroup)), *slot[0], words[0],
              *slot[1], words[1], *slot[2], words[2], *slot[3], words[3], *slot[4], words[4], *slot[5], words[5],
              *slot[6], words[6], *slot[7], words[7]);
}

}  // namespace vrenna::tensor
