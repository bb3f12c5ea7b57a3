/*
 * Creates tensors, reads them back to the host and supplies the shape and stride arithmetic for
 * kernel launches. A Tensor is a handle to a shared Impl that holds the buffer, shape, element
 * type, cached element count and an optional tape node; TensorAccess::make builds the Impl and
 * checks rank and buffer size. The factories reach it through empty or from_buffer, then fill or
 * upload where needed. reshape and clone build an untracked result first and hand it to record_op
 * with a function that maps the output's gradient back to the input.
 */
#include "engine/tensor/tensor.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "engine/tensor/autodiff.h"
#include "engine/tensor/launch.h"
#include "vrenna_tensor_embedded.h"

namespace vrenna::tensor {

// The product starts at 1, so an empty shape counts as one element, while an extent of 0 makes the
// count 0.
std::size_t shape_numel(const Shape& shape) {
  std::size_t n = 1;
  for (std::size_t d : shape) n *= d;
  return n;
}

std::string shape_text(const Shape& shape) { return fmt::format("[{}]", fmt::join(shape, ", ")); }

namespace detail {

gpu::Kernel tensor_kernel(const std::shared_ptr<gpu::Device>& device, std::string_view file,
                          std::string_view entry, const gpu::Defines& defines,
                          std::uint32_t work_group) {
  gpu::KernelSpec spec{.sources = &kernel_sources::embedded_file,
                       .file = file,
                       .entry = entry,
                       .work_group_size = {work_group},
                       .defines = defines};
  return device->kernels().get(spec);
}

// Rounds up so that a partly filled last group still runs: one element more than kWorkGroup gives
// 2 groups, and n = 0 gives 0.
gpu::Groups elementwise_groups(std::size_t n) {
  return gpu::fold_workgroup_count(static_cast<std::uint32_t>((n + kWorkGroup - 1) / kWorkGroup));
}

// Larger counts stop here instead of losing their high bits in the narrowing cast; exactly 2^31 is
// still accepted.
std::uint32_t kernel_count(std::size_t n) {
  if (n > std::size_t{1} << 31)
    core::fatal(fmt::format("A tensor of {} elements is too large for the kernels (at most 2^31)", n));
  return static_cast<std::uint32_t>(n);
}

// Row-major strides in elements, not bytes, built from the last dimension backwards: [4, 3, 2]
// gives [6, 2, 1]. The loop tests i before decrementing it, so ranks 0 and 1 skip the body.
Shape contiguous_strides(const Shape& shape) {
  Shape strides(shape.size(), 1);
  for (std::size_t i = shape.size(); i-- > 1;) strides[i - 1] = strides[i] * shape[i];
  return strides;
}

// Strides for reading `from` while stepping through the indices of `to`. A stride of 0 revisits
// the same element, which is how a missing leading dimension or an extent of 1 is stretched: [3,
// 1] read as [2, 3, 4] gives [0, 1, 0]. The shapes must already be compatible, and `from` may not
// have more dimensions than `to`, since lead is an unsigned difference.
Shape broadcast_strides(const Shape& from, const Shape& to) {
  Shape own = contiguous_strides(from);
  Shape strides(to.size(), 0);
  std::size_t lead = to.size() - from.size();
  for (std::size_t i = 0; i < from.size(); ++i)
    strides[lead + i] = from[i] == 1 ? 0 : own[i];
  return strides;
}

// Writes only the first rank entries; the rest of layout.shape keeps what it held.
void fill_layout_shape(Layout& layout, const Shape& shape) {
  if (shape.size() > kMaxRank)
    core::fatal(fmt::format("Tensors of rank {} are not supported (at most {})", shape.size(), kMaxRank));
  layout.rank = static_cast<std::uint32_t>(shape.size());
  for (std::size_t i = 0; i < shape.size(); ++i) layout.shape[i] = static_cast<std::uint32_t>(shape[i]);
}

void fill_strides(std::uint32_t (&target)[kMaxRank], const Shape& strides) {
  for (std::size_t i = 0; i < strides.size() && i < kMaxRank; ++i)
    target[i] = static_cast<std::uint32_t>(strides[i]);
}

void check_defined(const Tensor& t, std::string_view op) {
  if (!t.defined()) core::fatal(fmt::format("{}: the tensor is undefined", op));
}

}  // namespace detail

// ---- Tensor ----------------------------------------------------------------------------------

Tensor TensorAccess::make(gpu::Buffer buffer, Shape shape, DType dtype,
                          std::shared_ptr<detail::Node> node, std::uint32_t output_index) {
  if (shape.size() > kMaxRank)
    core::fatal(fmt::format("Tensors of rank {} are not supported (at most {})", shape.size(), kMaxRank));
  auto impl = std::make_shared<Tensor::Impl>();
  impl->numel = shape_numel(shape);
  // A buffer larger than the tensor is accepted, so the element count must come from numel and not
  // from the buffer's size.
  if (buffer.size_bytes() < impl->numel * dtype_size(dtype))
    core::fatal(fmt::format("A buffer of {} bytes cannot hold a {} tensor of shape {}",
                            buffer.size_bytes(), dtype_name(dtype), shape_text(shape)));
  impl->buffer = std::move(buffer);
  impl->shape = std::move(shape);
  impl->dtype = dtype;
  impl->node = std::move(node);
  impl->output_index = output_index;
  Tensor t;
  t.impl_ = std::move(impl);
  return t;
}

// Builds a second Impl with the new node instead of changing t's own, which other handles may
// share and which would then become tracked too.
Tensor TensorAccess::with_node(const Tensor& t, std::shared_ptr<detail::Node> node,
                               std::uint32_t output_index) {
  return make(t.buffer(), t.shape(), t.dtype(), std::move(node), output_index);
}

Tensor Tensor::empty(Shape shape, DType dtype, const std::shared_ptr<gpu::Device>& device) {
  // Counted beforehand because shape is moved from in the call below, and the order in which
  // arguments are evaluated is unspecified.
  std::size_t n = shape_numel(shape);
  // A tensor without elements still gets room for one, so a buffer of zero bytes is never
  // requested.
  return TensorAccess::make(gpu::Buffer::create(device, std::max<std::size_t>(n, 1) * dtype_size(dtype)),
                            std::move(shape), dtype);
}

Tensor Tensor::zeros(Shape shape, DType dtype, const std::shared_ptr<gpu::Device>& device) {
  Tensor t = empty(std::move(shape), dtype, device);
  t.buffer().fill_zero();
  return t;
}

Tensor Tensor::ones(Shape shape, DType dtype, const std::shared_ptr<gpu::Device>& device) {
  return full(std::move(shape), 1.0, dtype, device);
}

namespace {
template <class T>
T saturate(double v) {
  if (std::isnan(v)) return T{0};
  double t = std::trunc(v);
  if (t <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  if (t >= static_cast<double>(std::numeric_limits<T>::max())) return std::numeric_limits<T>::max();
  return static_cast<T>(t);
}
}  // namespace

Tensor Tensor::full(Shape shape, double value, DType dtype, const std::shared_ptr<gpu::Device>& device) {
  Tensor t = empty(std::move(shape), dtype, device);
  const gpu::Buffer& buffer = t.buffer();
  std::size_t n = t.numel();
  // Each case passes a C++ type of the element's own size. A Bool element is one byte holding 0 or
  // 1, and a NaN value becomes 1 because NaN != 0.0 is true.
  switch (dtype) {
    case DType::F32: buffer.fill(static_cast<float>(value), 0, n); break;
    case DType::I32: buffer.fill(saturate<std::int32_t>(value), 0, n); break;
    case DType::U32: buffer.fill(saturate<std::uint32_t>(value), 0, n); break;
    case DType::U8: buffer.fill(saturate<std::uint8_t>(value), 0, n); break;
    case DType::Bool: buffer.fill(static_cast<std::uint8_t>(value != 0.0), 0, n); break;
  }
  return t;
}

// The sequence is built in host memory and then handed to from_data; U8 and Bool end in the fatal
// default.
Tensor Tensor::arange(std::size_t n, DType dtype, const std::shared_ptr<gpu::Device>& device) {
  switch (dtype) {
    case DType::F32: {
      std::vector<float> v(n);
      std::iota(v.begin(), v.end(), 0.0f);
      return from_data(v, {n}, device);
    }
    case DType::I32: {
      std::vector<std::int32_t> v(n);
      std::iota(v.begin(), v.end(), 0);
      return from_data(v, {n}, device);
    }
    case DType::U32: {
      std::vector<std::uint32_t> v(n);
      std::iota(v.begin(), v.end(), 0u);
      return from_data(v, {n}, device);
    }
    default:
      core::fatal(fmt::format("arange of {} elements is not supported", dtype_name(dtype)));
  }
}

Tensor Tensor::from_bytes(const void* data, std::size_t count, DType dtype, Shape shape,
                          const std::shared_ptr<gpu::Device>& device) {
  // count is in elements, not bytes. Since the buffer is sized from the shape, this check also
  // keeps the upload within it.
  if (count != shape_numel(shape))
    core::fatal(fmt::format("{} values do not fill a tensor of shape {}", count, shape_text(shape)));
  Tensor t = empty(std::move(shape), dtype, device);
  t.buffer().upload_bytes(data, count * dtype_size(dtype));
  return t;
}

Tensor Tensor::from_bools(const std::vector<bool>& data, Shape shape,
                          const std::shared_ptr<gpu::Device>& device) {
  // std::vector<bool> packs its elements and has no data pointer to upload from, so they are
  // widened to one byte each.
  std::vector<std::uint8_t> bytes(data.begin(), data.end());
  return from_bytes(bytes.data(), bytes.size(), DType::Bool, std::move(shape), device);
}

Tensor Tensor::from_buffer(gpu::Buffer buffer, Shape shape, DType dtype) {
  if (!buffer) core::fatal("from_buffer: the buffer is empty");
  return TensorAccess::make(std::move(buffer), std::move(shape), dtype);
}

const Shape& Tensor::shape() const {
  detail::check_defined(*this, "shape");
  return impl_->shape;
}

std::size_t Tensor::dim(std::size_t axis) const {
  if (axis >= rank())
    core::fatal(fmt::format("Axis {} is out of range for a tensor of shape {}", axis, shape_text(shape())));
  return impl_->shape[axis];
}

std::size_t Tensor::numel() const {
  detail::check_defined(*this, "numel");
  return impl_->numel;
}

DType Tensor::dtype() const {
  detail::check_defined(*this, "dtype");
  return impl_->dtype;
}

const gpu::Buffer& Tensor::buffer() const {
  detail::check_defined(*this, "buffer");
  return impl_->buffer;
}

const std::shared_ptr<gpu::Device>& Tensor::device() const { return buffer().device(); }

void Tensor::check_host_type(bool ok, std::string_view wanted) const {
  if (!ok)
    core::fatal(fmt::format("Reading a {} tensor as {} values", dtype_name(dtype()), wanted));
}

std::vector<bool> Tensor::to_bools() const {
  if (dtype() != DType::Bool) core::fatal(fmt::format("Reading a {} tensor as bool values", dtype_name(dtype())));
  auto bytes = buffer().download<std::uint8_t>(numel());
  return std::vector<bool>(bytes.begin(), bytes.end());
}

float Tensor::item() const {
  // Rank does not matter here: [1] and [1, 1] both pass.
  if (numel() != 1 || dtype() != DType::F32)
    core::fatal(fmt::format("item() needs a one-element f32 tensor, not {} {}", dtype_name(dtype()),
                            shape_text(shape())));
  return buffer().download<float>(1)[0];
}

Tensor Tensor::reshape(Shape shape) const {
  detail::check_defined(*this, "reshape");
  // Product of the extents given explicitly. For 12 elements, [3, kInferred] gives known = 3 and
  // an inferred extent of 12 / 3 = 4. An explicit 0 next to an inferred extent is refused, as it
  // would mean dividing by zero.
  std::size_t known = 1;
  std::optional<std::size_t> inferred;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == kInferred) {
      if (inferred) core::fatal("reshape: at most one extent may be inferred");
      inferred = i;
    } else {
      known *= shape[i];
    }
  }
  if (inferred) {
    if (known == 0 || numel() % known != 0)
      core::fatal(fmt::format("Cannot reshape {} into {} with an inferred extent", shape_text(this->shape()),
                              shape_text(shape)));
    shape[*inferred] = numel() / known;
  }
  if (shape_numel(shape) != numel())
    core::fatal(fmt::format("Cannot reshape {} into {}", shape_text(this->shape()), shape_text(shape)));
  // Built from this tensor's buffer with no copy_from, in contrast to clone.
  Tensor out = TensorAccess::make(buffer(), shape, dtype());
  // The gradient function captures the old shape by value, so it stays usable after this tensor is
  // gone. The gradient arrives in the new shape and is reshaped back.
  Shape from = this->shape();
  Tensor inputs[] = {*this};
  return record_op("reshape", inputs, out, [from](const Tensor& g) -> std::vector<std::optional<Tensor>> {
    return {g.reshape(from)};
  });
}

Tensor Tensor::clone() const {
  detail::check_defined(*this, "clone");
  Tensor out = empty(shape(), dtype(), device());
  // The size comes from numel because a buffer adopted through from_buffer may be larger than the
  // tensor, while out's buffer is sized for the elements.
  out.buffer().copy_from(buffer(), numel() * dtype_size(dtype()));
  Tensor inputs[] = {*this};
  return record_op("clone", inputs, out, [](const Tensor& g) -> std::vector<std::optional<Tensor>> {
    return {g};
  });
}

// False for an undefined tensor, so detach returns an undefined handle as it is instead of ending
// in a fatal error.
bool Tensor::is_tracked() const { return impl_ && impl_->node != nullptr; }

Tensor Tensor::detach() const {
  if (!is_tracked()) return *this;
  // The new Impl has no node; this tensor and other handles to its Impl stay tracked.
  return TensorAccess::make(impl_->buffer, impl_->shape, impl_->dtype);
}

}  // namespace vrenna::tensor
