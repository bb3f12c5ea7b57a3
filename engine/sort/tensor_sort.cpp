/*
 * Adapts tensors to the DeviceArray sort and prefix sum. Shapes and element sizes are checked
 * first, then each tensor is reduced to its buffer and a length, the array form queues the work,
 * and the result is wrapped as a 1-D tensor. The kernels see plain 32-bit words, so the element
 * type is carried around the call here.
 */
#include "engine/sort/tensor_sort.h"

#include <fmt/format.h>

#include <string_view>

#include "engine/core/fatal.h"
#include "engine/sort/dispatch.h"

namespace vrenna::sort {

namespace {

SortTensorShape shape_of(const tensor::Tensor& t) {
  // A rank-0 tensor has no dim(0) to ask for, so 0 stands in for it.
  return {.rank = t.rank(),
          .first_dim = t.rank() == 0 ? 0 : t.dim(0),
          .elements = t.numel(),
          .contiguous = t.is_contiguous()};
}

// The kernels move 32-bit words; a tensor of narrower elements would be read past its end.
void check_word_elements(const tensor::Tensor& t, std::string_view what) {
  if (tensor::dtype_size(t.dtype()) != sizeof(uint32_t)) {
    core::fatal(fmt::format("The {} must have 32-bit elements, not {}", what,
                            tensor::dtype_name(t.dtype())));
  }
}

DeviceArray array_of(const tensor::Tensor& t, uint64_t len) { return {t.buffer(), len}; }

tensor::Tensor tensor_of(const DeviceArray& array, tensor::DType dtype) {
  return tensor::Tensor::from_buffer(array.buffer, tensor::Shape{array.len}, dtype);
}

std::pair<tensor::Tensor, tensor::Tensor> tensors_of(const SortedPairs& sorted,
                                                     tensor::DType key_type,
                                                     tensor::DType value_type) {
  return {tensor_of(sorted.keys, key_type), tensor_of(sorted.values, value_type)};
}

}  // namespace

std::pair<tensor::Tensor, tensor::Tensor> radix_argsort(tensor::Tensor keys,
                                                        tensor::Tensor values, uint32_t bits) {
  // Has to run before dim(0) is read below, because it aborts on a rank-0 tensor.
  check_sort_inputs(shape_of(keys), shape_of(values), bits);
  check_word_elements(keys, "sort keys");
  check_word_elements(values, "sort values");
  // With bits == 0 the inputs go back as they came, shape included; the path below would return
  // them as 1-D.
  if (sort_pass_count(bits) == 0) return {std::move(keys), std::move(values)};
  const uint64_t n = keys.dim(0);
  // keys and values are not moved from here, so their dtypes can be read whatever order the
  // arguments are evaluated in.
  return tensors_of(radix_argsort(array_of(keys, n), array_of(values, n), bits), keys.dtype(),
                    values.dtype());
}

std::pair<tensor::Tensor, tensor::Tensor> radix_argsort_dynamic(
    tensor::Tensor keys, tensor::Tensor values, uint32_t bits, tensor::Tensor count,
    tensor::Tensor block_dispatch, tensor::Tensor reduce_dispatch) {
  check_dynamic_sort_inputs(shape_of(keys), shape_of(values), bits, shape_of(count),
                            shape_of(block_dispatch), shape_of(reduce_dispatch));
  check_word_elements(keys, "sort keys");
  check_word_elements(values, "sort values");
  check_word_elements(count, "dynamic sort count");
  if (sort_pass_count(bits) == 0) return {std::move(keys), std::move(values)};
  const uint64_t n = keys.dim(0);
  return tensors_of(
      radix_argsort_dynamic(array_of(keys, n), array_of(values, n), bits, array_of(count, 1),
                            array_of(block_dispatch, block_dispatch.numel()),
                            array_of(reduce_dispatch, reduce_dispatch.numel())),
      keys.dtype(), values.dtype());
}

tensor::Tensor prefix_sum(tensor::Tensor input) {
  if (!input.is_contiguous()) core::fatal("Please ensure input is contiguous");
  check_word_elements(input, "prefix sum input");
  // A scalar counts as one element. At higher rank only the first dim(0) elements are summed: 4 of
  // the 12 in a [4, 3] tensor.
  const uint64_t n = input.rank() == 0 ? input.numel() : input.dim(0);
  return tensor_of(prefix_sum(array_of(input, n)), input.dtype());
}

}  // namespace vrenna::sort
