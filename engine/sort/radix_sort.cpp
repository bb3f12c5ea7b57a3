#include "engine/sort/radix_sort.h"

#include <fmt/format.h>

#include <limits>
#include <memory>
#include <string_view>

#include "engine/core/fatal.h"
#include "engine/gpu/kernel.h"
#include "engine/sort/dispatch.h"
#include "vrenna_sort_embedded.h"

namespace vrenna::sort {

namespace {

SortTensorShape shape_of(const DeviceArray& array) {
  return {.rank = 1, .first_dim = array.len, .elements = array.len, .contiguous = true};
}

// A buffer shorter than its array would let the kernels read and write past its end.
void check_storage(const DeviceArray& array, std::string_view what) {
  if (!array.buffer) core::fatal(fmt::format("The {} array has no device buffer", what));
  if (array.buffer.size_bytes() / sizeof(uint32_t) < array.len) {
    core::fatal(fmt::format("The {} buffer holds {} elements, fewer than its length {}", what,
                            array.buffer.size_bytes() / sizeof(uint32_t), array.len));
  }
}

gpu::Kernel sort_kernel(gpu::Device& device, std::string_view file, std::string_view entry) {
  return device.kernels().get(gpu::KernelSpec{.sources = &kernels::embedded_file,
                                              .file = file,
                                              .entry = entry,
                                              .work_group_size = {kSortWorkgroup, 1, 1}});
}

// The key/value buffers of a multi-pass sort. Each pass reads the inputs and writes the outputs,
// which then become the next pass's inputs. The outputs ping-pong between two fresh pairs: the
// caller's buffers are only read, in case it still holds another handle to them.
class PassBuffers {
 public:
  PassBuffers(DeviceArray keys, DeviceArray values, uint64_t capacity)
      : keys_(std::move(keys)), values_(std::move(values)), capacity_(capacity) {}

  const gpu::Buffer& keys() const { return keys_.buffer; }
  const gpu::Buffer& values() const { return values_.buffer; }
  const gpu::Buffer& out_keys() {
    allocate();
    return spare_keys_;
  }
  const gpu::Buffer& out_values() {
    allocate();
    return spare_values_;
  }

  // After a pass: its outputs become the inputs, its inputs (not the caller's) the next outputs.
  void next_pass() {
    gpu::Buffer next_keys = first_pass_ ? gpu::Buffer{} : std::move(keys_.buffer);
    gpu::Buffer next_values = first_pass_ ? gpu::Buffer{} : std::move(values_.buffer);
    keys_.buffer = std::move(spare_keys_);
    values_.buffer = std::move(spare_values_);
    spare_keys_ = std::move(next_keys);
    spare_values_ = std::move(next_values);
    first_pass_ = false;
  }

  SortedPairs take() { return {std::move(keys_), std::move(values_)}; }

 private:
  void allocate() {
    if (spare_keys_) return;
    spare_keys_ = gpu::Buffer::of<uint32_t>(keys_.buffer.device(), capacity_);
    spare_values_ = gpu::Buffer::of<uint32_t>(keys_.buffer.device(), capacity_);
  }

  DeviceArray keys_, values_;
  uint64_t capacity_;
  gpu::Buffer spare_keys_, spare_values_;
  bool first_pass_ = true;
};

// The pass driver shared by both entry points. Buffers are sized from the capacity, not the
// count, so the count may live on the device.
SortedPairs radix_sort_passes(DeviceArray keys, DeviceArray values, uint32_t bits,
                              const gpu::Buffer& num_keys, gpu::Groups block_dispatch,
                              gpu::Groups reduce_dispatch) {
  const uint32_t passes = sort_pass_count(bits);
  if (passes == 0) return {std::move(keys), std::move(values)};

  // Held by value: the keys' buffer, whose device this is, is replaced pass by pass.
  const std::shared_ptr<gpu::Device> shared_device = keys.buffer.device();
  gpu::Device& device = *shared_device;
  check_work_group_limit(kSortWorkgroup, device.limits().max_work_group_size, "radix sort",
                         device.info().name);
  const gpu::Kernel count = sort_kernel(device, "kernels/sort_count.cl", "sort_count_kernel");
  const gpu::Kernel reduce = sort_kernel(device, "kernels/sort_reduce.cl", "sort_reduce_kernel");
  const gpu::Kernel scan = sort_kernel(device, "kernels/sort_scan.cl", "sort_scan_kernel");
  const gpu::Kernel scan_add =
      sort_kernel(device, "kernels/sort_scan_add.cl", "sort_scan_add_kernel");
  const gpu::Kernel scatter =
      sort_kernel(device, "kernels/sort_scatter.cl", "sort_scatter_kernel");

  const uint64_t capacity = keys.len;
  // The tables are rewritten in full for the live count by every pass before they are read, so
  // one pair serves all passes.
  const gpu::Buffer counts = gpu::Buffer::of<uint32_t>(shared_device, sort_counts_len(capacity));
  const gpu::Buffer reduced = gpu::Buffer::of<uint32_t>(shared_device, sort_reduced_len(capacity));
  PassBuffers buffers(std::move(keys), std::move(values), capacity);
  for (uint32_t pass = 0; pass < passes; ++pass) {
    const uint32_t shift = kBitsPerPass * pass;
    count.launch(block_dispatch, num_keys, buffers.keys(), counts, shift);
    reduce.launch(reduce_dispatch, num_keys, counts, reduced);
    scan.launch(gpu::Groups{1, 1, 1}, num_keys, reduced);
    scan_add.launch(reduce_dispatch, num_keys, reduced, counts);
    scatter.launch(block_dispatch, num_keys, buffers.keys(), buffers.values(), counts, buffers.out_keys(),
                   buffers.out_values(), shift);
    buffers.next_pass();
  }
  return buffers.take();
}

// The kernels that sort `capacity` keys on `device`.
SortKernels resolve(SortKernels kernels, const gpu::Device& device, uint64_t capacity) {
  if (kernels != SortKernels::ForDevice) return kernels;
  if (device.info().is_gpu) return SortKernels::WorkGroups;
  return capacity <= kSingleSortMaxKeys ? SortKernels::SingleInvocation : SortKernels::Chunks;
}

bool use_chunks(SortKernels kernels, const gpu::Device& device) {
  return resolve(kernels, device, 0) != SortKernels::WorkGroups;
}

gpu::Kernel chunk_kernel(gpu::Device& device, std::string_view entry, bool gather = false) {
  gpu::KernelSpec spec{.sources = &kernels::embedded_file,
                       .file = "kernels/chunk_sort.cl",
                       .entry = entry,
                       .work_group_size = {1, 1, 1}};
  if (gather) spec.defines.set("GATHER", true);
  return device.kernels().get(spec);
}

// The chunked prefix sum of the first `n` values, each input[index[i]] when `index` is given.
DeviceArray chunk_prefix_sum(const DeviceArray& input, const DeviceArray* index, uint64_t n) {
  const std::shared_ptr<gpu::Device> shared_device = input.buffer.device();
  gpu::Device& device = *shared_device;
  DeviceArray result{gpu::Buffer::of<uint32_t>(shared_device, n), n};
  if (n == 0) return result;
  const auto n32 = static_cast<uint32_t>(n);
  const auto input_len = static_cast<uint32_t>(input.len);
  const gpu::Buffer& positions = index ? index->buffer : input.buffer;
  const uint32_t chunks = sort_chunk_count_for(n);
  const gpu::Groups groups = gpu::fold_workgroup_count(chunks);
  const gpu::Buffer totals = gpu::Buffer::of<uint32_t>(shared_device, chunks);
  chunk_kernel(device, "chunk_total_kernel", index != nullptr)
      .launch(groups, input.buffer, input_len, positions, n32, totals, chunks);
  chunk_kernel(device, "chunk_inclusive_scan_kernel", index != nullptr)
      .launch(groups, input.buffer, input_len, positions, n32, totals, result.buffer, chunks);
  return result;
}

// The sort in one invocation: the same key bits as the work-group sort.
SortedPairs single_invocation_sort(DeviceArray keys, DeviceArray values, uint32_t bits, const gpu::Buffer& num_keys) {
  const uint32_t sorted_bits = kBitsPerPass * sort_pass_count(bits);
  if (sorted_bits == 0) return {std::move(keys), std::move(values)};
  const std::shared_ptr<gpu::Device> device = keys.buffer.device();
  const uint64_t capacity = keys.len;
  SortedPairs out{{gpu::Buffer::of<uint32_t>(device, capacity), capacity},
                  {gpu::Buffer::of<uint32_t>(device, capacity), capacity}};
  // A single pass writes the outputs directly; the scratch pair is only read by later passes.
  const bool scratch_needed = sorted_bits > 8;
  const gpu::Buffer scratch_keys = scratch_needed ? gpu::Buffer::of<uint32_t>(device, capacity) : out.keys.buffer;
  const gpu::Buffer scratch_values =
      scratch_needed ? gpu::Buffer::of<uint32_t>(device, capacity) : out.values.buffer;
  chunk_kernel(*device, "single_sort_kernel")
      .launch(gpu::Groups{1, 1, 1}, num_keys, keys.buffer, values.buffer, out.keys.buffer, out.values.buffer,
              scratch_keys, scratch_values, sorted_bits);
  return out;
}

// The chunked sort's passes: the same key bits as the work-group sort (whole 4-bit digits),
// split evenly into as few passes of at most 12 bits as possible, two dispatches a pass.
SortedPairs chunk_sort_passes(DeviceArray keys, DeviceArray values, uint32_t bits, const gpu::Buffer& num_keys) {
  const uint32_t sorted_bits = kBitsPerPass * sort_pass_count(bits);
  if (sorted_bits == 0) return {std::move(keys), std::move(values)};
  const std::shared_ptr<gpu::Device> shared_device = keys.buffer.device();
  gpu::Device& device = *shared_device;
  const gpu::Kernel count = chunk_kernel(device, "chunk_count_kernel");
  const gpu::Kernel scatter = chunk_kernel(device, "chunk_scatter_kernel");

  const uint64_t capacity = keys.len;
  const uint32_t passes = (sorted_bits + kChunkMaxDigitBits - 1) / kChunkMaxDigitBits;
  const uint32_t widest = (sorted_bits + passes - 1) / passes;
  const uint32_t chunks = sort_pass_chunk_count_for(capacity, widest);
  const gpu::Groups groups = gpu::fold_workgroup_count(chunks);
  const gpu::Buffer table = gpu::Buffer::of<uint32_t>(shared_device, (uint64_t{1} << widest) * chunks);
  PassBuffers buffers(std::move(keys), std::move(values), capacity);
  uint32_t shift = 0;
  for (uint32_t pass = 0; pass < passes; ++pass) {
    // The first sorted_bits % passes passes take one bit more.
    const uint32_t digit_bits = sorted_bits / passes + (pass < sorted_bits % passes ? 1 : 0);
    count.launch(groups, num_keys, buffers.keys(), table, chunks, shift, digit_bits);
    scatter.launch(groups, num_keys, buffers.keys(), buffers.values(), table, buffers.out_keys(), buffers.out_values(),
                   chunks, shift, digit_bits);
    buffers.next_pass();
    shift += digit_bits;
  }
  return buffers.take();
}

}  // namespace

SortedPairs radix_argsort(DeviceArray keys, DeviceArray values, uint32_t bits, SortKernels kernels) {
  check_sort_inputs(shape_of(keys), shape_of(values), bits);
  check_storage(keys, "keys");
  check_storage(values, "values");

  const auto n = static_cast<uint32_t>(keys.len);
  // The count travels as a queued fill rather than a blocking upload, which would wait for all
  // earlier work on the queue.
  gpu::Buffer num_keys = gpu::Buffer::of<uint32_t>(keys.buffer.device(), 1);
  num_keys.fill<uint32_t>(n, 0, 1);
  return radix_argsort_counted(std::move(keys), std::move(values), bits, num_keys, kernels);
}

SortedPairs radix_argsort_counted(DeviceArray keys, DeviceArray values, uint32_t bits, const gpu::Buffer& num_keys,
                                  SortKernels kernels) {
  check_sort_inputs(shape_of(keys), shape_of(values), bits);
  check_storage(keys, "keys");
  check_storage(values, "values");
  if (!num_keys || num_keys.size_bytes() < sizeof(uint32_t)) core::fatal("The sort count needs one u32 on the device");
  const auto n = static_cast<uint32_t>(keys.len);
  switch (resolve(kernels, *keys.buffer.device(), keys.len)) {
    case SortKernels::SingleInvocation:
      return single_invocation_sort(std::move(keys), std::move(values), bits, num_keys);
    case SortKernels::Chunks:
      return chunk_sort_passes(std::move(keys), std::move(values), bits, num_keys);
    default:
      break;
  }
  const uint32_t blocks = sort_block_count(n);
  return radix_sort_passes(std::move(keys), std::move(values), bits, num_keys,
                           gpu::fold_workgroup_count(blocks),
                           gpu::fold_workgroup_count(sort_reduce_workgroups(blocks)));
}

SortedPairs radix_argsort_dynamic(DeviceArray keys, DeviceArray values, uint32_t bits,
                                  DeviceArray count, DeviceArray block_dispatch,
                                  DeviceArray reduce_dispatch, SortKernels kernels) {
  check_dynamic_sort_inputs(shape_of(keys), shape_of(values), bits, shape_of(count),
                            shape_of(block_dispatch), shape_of(reduce_dispatch));
  check_storage(keys, "keys");
  check_storage(values, "values");
  check_storage(count, "count");

  // No indirect dispatch in OpenCL: dispatch what the capacity needs. The producer's dispatch
  // buffers cover ceil(count / 1024) blocks, never more than this, and every kernel derives its
  // live work from `count` itself, so the surplus work-groups leave before doing anything.
  switch (resolve(kernels, *keys.buffer.device(), keys.len)) {
    case SortKernels::SingleInvocation:
      return single_invocation_sort(std::move(keys), std::move(values), bits, count.buffer);
    case SortKernels::Chunks:
      return chunk_sort_passes(std::move(keys), std::move(values), bits, count.buffer);
    default:
      break;
  }
  const uint32_t blocks = sort_block_count(keys.len);
  return radix_sort_passes(std::move(keys), std::move(values), bits, count.buffer,
                           gpu::fold_workgroup_count(blocks),
                           gpu::fold_workgroup_count(sort_reduce_workgroups(blocks)));
}

DeviceArray prefix_sum(DeviceArray input, SortKernels kernels) {
  check_storage(input, "prefix sum input");
  const std::shared_ptr<gpu::Device> shared_device = input.buffer.device();
  gpu::Device& device = *shared_device;
  if (use_chunks(kernels, device)) return chunk_prefix_sum(input, nullptr, input.len);
  check_work_group_limit(kPrefixBlock, device.limits().max_work_group_size, "prefix sum",
                         device.info().name);
  const auto kernel = [&](std::string_view entry) {
    return device.kernels().get(gpu::KernelSpec{.sources = &kernels::embedded_file,
                                                .file = "kernels/prefix_sum.cl",
                                                .entry = entry,
                                                .work_group_size = {kPrefixBlock, 1, 1}});
  };
  const gpu::Kernel scan = kernel("prefix_sum_scan_kernel");
  const gpu::Kernel scan_sums = kernel("prefix_sum_scan_sums_kernel");
  const gpu::Kernel add = kernel("prefix_sum_add_scanned_sums_kernel");
  // Work-groups for m elements, one per block of 512.
  const auto dispatch = [](uint64_t m) {
    return gpu::fold_workgroup_count(static_cast<uint32_t>((m + kPrefixBlock - 1) / kPrefixBlock));
  };

  const uint64_t n = input.len;
  const auto n32 = static_cast<uint32_t>(n);
  DeviceArray result{gpu::Buffer::of<uint32_t>(shared_device, n), n};
  scan.launch(dispatch(n), input.buffer, n32, result.buffer, n32);
  if (n <= kPrefixBlock) return result;

  const std::vector<uint64_t> sizes = prefix_sum_levels(n);
  std::vector<gpu::Buffer> levels;
  levels.reserve(sizes.size());
  for (uint64_t size : sizes) levels.push_back(gpu::Buffer::of<uint32_t>(shared_device, size));
  const auto len = [&](size_t k) { return static_cast<uint32_t>(sizes[k]); };

  scan_sums.launch(dispatch(sizes[0]), result.buffer, n32, levels[0], len(0));
  for (size_t k = 1; k < levels.size(); ++k) {
    scan_sums.launch(dispatch(sizes[k]), levels[k - 1], len(k - 1), levels[k], len(k));
  }
  for (size_t k = levels.size() - 1; k-- > 0;) {
    add.launch(dispatch(sizes[k]), levels[k + 1], len(k + 1), levels[k], len(k));
  }
  // One work-group per block of the result: block w adds entry w of level 0.
  add.launch(dispatch(n), levels[0], len(0), result.buffer, n32);
  return result;
}

DeviceArray prefix_sum_gathered(const DeviceArray& input, const DeviceArray& index, SortKernels kernels) {
  check_storage(input, "prefix sum input");
  check_storage(index, "prefix sum index");
  if (input.len > std::numeric_limits<uint32_t>::max() || index.len > std::numeric_limits<uint32_t>::max()) core::fatal("The gathered prefix sum takes at most 2^32 - 1 values");
  const std::shared_ptr<gpu::Device> shared_device = input.buffer.device();
  gpu::Device& device = *shared_device;
  if (use_chunks(kernels, device)) return chunk_prefix_sum(input, &index, index.len);
  check_work_group_limit(kPrefixBlock, device.limits().max_work_group_size, "prefix sum",
                         device.info().name);
  const uint64_t n = index.len;
  DeviceArray values{gpu::Buffer::of<uint32_t>(shared_device, n), n};
  if (n > 0) {
    device.kernels()
        .get(gpu::KernelSpec{.sources = &kernels::embedded_file,
                             .file = "kernels/prefix_sum.cl",
                             .entry = "prefix_sum_gather_kernel",
                             .work_group_size = {kPrefixBlock, 1, 1}})
        .launch(gpu::fold_workgroup_count(static_cast<uint32_t>((n + kPrefixBlock - 1) / kPrefixBlock)), input.buffer,
                static_cast<uint32_t>(input.len), index.buffer, static_cast<uint32_t>(n), values.buffer);
  }
  return prefix_sum(std::move(values), kernels);
}

}  // namespace vrenna::sort
