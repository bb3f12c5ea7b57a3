// The GPU sort and prefix sum against host references (std::stable_sort, std::inclusive_scan).
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <numeric>
#include <random>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/gpu/buffer.h"
#include "engine/gpu/device.h"
#include "engine/sort/dispatch.h"
#include "engine/sort/radix_sort.h"

namespace vrenna::sort {
namespace {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// Uploads and the final wait go through this one shared device, so finish() in TearDown covers the
// work that the tests in this file queue.
std::shared_ptr<gpu::Device> device() { return gpu::Device::shared(); }

// Work still queued when the process exits (a sort of no keys reads nothing back) can meet
// PoCL's compiler half torn down; wait for it while everything is alive.
class FinishQueuedWork : public ::testing::Environment {
 public:
  void TearDown() override { device()->finish(); }
};
// The initializer runs before main, which registers the environment ahead of the tests. googletest
// takes ownership of the object and deletes it, so nothing here may free it.
const auto* const finish_queued_work =
    ::testing::AddGlobalTestEnvironment(new FinishQueuedWork);

// The length comes from the vector, so it always matches the uploaded element count; tests that
// need a mismatch build a DeviceArray by hand.
DeviceArray upload(const std::vector<uint32_t>& data) {
  return {gpu::Buffer::from(device(), data), data.size()};
}

// Reads back the first `count` elements, which may be fewer than the array holds. A count of 0
// returns before the device is touched, so an empty case does not wait for the work it queued.
std::vector<uint32_t> download(const DeviceArray& array, uint64_t count) {
  if (count == 0) return {};
  return array.buffer.download<uint32_t>(count);
}

// Random keys with many ties: every third key comes from a set of eight, so equal keys are
// spread over many blocks and the order of their values shows whether the sort is stable.
std::vector<uint32_t> make_keys(uint64_t n, uint32_t seed) {
  // The standard fixes the output of mt19937 for a given seed, so a failing case gets the same
  // keys on each run.
  std::mt19937 rng(seed);
  // Neighbours such as 15 and 16, or 4095 and 4096, differ across a 4-bit digit boundary, and the
  // two values with the top bit set would come out first if keys were compared as signed.
  const uint32_t common[8] = {0, 1, 15, 16, 0xffffffffu, 0x80000000u, 4095, 4096};
  std::vector<uint32_t> keys(n);
  for (uint64_t i = 0; i < n; ++i) keys[i] = i % 3 == 0 ? common[rng() % 8] : rng();
  return keys;
}

// Used as sort values, these numbers record where each key stood in the input, so equal keys that
// swap places become visible.
std::vector<uint32_t> iota(uint64_t n) {
  std::vector<uint32_t> values(n);
  std::iota(values.begin(), values.end(), 0u);
  return values;
}

// What the sort must return: pairs stably ordered by the low 4 * ceil(bits / 4) key bits.
Pairs reference_sort(const std::vector<uint32_t>& keys, const std::vector<uint32_t>& values,
                     uint32_t bits) {
  // Whole digits are sorted, so 10 bits become 12 (mask 0xfff) and 13 become 16 (mask 0xffff).
  // Shifting a 32-bit one by 32 is undefined, hence the separate full mask. With 0 bits the mask
  // is 0, all keys compare equal and the input order stays.
  const uint32_t sorted_bits = kBitsPerPass * sort_pass_count(bits);
  const uint32_t mask = sorted_bits >= 32 ? 0xffffffffu : (1u << sorted_bits) - 1u;
  Pairs pairs(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) pairs[i] = {keys[i], values[i]};
  std::stable_sort(pairs.begin(), pairs.end(),
                   [mask](const auto& a, const auto& b) {
                     // Only the masked bits decide the order, but the pair keeps its full key, so
                     // the high bits must come through the device sort unchanged as well.
                     return (a.first & mask) < (b.first & mask);
                   });
  return pairs;
}

Pairs zip(const std::vector<uint32_t>& keys, const std::vector<uint32_t>& values) {
  Pairs pairs(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) pairs[i] = {keys[i], values[i]};
  return pairs;
}

// Compares without printing a million elements on failure.
void expect_pairs_eq(const Pairs& actual, const Pairs& expected) {
  // The sizes must agree first, because the three-iterator mismatch below reads as many expected
  // elements as there are actual ones. A fatal assertion here leaves only this helper; the calling
  // test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  const auto mismatch = std::mismatch(actual.begin(), actual.end(), expected.begin());
  if (mismatch.first != actual.end()) {
    const auto at = mismatch.first - actual.begin();
    FAIL() << "first difference at position " << at << ": (" << mismatch.first->first << ", "
           << mismatch.first->second << ") instead of (" << mismatch.second->first << ", "
           << mismatch.second->second << ")";
  }
}

// The names end up in test names, where googletest accepts only letters, digits and underscores,
// and in failure messages.
const char* kernels_name(SortKernels kernels) {
  switch (kernels) {
    case SortKernels::Chunks:
      return "chunks";
    case SortKernels::WorkGroups:
      return "workgroups";
    case SortKernels::SingleInvocation:
      return "single";
    default:
      return "device";
  }
}

// The tuple holds the key count, the number of key bits and the kernel choice, in the order the
// test unpacks them.
class RadixArgsortTable
    : public ::testing::TestWithParam<std::tuple<uint64_t, uint32_t, SortKernels>> {};

TEST_P(RadixArgsortTable, EqualsStableSortOfThePairs) {
  const auto [n, bits, kernels] = GetParam();
  // The seed depends on size and width but not on the kernels, so the three kernel choices sort
  // identical keys for a given size and width.
  const auto keys = make_keys(n, static_cast<uint32_t>(n * 31 + bits));
  const auto values = iota(n);
  const SortedPairs sorted = radix_argsort(upload(keys), upload(values), bits, kernels);
  // The lengths are checked before the download, which asks for n elements whatever the result
  // claims to hold.
  ASSERT_EQ(sorted.keys.len, n);
  ASSERT_EQ(sorted.values.len, n);
  expect_pairs_eq(zip(download(sorted.keys, n), download(sorted.values, n)),
                  reference_sort(keys, values, bits));
}

// Blocks hold 1024 keys, so 1023 and 1024 fill one block, 1025 spills a single key into a second,
// 65,537 needs 65 and 1,048,577 needs 1025. Widths 10 and 13 are not multiples of four and
// exercise the rounding up to whole digits.
INSTANTIATE_TEST_SUITE_P(SizesAndKeyWidths, RadixArgsortTable,
                         ::testing::Combine(::testing::Values(0, 1, 1023, 1024, 1025, 65537,
                                                              1'048'577),
                                            ::testing::Values(0, 4, 10, 13, 32),
                                            ::testing::Values(SortKernels::WorkGroups,
                                                              SortKernels::Chunks,
                                                              SortKernels::SingleInvocation)),
                         [](const auto& info) {
                           // Gives names such as n1025_bits13_chunks. They have to be unique
                           // within the suite, so each parameter must appear in them.
                           return "n" + std::to_string(std::get<0>(info.param)) + "_bits" +
                                  std::to_string(std::get<1>(info.param)) + "_" +
                                  kernels_name(std::get<2>(info.param));
                         });

// 5000 keys span five blocks, the last one partly filled. As the keys are all equal, the only
// stable result is the input itself, and one swapped pair shows up in the values.
TEST(RadixArgsort, EqualKeysKeepTheirOrderAcrossBlocks) {
  const uint64_t n = 5000;
  const std::vector<uint32_t> keys(n, 0xdeadbeefu);
  const auto values = iota(n);
  const SortedPairs sorted = radix_argsort(upload(keys), upload(values), 32);
  EXPECT_EQ(download(sorted.keys, n), keys);
  EXPECT_EQ(download(sorted.values, n), values);
}

TEST(RadixArgsort, TileSortKeepsDepthOrderInsideEveryTile) {
  // Intersections arrive in depth order (value = depth rank) and are sorted by tile id alone,
  // with as many key bits as the tile count needs.
  const uint32_t tiles = 700;
  // For 700 tiles countl_zero gives 22, so bits is 10, enough for the highest id, 699. The sort
  // then covers 12 bits in three passes.
  const uint32_t bits = 32 - std::countl_zero(tiles);
  std::mt19937 rng(5);
  std::vector<uint32_t> tile_of(20'000);
  for (auto& t : tile_of) t = rng() % tiles;
  const auto depth_rank = iota(tile_of.size());
  const SortedPairs sorted = radix_argsort(upload(tile_of), upload(depth_rank), bits);
  const auto out_tiles = download(sorted.keys, tile_of.size());
  const auto out_depth = download(sorted.values, tile_of.size());
  for (size_t i = 1; i < out_tiles.size(); ++i) {
    ASSERT_LE(out_tiles[i - 1], out_tiles[i]) << i;
    if (out_tiles[i - 1] == out_tiles[i]) {
      // Depth ranks are unique, so within a tile they must rise strictly; an equal rank would mean
      // that a pair was duplicated.
      ASSERT_LT(out_depth[i - 1], out_depth[i]) << i;
    }
  }
}

// With no digit to sort there is no pass, and the result refers to the caller's own buffers
// instead of copies. Code that writes into a result of a zero-bit sort would therefore change its
// input.
TEST(RadixArgsort, ZeroBitsReturnsTheInputsUnchanged) {
  const DeviceArray keys = upload({3, 1, 2});
  const DeviceArray values = upload({7, 8, 9});
  const SortedPairs sorted = radix_argsort(keys, values, 0);
  EXPECT_TRUE(sorted.keys.buffer.same_as(keys.buffer));
  EXPECT_TRUE(sorted.values.buffer.same_as(values.buffer));
}

TEST(RadixArgsort, LeavesTheCallersBuffersUntouched) {
  // Strictly descending keys make a pass that wrote back into the input show up, since sorting
  // moves each of the six elements.
  const std::vector<uint32_t> keys = {5, 4, 3, 2, 1, 0};
  const DeviceArray key_array = upload(keys);
  const DeviceArray value_array = upload(iota(keys.size()));
  (void)radix_argsort(key_array, value_array, 32);
  EXPECT_EQ(download(key_array, keys.size()), keys);
  EXPECT_EQ(download(value_array, keys.size()), iota(keys.size()));
}

TEST(RadixArgsort, FoldedBlockDispatchSortsEveryBlock) {
  // 67,107,841 keys need 65,536 blocks: the block dispatch folds to (256, 256, 1), and the
  // surplus work-groups of every kernel must stay idle. One pass keeps it quick; the reference
  // is a host counting sort by the low digit.
  const uint64_t n = 67'107'841;
  std::vector<uint32_t> keys(n);
  std::mt19937 rng(9);
  for (auto& k : keys) k = rng();
  // Counts go one slot higher than their digit, so after the running sum starts[d] is the number
  // of keys with a smaller digit, which is the first output position for d. Two keys of digit 0
  // and three of digit 1 give 0, 2, 5. The 17th slot ends up as n.
  std::vector<uint64_t> starts(17, 0);
  for (uint32_t k : keys) ++starts[(k & 15u) + 1];
  std::partial_sum(starts.begin(), starts.end(), starts.begin());
  std::vector<uint32_t> expected_values(n);
  for (uint64_t i = 0; i < n; ++i) {
    // Walking the input in order and advancing the digit's position after each write keeps equal
    // digits in input order, so this reference is stable too.
    expected_values[starts[keys[i] & 15u]++] = static_cast<uint32_t>(i);
  }

  // Only the values are compared: they are the original indices, so they fix the whole permutation
  // without a second download of this size.
  const SortedPairs sorted = radix_argsort(upload(keys), upload(iota(n)), 4);
  const auto values = download(sorted.values, n);
  const auto at = std::mismatch(values.begin(), values.end(), expected_values.begin());
  EXPECT_TRUE(at.first == values.end()) << "first difference at " << (at.first - values.begin());
}

TEST(RadixArgsort, LaterSortsAndSumsReuseTheCompiledKernels) {
  (void)radix_argsort(upload({3, 1, 2}), upload({0, 1, 2}), 32);
  (void)prefix_sum(upload(std::vector<uint32_t>(600, 1)));
  // The first sort and sum above warm the kernel cache. The counter belongs to the shared device
  // and may include compiles of earlier tests, so it is compared with this snapshot and not with a
  // fixed number. The loop changes size and bit width, so neither may lead to a new compile.
  const uint64_t compiles = device()->kernels().stats().compiles;
  for (int i = 0; i < 3; ++i) {
    (void)radix_argsort(upload(make_keys(3000, i)), upload(iota(3000)), 13);
    (void)prefix_sum(upload(std::vector<uint32_t>(300'000, 2)));
  }
  EXPECT_EQ(device()->kernels().stats().compiles, compiles);
}

TEST(RadixArgsortDynamic, SortsOnlyTheDeviceHeldCount) {
  const uint64_t capacity = 5000;
  const uint32_t count = 3001;
  const auto keys = make_keys(capacity, 17);
  const auto values = iota(capacity);
  // Both dispatch sizes must be derived from the same count that is uploaded, because the dynamic
  // sort takes the three as separate buffers. 3001 keys make three blocks, although the capacity
  // would fill five.
  const uint32_t blocks = sort_block_count(count);
  const gpu::Groups block = gpu::fold_workgroup_count(blocks);
  const gpu::Groups reduce = gpu::fold_workgroup_count(sort_reduce_workgroups(blocks));
  const SortedPairs sorted = radix_argsort_dynamic(
      upload(keys), upload(values), 32, upload({count}), upload({block.x, block.y, block.z}),
      upload({reduce.x, reduce.y, reduce.z}));
  // The result keeps the capacity as its length, so a caller has to know the live count itself.
  // Elements past it are not compared.
  ASSERT_EQ(sorted.keys.len, capacity);
  const std::vector<uint32_t> live_keys(keys.begin(), keys.begin() + count);
  const std::vector<uint32_t> live_values(values.begin(), values.begin() + count);
  expect_pairs_eq(zip(download(sorted.keys, count), download(sorted.values, count)),
                  reference_sort(live_keys, live_values, 32));
}

TEST(RadixArgsortDynamic, AgreesWithTheHostCountedSort) {
  for (const SortKernels kernels : {SortKernels::WorkGroups, SortKernels::Chunks, SortKernels::SingleInvocation}) {
    // Covers a count spread over many blocks, a single key and none. For n = 0 the downloads are
    // empty, so that case shows only that the calls go through.
    for (const auto& [n, bits] : {std::pair<uint32_t, uint32_t>{70'000, 13}, {1, 32}, {0, 10}}) {
      // A capacity beyond the live count: the chunked kernels split the live count, not it.
      std::vector<uint32_t> keys = make_keys(n + 9000, n + 1);
      const auto values = iota(n + 9000);
      const uint32_t blocks = sort_block_count(n);
      const gpu::Groups block = gpu::fold_workgroup_count(blocks);
      const gpu::Groups reduce = gpu::fold_workgroup_count(sort_reduce_workgroups(blocks));
      const SortedPairs dynamic = radix_argsort_dynamic(
          upload(keys), upload(values), bits, upload({n}), upload({block.x, block.y, block.z}),
          upload({reduce.x, reduce.y, reduce.z}), kernels);
      // Cutting the surplus leaves the same first n keys for the host-counted sort, and iota(n)
      // equals the start of the longer value list, so the two results must match exactly.
      keys.resize(n);
      const SortedPairs host = radix_argsort(upload(keys), upload(iota(n)), bits, kernels);
      EXPECT_EQ(download(dynamic.keys, n), download(host.keys, n)) << n << " " << kernels_name(kernels);
      EXPECT_EQ(download(dynamic.values, n), download(host.values, n)) << n << " " << kernels_name(kernels);
    }
  }
}

TEST(RadixArgsortCounted, SortsTheCountOnTheDeviceAsTheHostCountedSortDoes) {
  for (const SortKernels kernels : {SortKernels::WorkGroups, SortKernels::Chunks, SortKernels::SingleInvocation}) {
    for (const auto& [n, bits] : {std::pair<uint32_t, uint32_t>{70'000, 32}, {3000, 9}, {1, 32}, {0, 10}}) {
      // Surplus capacity past the count, with keys that would sort first if they were read.
      std::vector<uint32_t> keys = make_keys(n + 5000, n + 1);
      for (uint32_t i = n; i < keys.size(); ++i) keys[i] = 0;
      // Unlike the dynamic form, this one takes only the buffer with the count and no dispatch
      // sizes. Surplus values are n or more, so a surplus pair that slipped into the first n
      // results would be noticed in the values too.
      const SortedPairs counted = radix_argsort_counted(upload(keys), upload(iota(n + 5000)), bits,
                                                        upload({n}).buffer, kernels);
      ASSERT_EQ(counted.keys.len, n + 5000u);
      keys.resize(n);
      const SortedPairs host = radix_argsort(upload(keys), upload(iota(n)), bits, kernels);
      EXPECT_EQ(download(counted.keys, n), download(host.keys, n)) << n << " " << kernels_name(kernels);
      EXPECT_EQ(download(counted.values, n), download(host.values, n)) << n << " " << kernels_name(kernels);
    }
  }
}

TEST(RadixArgsortDeathTest, BrokenPreconditionsAreFatal) {
  // The threadsafe style runs each death statement in a freshly started process instead of a bare
  // fork, which matters once the device runtime has threads of its own.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(radix_argsort(upload({1, 2, 3}), upload({1, 2}), 32),
               "Input keys and values must have the same number of elements");
  EXPECT_DEATH(radix_argsort(upload({1, 2}), upload({1, 2}), 33), "Can only sort up to 32 bits");
  // The count buffer holds two elements here, while both dispatch buffers have the three they
  // need, so only the count can trigger the message.
  EXPECT_DEATH(radix_argsort_dynamic(upload({1, 2}), upload({1, 2}), 32, upload({2, 0}),
                                     upload({1, 1, 1}), upload({16, 1, 1})),
               "Dynamic sort count buffer must contain exactly one u32");
  EXPECT_DEATH(radix_argsort_dynamic(upload({1, 2}), upload({1, 2}), 32, upload({2}),
                                     upload({1, 1}), upload({16, 1, 1})),
               "Dynamic dispatch buffers must contain at least three u32 values");
  // An array longer than its buffer would send the kernels past the buffer's end.
  EXPECT_DEATH(radix_argsort(DeviceArray{gpu::Buffer::of<uint32_t>(device(), 4), 5},
                             DeviceArray{gpu::Buffer::of<uint32_t>(device(), 5), 5}, 32),
               "The keys buffer holds 4 elements, fewer than its length 5");
}

// Each output includes its own input element, so {1, 2, 3} gives {1, 3, 6}; an empty input gives
// an empty result.
std::vector<uint32_t> reference_scan(const std::vector<uint32_t>& input) {
  std::vector<uint32_t> out(input.size());
  std::inclusive_scan(input.begin(), input.end(), out.begin());  // u32: wraps modulo 2^32
  return out;
}

class PrefixSumSizes : public ::testing::TestWithParam<std::tuple<uint64_t, SortKernels>> {};

TEST_P(PrefixSumSizes, EqualsInclusiveScan) {
  const auto [n, kernels] = GetParam();
  std::mt19937 rng(static_cast<uint32_t>(n));
  std::vector<uint32_t> input(n);
  // Values below 100 keep even the longest case under 2^32 (33,553,921 * 99 = 3,321,838,179), so
  // wrapping plays no part in this test.
  for (auto& v : input) v = rng() % 100;
  const DeviceArray result = prefix_sum(upload(input), kernels);
  ASSERT_EQ(result.len, n);
  EXPECT_EQ(download(result, n), reference_scan(input));
}

// The lengths sit on and just past powers of 512: 262,144 is 512 * 512, and 33,553,921 is 512 *
// 65,535 + 1, which makes 65,536 pieces of 512.
INSTANTIATE_TEST_SUITE_P(Lengths, PrefixSumSizes,
                         ::testing::Combine(::testing::Values(0, 1, 512, 513, 262'144, 262'145,
                                                              33'553'921),
                                            ::testing::Values(SortKernels::WorkGroups,
                                                              SortKernels::Chunks)),
                         [](const auto& info) {
                           return "n" + std::to_string(std::get<0>(info.param)) + "_" +
                                  kernels_name(std::get<1>(info.param));
                         });

// The gathered sum against the plain sum of the values gathered on the host, an index past the
// input giving 0, for both kernel shapes and lengths around the chunk and block sizes.
TEST(PrefixSumGathered, EqualsTheInclusiveScanOfTheGatheredValues) {
  for (const SortKernels kernels : {SortKernels::WorkGroups, SortKernels::Chunks}) {
    // Input length and index count vary independently: no index at all, fewer indices than input
    // values, and far more, where values are gathered repeatedly.
    for (const auto& [input_len, n] : {std::pair<uint64_t, uint64_t>{1, 0}, {1, 1}, {700, 513}, {5000, 262'145},
                                       {300'000, 70'000}}) {
      std::mt19937 rng(static_cast<uint32_t>(input_len * 7 + n));
      // The index vector keeps at least one element so that there is a buffer to upload when n is
      // 0; the DeviceArray below then sets the real length n.
      std::vector<uint32_t> input(input_len), index(std::max<uint64_t>(n, 1));
      // About half the values carry 0xf0000000, so two of them already push the running sum past
      // 2^32 and wrapping is tested along with the gathering.
      for (auto& v : input) v = rng() % 100 + 0xf0000000u * (rng() % 2);
      // Every tenth index lies past the input (the bounded render's filler slot does).
      for (uint64_t i = 0; i < n; ++i) index[i] = i % 10 == 9 ? static_cast<uint32_t>(input_len + i % 3) : rng() % input_len;
      std::vector<uint32_t> gathered(n);
      // With 700 inputs, positions 9, 19 and 29 hold indices 700, 701 and 702. They add 0, so the
      // sum stays level there.
      for (uint64_t i = 0; i < n; ++i) gathered[i] = index[i] < input_len ? input[index[i]] : 0u;
      const DeviceArray result =
          prefix_sum_gathered(upload(input), DeviceArray{upload(index).buffer, n}, kernels);
      ASSERT_EQ(result.len, n);
      EXPECT_EQ(download(result, n), reference_scan(gathered)) << input_len << " " << n << " " << kernels_name(kernels);
    }
  }
}

TEST(PrefixSum, WrapsModuloTwoToThe32) {
  const std::vector<uint32_t> input(70'000, 0xf0000001u);
  const auto out = download(prefix_sum(upload(input)), input.size());
  EXPECT_EQ(out, reference_scan(input));
  // A literal check that does not rest on reference_scan: 2 * 0xf0000001 is 0x1e0000002, and
  // dropping the carry leaves 0xe0000002.
  EXPECT_EQ(out[1], 0xe0000002u);
}

}  // namespace
}  // namespace vrenna::sort
