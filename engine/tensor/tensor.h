#pragma once
// Device tensors: a shared buffer, a shape and an element type, always contiguous row-major.
//
// Tensors are values with shared storage: copying a Tensor shares its buffer, and operations
// return new tensors (`reshape` shares the buffer, every other shape change copies). All work is
// queued on the device's one in-order queue; host transfers wait for it.
//
// A tensor is either untracked (plain data) or tracked: a node of the reverse-mode tape
// (engine/tensor/autodiff.h). Operations on tracked f32 tensors record themselves, so that
// `backward` can later compute gradients. Integer and bool results are never tracked.
//
// Broken preconditions (shapes that do not fit, a wrong element type, a rank above 8) abort with
// a fixed message, like every engine GPU routine.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/core/fatal.h"
#include "engine/gpu/buffer.h"
#include "engine/gpu/device.h"
#include "engine/tensor/dtype.h"

namespace vrenna::tensor {

using Shape = std::vector<std::size_t>;
constexpr std::size_t kMaxRank = 8;

std::size_t shape_numel(const Shape& shape);
std::string shape_text(const Shape& shape);  // "[2, 3]"

namespace detail {
struct Node;
}

class Tensor {
 public:
  Tensor() = default;  // undefined; most operations refuse it

  // ---- creation (default device: gpu::Device::shared()) --------------------------------------
  // Uninitialised contents.
  static Tensor empty(Shape shape, DType dtype,
                      const std::shared_ptr<gpu::Device>& device = gpu::Device::shared());
  static Tensor zeros(Shape shape, DType dtype = DType::F32,
                      const std::shared_ptr<gpu::Device>& device = gpu::Device::shared());
  static Tensor ones(Shape shape, DType dtype = DType::F32,
                     const std::shared_ptr<gpu::Device>& device = gpu::Device::shared());
  // Every element `value`, converted to the element type as a cast would.
  static Tensor full(Shape shape, double value, DType dtype = DType::F32,
                     const std::shared_ptr<gpu::Device>& device = gpu::Device::shared());
  // 0, 1, ..., n - 1.
  static Tensor arange(std::size_t n, DType dtype = DType::U32,
                       const std::shared_ptr<gpu::Device>& device = gpu::Device::shared());
  // A copy of host data; data.size() must equal the shape's element count.
  template <class T>
  static Tensor from_data(std::span<const T> data, Shape shape,
                          const std::shared_ptr<gpu::Device>& device = gpu::Device::shared()) {
    return from_bytes(data.data(), data.size(), dtype_of<T>(), std::move(shape), device);
  }
  template <class T>
  static Tensor from_data(const std::vector<T>& data, Shape shape,
                          const std::shared_ptr<gpu::Device>& device = gpu::Device::shared()) {
    return from_data(std::span<const T>(data), std::move(shape), device);
  }
  // A 1-D tensor of host data.
  template <class T>
  static Tensor from_vector(const std::vector<T>& data,
                            const std::shared_ptr<gpu::Device>& device = gpu::Device::shared()) {
    return from_data(std::span<const T>(data), Shape{data.size()}, device);
  }
  static Tensor from_bools(const std::vector<bool>& data, Shape shape,
                           const std::shared_ptr<gpu::Device>& device = gpu::Device::shared());
  // Wraps an existing buffer (shared, not copied); it must hold the shape's elements.
  static Tensor from_buffer(gpu::Buffer buffer, Shape shape, DType dtype);

  // ---- properties -----------------------------------------------------------------------------
  bool defined() const { return impl_ != nullptr; }
  const Shape& shape() const;
  std::size_t rank() const { return shape().size(); }
  std::size_t dim(std::size_t axis) const;  // aborts past the rank
  std::size_t numel() const;
  DType dtype() const;
  const gpu::Buffer& buffer() const;
  const std::shared_ptr<gpu::Device>& device() const;
  // Storage is always packed row-major; kept for callers that test it before handing a buffer
  // to a kernel.
  bool is_contiguous() const { return true; }

  // ---- host transfer (waits for the queue) -----------------------------------------------------
  template <class T>
  std::vector<T> to_vector() const {
    check_host_type(host_type_matches<T>(dtype()), dtype_name(dtype_of<T>()));
    return buffer().template download<T>(numel());
  }
  std::vector<bool> to_bools() const;
  // The single element of a one-element f32 tensor.
  float item() const;

  // ---- shapes ---------------------------------------------------------------------------------
  // Same elements, another shape with the same element count; shares the buffer. At most one
  // extent may be given as kInferred.
  static constexpr std::size_t kInferred = static_cast<std::size_t>(-1);
  Tensor reshape(Shape shape) const;
  // A tensor with its own copy of the elements.
  Tensor clone() const;

  // ---- autodiff -------------------------------------------------------------------------------
  bool is_tracked() const;
  // The same data, untracked.
  Tensor detach() const;

 private:
  friend struct TensorAccess;
  struct Impl {
    gpu::Buffer buffer;
    Shape shape;
    DType dtype = DType::F32;
    std::size_t numel = 0;
    std::shared_ptr<detail::Node> node;  // tape node when tracked
    std::uint32_t output_index = 0;      // which output of `node`
  };
  static Tensor from_bytes(const void* data, std::size_t count, DType dtype, Shape shape,
                           const std::shared_ptr<gpu::Device>& device);
  void check_host_type(bool ok, std::string_view wanted) const;

  std::shared_ptr<const Impl> impl_;
};

// Internal access for the tensor module's own files.
struct TensorAccess {
  static Tensor make(gpu::Buffer buffer, Shape shape, DType dtype,
                     std::shared_ptr<detail::Node> node = nullptr, std::uint32_t output_index = 0);
  static const std::shared_ptr<detail::Node>& node(const Tensor& t) { return t.impl_->node; }
  static std::uint32_t output_index(const Tensor& t) { return t.impl_->output_index; }
  static Tensor with_node(const Tensor& t, std::shared_ptr<detail::Node> node,
                          std::uint32_t output_index);
};

}  // namespace vrenna::tensor
