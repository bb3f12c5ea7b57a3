/*
 * Turns key and element counts into the block, chunk, pass and buffer sizes of the radix sort and
 * prefix sum, and aborts on inputs that break the sort's preconditions. Most sizes are divisions
 * rounded up. The table lengths are built from the same block and work-group functions that size
 * the dispatches, so a change to one carries over to the other. No state is kept between calls.
 */
#include "engine/sort/dispatch.h"

#include <fmt/format.h>

#include <algorithm>

#include "engine/core/fatal.h"

namespace vrenna::sort {

namespace {

// Needs b > 0 and a + b - 1 within 64 bits. 1025 over 1024 gives 2, and 0 gives 0.
uint64_t ceil_div(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

uint64_t first_dim(const SortTensorShape& shape, const char* what) {
  if (shape.rank == 0) {
    core::fatal(fmt::format("index out of bounds: the {} tensor has no dimensions", what));
  }
  return shape.first_dim;
}

// The keys are examined first, so if neither tensor has a dimension the message names the keys.
void check_same_length(const SortTensorShape& keys, const SortTensorShape& values) {
  const uint64_t k = first_dim(keys, "keys");
  const uint64_t v = first_dim(values, "values");
  if (k != v) {
    core::fatal(fmt::format(
        "Input keys and values must have the same number of elements (keys: {}, values: {})", k,
        v));
  }
}

void check_bits_and_layout(const SortTensorShape& keys, const SortTensorShape& values,
                           uint32_t bits) {
  if (bits > kMaxKeyBits) core::fatal("Can only sort up to 32 bits");
  if (!keys.contiguous) core::fatal("Please ensure input keys are contiguous");
  if (!values.contiguous) core::fatal("Please ensure input values are contiguous");
}

}  // namespace

uint32_t sort_block_count(uint64_t keys) {
  return static_cast<uint32_t>(ceil_div(keys, kBlockSize));
}

// 1025 blocks need two chunks, hence 32 work-groups.
uint32_t sort_reduce_workgroups(uint32_t blocks) {
  return kBins * static_cast<uint32_t>(ceil_div(blocks, kBlockSize));
}

uint32_t sort_chunk_count_for(uint64_t elements) {
  const uint64_t chunks = (elements + kChunkMinElements - 1) / kChunkMinElements;
  // The lower bound keeps one chunk even for no elements; 300000 elements would need 74 and are
  // held at 64.
  return static_cast<uint32_t>(std::clamp<uint64_t>(chunks, 1, kMaxChunks));
}

uint32_t sort_pass_chunk_count_for(uint64_t elements, uint32_t digit_bits) {
  const uint64_t bins = uint64_t{1} << std::min<uint32_t>(digit_bits, kChunkMaxDigitBits);
  // Wider digits leave room for fewer chunks: 12 bits make 4096 bins and allow 8, so 100000 keys
  // get 8 chunks instead of 49.
  const uint64_t most = std::clamp<uint64_t>(kSortTableMaxWords / bins, 1, kMaxChunks);
  return static_cast<uint32_t>(std::clamp<uint64_t>(ceil_div(elements, kSortChunkMinElements), 1, most));
}

uint32_t sort_pass_count(uint32_t bits) {
  return static_cast<uint32_t>(ceil_div(bits, kBitsPerPass));
}

uint64_t sort_counts_len(uint64_t capacity) { return uint64_t{kBins} * sort_block_count(capacity); }

uint64_t sort_reduced_len(uint64_t capacity) {
  const uint64_t entries = sort_reduce_workgroups(sort_block_count(capacity));
  // The max keeps one window of 1024 for a zero capacity. A second is needed from 65 chunks on, as
  // 16 * 65 = 1040 entries.
  return uint64_t{kBlockSize} * std::max<uint64_t>(1, ceil_div(entries, kBlockSize));
}

void check_sort_inputs(const SortTensorShape& keys, const SortTensorShape& values,
                       uint32_t bits) {
  check_same_length(keys, values);
  check_bits_and_layout(keys, values, bits);
}

void check_dynamic_sort_inputs(const SortTensorShape& keys, const SortTensorShape& values,
                               uint32_t bits, const SortTensorShape& count,
                               const SortTensorShape& block_dispatch,
                               const SortTensorShape& reduce_dispatch) {
  check_same_length(keys, values);
  // Counts elements and ignores rank, so any shape holding a single value passes.
  if (count.elements != 1) {
    core::fatal(fmt::format("Dynamic sort count buffer must contain exactly one u32 (length: {})",
                           count.elements));
  }
  if (block_dispatch.elements < 3 || reduce_dispatch.elements < 3) {
    core::fatal("Dynamic dispatch buffers must contain at least three u32 values");
  }
  check_bits_and_layout(keys, values, bits);
}

void check_work_group_limit(uint32_t needed, uint32_t device_limit, std::string_view what,
                            std::string_view device_name) {
  if (device_limit < needed) {
    core::fatal(fmt::format("The {} needs work-groups of {} invocations, but the device \"{}\" "
                            "allows at most {}",
                            what, needed, device_name, device_limit));
  }
}

std::vector<uint64_t> prefix_sum_levels(uint64_t n) {
  std::vector<uint64_t> levels;
  if (n <= kPrefixBlock) return levels;
  uint64_t q = n;
  // The early return guarantees that at least one level is needed here. For n = 1000000 the levels
  // are 1954 and 4, and the loop stops because 4 fits one block.
  do {
    q = ceil_div(q, kPrefixBlock);
    levels.push_back(q);
  } while (q > kPrefixBlock);
  return levels;
}

}  // namespace vrenna::sort
