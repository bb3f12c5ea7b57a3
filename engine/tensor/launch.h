#pragma once
// Internal: building and sizing the tensor module's kernels.

#include <cstdint>
#include <string_view>

#include "engine/gpu/kernel.h"
#include "engine/tensor/tensor.h"

namespace vrenna::tensor::detail {

constexpr std::uint32_t kWorkGroup = 256;

// Mirrors VrLayout of kernels/types.clh.
struct Layout {
  std::uint32_t rank = 0;
  std::uint32_t shape[kMaxRank] = {};
  std::uint32_t a[kMaxRank] = {};
  std::uint32_t b[kMaxRank] = {};
  std::uint32_t c[kMaxRank] = {};
};
static_assert(sizeof(Layout) == 4 * (1 + 4 * kMaxRank));

gpu::Kernel tensor_kernel(const std::shared_ptr<gpu::Device>& device, std::string_view file,
                          std::string_view entry, const gpu::Defines& defines,
                          std::uint32_t work_group = kWorkGroup);

// Work-groups for one invocation per element: ceil(n / kWorkGroup), folded into 2-D past 65,535.
gpu::Groups elementwise_groups(std::size_t n);

// Aborts when n elements cannot be indexed with 32 bits in the kernels.
std::uint32_t kernel_count(std::size_t n);

// Packed row-major strides of a shape.
Shape contiguous_strides(const Shape& shape);
// Strides of `from` read as the broadcast `to` (0 along stretched or missing dimensions).
Shape broadcast_strides(const Shape& from, const Shape& to);

void fill_layout_shape(Layout& layout, const Shape& shape);
void fill_strides(std::uint32_t (&target)[kMaxRank], const Shape& strides);

void check_defined(const Tensor& t, std::string_view op);

}  // namespace vrenna::tensor::detail
