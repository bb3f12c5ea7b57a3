// The sort and prefix sum on tensors: the form in which the renderer's tensor code calls them.
// Same semantics as the DeviceArray forms in radix_sort.h; the results are 1-D tensors of the
// inputs' first dimension that keep the inputs' element types.
#pragma once

#include <cstdint>
#include <utility>

#include "engine/sort/radix_sort.h"
#include "engine/tensor/tensor.h"

namespace vrenna::sort {

// keys and values: tensors of 32-bit elements whose first dimension is the key count.
std::pair<tensor::Tensor, tensor::Tensor> radix_argsort(tensor::Tensor keys,
                                                        tensor::Tensor values, uint32_t bits);

std::pair<tensor::Tensor, tensor::Tensor> radix_argsort_dynamic(
    tensor::Tensor keys, tensor::Tensor values, uint32_t bits, tensor::Tensor count,
    tensor::Tensor block_dispatch, tensor::Tensor reduce_dispatch);

// input: a tensor of u32 (or other 32-bit) elements; the result has shape [first dimension].
tensor::Tensor prefix_sum(tensor::Tensor input);

}  // namespace vrenna::sort
