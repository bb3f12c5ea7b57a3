// The tensor forms: element types carried through, shapes, and their own preconditions.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/sort/tensor_sort.h"

namespace vrenna::sort {
namespace {

using tensor::DType;
using tensor::Shape;
using tensor::Tensor;

// Queued work must not outlive the test program's device (see radix_sort_test.cpp).
class FinishQueuedWork : public ::testing::Environment {
 public:
  void TearDown() override { gpu::Device::shared()->finish(); }
};
// As in the other test program, googletest owns the registered object and runs its TearDown after
// the last test.
const auto* const finish_queued_work =
    ::testing::AddGlobalTestEnvironment(new FinishQueuedWork);

TEST(TensorSort, SortsAndKeepsTheElementTypes) {
  const Tensor keys = Tensor::from_vector(std::vector<uint32_t>{30, 10, 20, 10});
  const Tensor values = Tensor::from_vector(std::vector<int32_t>{-1, -2, -3, -4});
  // Eight bits cover the largest key, 30, in two passes. The two keys of 10 stand at positions 1
  // and 3, so a stable sort must put -2 before -4. The negative values have to come back as I32
  // with their bits unchanged.
  const auto [sorted_keys, sorted_values] = radix_argsort(keys, values, 8);
  EXPECT_EQ(sorted_keys.dtype(), DType::U32);
  EXPECT_EQ(sorted_values.dtype(), DType::I32);
  EXPECT_EQ(sorted_keys.shape(), Shape{4});
  EXPECT_EQ(sorted_keys.to_vector<uint32_t>(), (std::vector<uint32_t>{10, 10, 20, 30}));
  EXPECT_EQ(sorted_values.to_vector<int32_t>(), (std::vector<int32_t>{-2, -4, -3, -1}));
}

TEST(TensorSort, DynamicCountSortsOnlyTheLivePairs) {
  const Tensor keys = Tensor::from_vector(std::vector<uint32_t>{9, 8, 7, 6, 5});
  const Tensor values = Tensor::arange(5, DType::U32);
  // Three live keys fit in one block, hence the {1, 1, 1} dispatch, and four bits are enough for
  // 9. The keys past the count, 6 and 5, are smaller than the live ones and would move to the
  // front if they were read.
  const auto [sorted_keys, sorted_values] = radix_argsort_dynamic(
      keys, values, 4, Tensor::from_vector(std::vector<uint32_t>{3}),
      Tensor::from_vector(std::vector<uint32_t>{1, 1, 1}),
      Tensor::from_vector(std::vector<uint32_t>{16, 1, 1}));
  const auto k = sorted_keys.to_vector<uint32_t>();
  const auto v = sorted_values.to_vector<uint32_t>();
  // Only the first three elements are compared, since the test expects nothing of what lies past
  // the live count.
  EXPECT_EQ(std::vector<uint32_t>(k.begin(), k.begin() + 3), (std::vector<uint32_t>{7, 8, 9}));
  EXPECT_EQ(std::vector<uint32_t>(v.begin(), v.begin() + 3), (std::vector<uint32_t>{2, 1, 0}));
}

TEST(TensorSort, PrefixSumKeepsTheShapeAndType) {
  const Tensor counts = Tensor::from_vector(std::vector<uint32_t>{1, 2, 3, 0, 4});
  const Tensor sums = prefix_sum(counts);
  EXPECT_EQ(sums.shape(), Shape{5});
  EXPECT_EQ(sums.dtype(), DType::U32);
  EXPECT_EQ(sums.to_vector<uint32_t>(), (std::vector<uint32_t>{1, 3, 6, 6, 10}));
  // An empty tensor is valid input and keeps its one dimension of length 0.
  EXPECT_EQ(prefix_sum(Tensor::empty(Shape{0}, DType::U32)).shape(), Shape{0});
}

TEST(TensorSortDeathTest, NarrowElementsAndMissingDimensionsAreFatal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The tensors are built by lambdas inside each death statement, so they are created in the
  // process that is expected to die.
  const auto bytes = [] { return Tensor::zeros(Shape{4}, DType::U8); };
  const auto words = [] { return Tensor::zeros(Shape{4}, DType::U32); };
  EXPECT_DEATH(radix_argsort(bytes(), words(), 32),
               "The sort keys must have 32-bit elements, not u8");
  EXPECT_DEATH(radix_argsort(words(), bytes(), 32), "The sort values must have 32-bit elements");
  EXPECT_DEATH(prefix_sum(bytes()), "The prefix sum input must have 32-bit elements");
  // Shape{} has no dimension at all and so no length to sort by, unlike Shape{0}, which the prefix
  // sum accepts as empty.
  EXPECT_DEATH(radix_argsort(Tensor::zeros(Shape{}, DType::U32), words(), 32),
               "index out of bounds: the keys tensor has no dimensions");
  // The expected text is a regular expression, so the literal parentheses need escaping.
  EXPECT_DEATH(radix_argsort(words(), Tensor::zeros(Shape{5}, DType::U32), 32),
               "Input keys and values must have the same number of elements \\(keys: 4, "
               "values: 5\\)");
}

}  // namespace
}  // namespace vrenna::sort
