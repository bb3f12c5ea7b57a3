/*
 * Pins the host-side arithmetic that sizes the dispatches and tables of the sort and prefix sum,
 * and the checks that abort on bad input. The tests call these functions on plain numbers and
 * shapes, so they need no device. Many cases come in pairs on either side of a boundary, where a
 * rounding or limit error would show first.
 */
#include <cmath>
#include <cstdint>
#include <ostream>

#include <gtest/gtest.h>

#include "engine/sort/dispatch.h"

namespace vrenna::gpu {
// googletest finds PrintTo by argument-dependent lookup, so it has to live in the namespace of
// Groups; a failed comparison then prints the three counts.
void PrintTo(const Groups& d, std::ostream* os) {
  *os << "(" << d.x << ", " << d.y << ", " << d.z << ")";
}
}  // namespace vrenna::gpu

namespace vrenna::sort {
namespace {

// The sort relies on the shared fold rule for both of its dispatches.
TEST(SortDispatch, FoldKeepsSmallCountsOneDimensionalAndFoldsLargeOnes) {
  struct Case {
    uint32_t v;
    gpu::Groups expected;
  };
  // 65535 is the last count kept in one row. The folded cases fit y = ceil(sqrt(v)) and x = ceil(v
  // / y): for 100,000 that is y = 317 and x = 316.
  const Case cases[] = {
      {0, {0, 1, 1}},
      {1, {1, 1, 1}},
      {65535, {65535, 1, 1}},
      {65536, {256, 256, 1}},         // 67,107,841 keys: the first folded block dispatch
      {65537, {256, 257, 1}},         // y = ceil(sqrt(65537)) = 257
      {4'194'304, {2048, 2048, 1}},
      {100'000, {316, 317, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(gpu::fold_workgroup_count(c.v), c.expected) << "v = " << c.v;
  }
}

TEST(SortDispatch, FoldCoversEveryWorkgroupWithinTheDimensionLimit) {
  // v is 64 bits wide so that v * 3 + 7 cannot wrap and keep the loop running. The upper bound,
  // 65535 * 65535, still fits in 32 bits, so the cast below loses nothing.
  for (uint64_t v = 65536; v <= uint64_t{65535} * 65535; v = v * 3 + 7) {
    const gpu::Groups d = gpu::fold_workgroup_count(static_cast<uint32_t>(v));
    // The grid may exceed v but must not fall short, or some blocks would go unprocessed. For
    // 65537 it is 256 x 257 = 65792, a surplus of 255.
    EXPECT_GE(d.total(), v);
    EXPECT_LE(d.x, kMaxDispatchDim);
    EXPECT_LE(d.y, kMaxDispatchDim);
    // The surplus is less than one row of the grid.
    EXPECT_LT(d.total() - v, d.x);
  }
}

TEST(SortDispatch, BlockAndReduceCountsFollowTheKeyCount) {
  struct Case {
    uint64_t keys;
    uint32_t blocks;
    uint32_t reduce;
  };
  // A block is 1024 keys, and each started group of 1024 blocks adds 16 reduce work-groups.
  // 1,048,577 keys make 1025 blocks, hence two groups and 32 work-groups.
  const Case cases[] = {
      {0, 0, 0},
      {1, 1, 16},
      {1024, 1, 16},
      {1025, 2, 16},
      {1'048'576, 1024, 16},
      {1'048'577, 1025, 32},
      {67'107'840, 65535, 16 * 64},
      {67'107'841, 65536, 16 * 64},
      {67'108'865, 65537, 16 * 65},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sort_block_count(c.keys), c.blocks) << c.keys;
    EXPECT_EQ(sort_reduce_workgroups(c.blocks), c.reduce) << c.keys;
  }
  // Where the two dispatches start to fold.
  EXPECT_EQ(gpu::fold_workgroup_count(sort_block_count(67'107'840)).y, 1u);
  EXPECT_EQ(gpu::fold_workgroup_count(sort_block_count(67'107'841)),
            (gpu::Groups{256, 256, 1}));
  // 4,193,280 blocks are exactly 4095 groups of 1024, giving 65,520 work-groups, which fit in one
  // row. One more block makes 4096 groups and 65,536 work-groups, one past the limit.
  EXPECT_EQ(gpu::fold_workgroup_count(sort_reduce_workgroups(4'193'280)).y, 1u);
  EXPECT_GT(gpu::fold_workgroup_count(sort_reduce_workgroups(4'193'281)).y, 1u);
}

TEST(SortDispatch, PassesAndTableSizes) {
  EXPECT_EQ(sort_pass_count(0), 0u);
  EXPECT_EQ(sort_pass_count(1), 1u);
  EXPECT_EQ(sort_pass_count(4), 1u);
  // Pass counts round up to whole 4-bit digits, so 10 bits take 3 passes and really sort by 12.
  EXPECT_EQ(sort_pass_count(10), 3u);
  EXPECT_EQ(sort_pass_count(13), 4u);
  EXPECT_EQ(sort_pass_count(32), 8u);

  EXPECT_EQ(sort_counts_len(0), 0u);
  // 1025 keys fill two blocks, and each block has 16 counters.
  EXPECT_EQ(sort_counts_len(1025), 32u);
  // The reduced table holds whole 1024-entry windows of the scan, never none.
  EXPECT_EQ(sort_reduced_len(0), 1024u);
  EXPECT_EQ(sort_reduced_len(1), 1024u);
  EXPECT_EQ(sort_reduced_len(uint64_t{65536} * 1024), 1024u);      // R = 64, 1024 entries
  EXPECT_EQ(sort_reduced_len(uint64_t{65536} * 1024 + 1), 2048u);  // R = 65, 1040 entries
}

TEST(SortDispatch, ChunksGrowWithTheElementsUpToTheirLimit) {
  // One chunk per started 4096 elements, at least one even for no elements, and at most 64. The
  // last case does not fit in 32 bits, so it also catches a count narrowed too early.
  const std::pair<uint64_t, uint32_t> cases[] = {
      {0, 1}, {1, 1}, {4096, 1}, {4097, 2}, {64 * 4096, 64}, {64 * 4096 + 1, 64}, {uint64_t{1} << 33, 64}};
  for (const auto& [elements, chunks] : cases) EXPECT_EQ(sort_chunk_count_for(elements), chunks) << elements;
}

// A sort pass's chunks: 2,048 keys each, capped so that the count table (bins x chunks) stays
// within 32 Ki words, and never more than 64.
TEST(SortDispatch, SortChunksGrowWithTheKeysUpToTheTableLimitOfTheirDigit) {
  struct Case {
    uint64_t elements;
    uint32_t digit_bits;
    uint32_t chunks;
  };
  // The table limit divided by the bins gives the cap: 32,768 / 2^12 = 8 chunks for 12-bit digits,
  // 16 for 11 and 32 for 10. At 9 bits and below the general cap of 64 decides. Under the cap the
  // key count rules: 5000 keys need 3 chunks.
  const Case cases[] = {{0, 11, 1},           {1, 11, 1},        {2048, 11, 1},     {2049, 11, 2},
                        {16 * 2048, 11, 16},  {16 * 2048 + 1, 11, 16},               {uint64_t{1} << 33, 11, 16},
                        {100'000, 9, 49},     {64 * 2048 + 1, 9, 64},               {1'000'000, 10, 32},
                        {1'000'000, 12, 8},   {1'000'000, 4, 64}, {5000, 12, 3}};
  for (const Case& c : cases)
    EXPECT_EQ(sort_pass_chunk_count_for(c.elements, c.digit_bits), c.chunks) << c.elements << " " << c.digit_bits;
}

TEST(PrefixSumLevels, LevelSizesEndWithTheFirstThatFitsOneBlock) {
  // Up to 512 elements the first scan already covers everything, so there are no levels.
  EXPECT_TRUE(prefix_sum_levels(0).empty());
  EXPECT_TRUE(prefix_sum_levels(512).empty());
  EXPECT_EQ(prefix_sum_levels(513), (std::vector<uint64_t>{2}));
  EXPECT_EQ(prefix_sum_levels(262'144), (std::vector<uint64_t>{512}));
  // Each level has one entry per block of 512 in the one before: 262,145 gives 513, which is still
  // over one block and so needs a further level of 2.
  EXPECT_EQ(prefix_sum_levels(262'145), (std::vector<uint64_t>{513, 2}));
  EXPECT_EQ(prefix_sum_levels(33'553'921), (std::vector<uint64_t>{65'536, 128}));
}

// contiguous is left at its default, which ValidInputsPass needs to be true; the strided case
// clears it explicitly.
SortTensorShape vec(uint64_t n) { return {.rank = 1, .first_dim = n, .elements = n}; }

TEST(SortChecksDeathTest, BrokenPreconditionsAbortWithTheirMessage) {
  SortTensorShape strided = vec(8);
  strided.contiguous = false;
  SortTensorShape scalar{.rank = 0, .first_dim = 0, .elements = 1};

  // EXPECT_DEATH runs the call in a child process and matches its stderr against a regular
  // expression, hence the escaped parentheses.
  EXPECT_DEATH(check_sort_inputs(vec(3), vec(4), 32),
               "Input keys and values must have the same number of elements \\(keys: 3, "
               "values: 4\\)");
  EXPECT_DEATH(check_sort_inputs(vec(8), vec(8), 33), "Can only sort up to 32 bits");
  EXPECT_DEATH(check_sort_inputs(strided, vec(8), 32), "Please ensure input keys are contiguous");
  EXPECT_DEATH(check_sort_inputs(vec(8), strided, 32),
               "Please ensure input values are contiguous");
  // A scalar holds one element but has no first dimension to take a key count from.
  EXPECT_DEATH(check_sort_inputs(scalar, vec(8), 32), "index out of bounds");
  // Order: the length check comes before the bit check.
  EXPECT_DEATH(check_sort_inputs(vec(3), vec(4), 40), "same number of elements");

  EXPECT_DEATH(check_dynamic_sort_inputs(vec(8), vec(8), 32, vec(2), vec(3), vec(3)),
               "Dynamic sort count buffer must contain exactly one u32 \\(length: 2\\)");
  // The two dispatch buffers are made too short in turn, so that a check covering just one of them
  // would fail here or in the next case.
  EXPECT_DEATH(check_dynamic_sort_inputs(vec(8), vec(8), 32, vec(1), vec(2), vec(3)),
               "Dynamic dispatch buffers must contain at least three u32 values");
  EXPECT_DEATH(check_dynamic_sort_inputs(vec(8), vec(8), 32, vec(1), vec(3), vec(2)),
               "Dynamic dispatch buffers must contain at least three u32 values");
  EXPECT_DEATH(check_dynamic_sort_inputs(vec(8), vec(8), 33, vec(1), vec(3), vec(3)),
               "Can only sort up to 32 bits");
}

TEST(SortChecksDeathTest, TooSmallWorkGroupsAreRefused) {
  EXPECT_DEATH(check_work_group_limit(512, 256, "prefix sum", "tiny"),
               "The prefix sum needs work-groups of 512 invocations, but the device \"tiny\" "
               "allows at most 256");
  // The limit is inclusive. This call runs in the test process itself, so a refusal would abort
  // the whole run.
  check_work_group_limit(512, 512, "prefix sum", "enough");
}

// There is nothing to assert: a check that fails aborts, so returning is the pass. The cases
// include the accepted extremes, no keys with 0 bits and the full 32 bits, and a dispatch buffer
// longer than three values.
TEST(SortChecks, ValidInputsPass) {
  check_sort_inputs(vec(0), vec(0), 0);
  check_sort_inputs(vec(5), vec(5), 32);
  check_dynamic_sort_inputs(vec(9), vec(9), 13, vec(1), vec(3), vec(4));
}

}  // namespace
}  // namespace vrenna::sort
