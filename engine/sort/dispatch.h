// Host-side sizes of the GPU radix sort and prefix sum: block and chunk counts, buffer lengths,
// the two-dimensional fold of large work-group counts, and the precondition checks of the sort
// entry points. Pure functions, so they are tested without a device.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/gpu/kernel.h"

namespace vrenna::sort {

inline constexpr uint32_t kBitsPerPass = 4;
inline constexpr uint32_t kBins = 16;
inline constexpr uint32_t kBlockSize = 1024;    // keys per block; also blocks per chunk
inline constexpr uint32_t kSortWorkgroup = 256;  // invocations of every sort kernel
inline constexpr uint32_t kMaxKeyBits = 32;
inline constexpr uint32_t kMaxDispatchDim = 65535;
inline constexpr uint32_t kPrefixBlock = 512;  // elements per prefix-sum work-group
// The chunked kernels (CPU devices): the widest digit, and chunks of at least kChunkMinElements
// elements, at most kMaxChunks of them (a few per core, for balance).
inline constexpr uint32_t kChunkMaxDigitBits = 12;
inline constexpr uint64_t kChunkMinElements = 4096;
inline constexpr uint32_t kMaxChunks = 64;
inline constexpr uint64_t kSortChunkMinElements = 2048;
inline constexpr uint32_t kSortTableMaxWords = 32768;
// The largest capacity a CPU device sorts in a single invocation: up to one prefix-sum chunk,
// where the chunked sort would run on one or two cores anyway, only in two dispatches a pass.
inline constexpr uint64_t kSingleSortMaxKeys = kChunkMinElements;

// Work-group counts computed on the host are dispatched through gpu::fold_workgroup_count: at
// most 65535 stay (v, 1, 1), larger ones become (ceil(v / y), y, 1) with y = ceil(sqrt(v)). The
// surplus work-groups of x * y > v find their linear index past the live work and leave.

// ceil(n / 1024): the blocks of 1024 keys (0 for no key).
uint32_t sort_block_count(uint64_t keys);
// 16 * ceil(blocks / 1024): one reduce/scan-add work-group per digit and chunk of 1024 blocks.
uint32_t sort_reduce_workgroups(uint32_t blocks);
// Radix passes for `bits` key bits: ceil(bits / 4).
uint32_t sort_pass_count(uint32_t bits);
// Elements of the per-pass `counts` table for a key capacity: 16 per block.
uint64_t sort_counts_len(uint64_t capacity);
// Elements of the per-pass `reduced` table: 1024 * max(1, ceil(16 * ceil(blocks / 1024) / 1024)),
// whole windows of the scan kernel.
uint64_t sort_reduced_len(uint64_t capacity);

// Chunks of the chunked kernels for `elements` elements: ceil(elements / 4096) within [1, 64].
uint32_t sort_chunk_count_for(uint64_t elements);

// Chunks of a chunked sort of `elements` keys whose widest digit has `digit_bits` bits (at most
// 12): ceil(elements / 2048) within [1, min(64, 2^15 / 2^digit_bits)]. Smaller chunks than the
// prefix sum's give every core a share of the sorts of a small image's few ten thousand splats;
// the cap keeps the count table, which every scatter invocation sums whole, at 32 Ki words.
uint32_t sort_pass_chunk_count_for(uint64_t elements, uint32_t digit_bits);

// Lengths and layout of the sort's inputs as the entry points see them. `rank == 0` marks a
// tensor without any dimension; its first dimension is then missing.
struct SortTensorShape {
  size_t rank = 1;
  uint64_t first_dim = 0;
  uint64_t elements = 0;
  bool contiguous = true;
};

// The precondition checks of the two entry points, in their fixed order. A broken one is a
// programming error of the caller and aborts with its fixed message (core::fatal).
void check_sort_inputs(const SortTensorShape& keys, const SortTensorShape& values, uint32_t bits);
void check_dynamic_sort_inputs(const SortTensorShape& keys, const SortTensorShape& values,
                               uint32_t bits, const SortTensorShape& count,
                               const SortTensorShape& block_dispatch,
                               const SortTensorShape& reduce_dispatch);

// The sort kernels need work-groups of 256 invocations and the prefix sum of 512; a device that
// allows fewer cannot run them at all, which is fatal with a message that says so.
void check_work_group_limit(uint32_t needed, uint32_t device_limit, std::string_view what,
                            std::string_view device_name);

// Sizes of the prefix sum's levels of block totals for n elements: s0 = ceil(n / 512),
// s(k+1) = ceil(s(k) / 512), ending with the first size of at most 512. Empty for n <= 512.
std::vector<uint64_t> prefix_sum_levels(uint64_t n);

}  // namespace vrenna::sort
