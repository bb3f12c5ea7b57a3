// The engine's GPU key/value radix sort and prefix sum.
//
// radix_argsort returns the keys in ascending order of their low `bits` bits together with the
// values moved alongside them (an argsort when the values are element indices). It is a stable
// least-significant-digit radix sort, 4 bits a pass, five kernels a pass, driven from the host
// without any read-back: the calls only queue work on the device's in-order queue and return at
// once; whoever reads the results is ordered after the sort by the same queue.
//
// The renderer relies on stability: intersections arrive in depth order, and sorting them by
// tile alone keeps that depth order inside every tile.
#pragma once

#include <cstdint>

#include "engine/gpu/buffer.h"

namespace vrenna::sort {

// A one-dimensional array of 32-bit elements (u32, i32 or f32: the sort never looks at values,
// and reads keys as u32) on the device. The buffer holds at least `len` elements.
struct DeviceArray {
  gpu::Buffer buffer;
  uint64_t len = 0;
};

struct SortedPairs {
  DeviceArray keys;
  DeviceArray values;
};

// Which kernels do the work. `WorkGroups`: work-groups of 256 invocations over blocks of 1024
// keys, 4-bit digits, five kernels a pass (the shape for GPUs). `Chunks`: one invocation per
// chunk of consecutive elements running a plain loop, digits of up to 12 bits, two kernels a
// pass (the shape for CPU devices, where an invocation is ordinary code and barriers only add
// loops). `SingleInvocation`: the whole sort in one invocation (small arrays on a CPU device,
// where dispatching the passes costs more than the sort). `ForDevice` takes `WorkGroups` on a
// GPU, and on a CPU device `SingleInvocation` up to kSingleSortMaxKeys keys of capacity and
// `Chunks` above. All give the same results; the prefix sum runs `Chunks` for both CPU shapes.
enum class SortKernels : uint8_t { ForDevice, WorkGroups, Chunks, SingleInvocation };

// Sorts the first keys.len pairs by their low `bits` key bits (at most 32). Consumes its inputs:
// with at least one pass the returned arrays are new buffers; with bits == 0 the inputs come
// back unchanged. A broken precondition (lengths differ, bits above 32) aborts with its message.
SortedPairs radix_argsort(DeviceArray keys, DeviceArray values, uint32_t bits,
                          SortKernels kernels = SortKernels::ForDevice);

// As radix_argsort, sorting the first `count` pairs, where `count` is one u32 on the device (at
// most keys.len) that earlier queued work may still be writing: a count the device already
// holds costs no queued upload. Only the first `count` positions of the results are written; the
// rest hold whatever the new buffers held.
SortedPairs radix_argsort_counted(DeviceArray keys, DeviceArray values, uint32_t bits, const gpu::Buffer& count,
                                  SortKernels kernels = SortKernels::ForDevice);

// As radix_argsort, with the number of pairs to sort held on the device: `count` is one u32 that
// earlier queued work may still be writing, at most keys.len. `block_dispatch` and
// `reduce_dispatch` are the (x, y, z) work-group counts the producer wrote for that count, at
// least three u32 each. OpenCL has no indirect dispatch, so the sort dispatches the work-groups
// the capacity needs and every kernel skips what lies past the live count. Only the first
// `count` positions of the results are written; the rest hold whatever the new buffers held.
SortedPairs radix_argsort_dynamic(DeviceArray keys, DeviceArray values, uint32_t bits,
                                  DeviceArray count, DeviceArray block_dispatch,
                                  DeviceArray reduce_dispatch,
                                  SortKernels kernels = SortKernels::ForDevice);

// Inclusive prefix sum of u32 values, wrapping modulo 2^32: result[i] = input[0] + ... + input[i].
// Consumes its input and returns a new array of the same length.
DeviceArray prefix_sum(DeviceArray input, SortKernels kernels = SortKernels::ForDevice);

// Inclusive prefix sum of gathered values: result[i] = v(0) + ... + v(i) for i < index.len, where
// v(j) = input[index[j]], or 0 where index[j] is past input.len (as tensor::gather_rows gives). On a
// CPU device the values are read through the index inside the sum's passes; a GPU gathers them
// first. Returns a new array of index.len values; the inputs are only read.
DeviceArray prefix_sum_gathered(const DeviceArray& input, const DeviceArray& index,
                                SortKernels kernels = SortKernels::ForDevice);

}  // namespace vrenna::sort
