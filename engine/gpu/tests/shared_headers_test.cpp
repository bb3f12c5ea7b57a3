#include <gtest/gtest.h>

#include <numeric>
#include <random>

#include "engine/gpu/kernel.h"
#include "vrenna_gpu_test_embedded.h"

namespace vrenna::gpu {
namespace {

KernelSpec shared_spec(std::string_view entry, std::uint32_t wg) {
  return KernelSpec{.sources = &test_kernels::embedded_file,
                    .file = "kernels/shared.cl",
                    .entry = entry,
                    .work_group_size = {wg}};
}

// Work-group scans and sums equal the standard library's over each work-group.
class WorkGroupScanTest : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(WorkGroupScanTest, EqualsStdScansPerWorkGroup) {
  const std::uint32_t wg = GetParam();
  const std::uint32_t groups = 3;
  const std::size_t n = std::size_t{wg} * groups;
  auto device = Device::shared();
  std::mt19937 rng(wg);
  std::vector<std::uint32_t> in(n);
  std::vector<float> in_f(n);
  for (std::size_t i = 0; i < n; ++i) {
    // Large values so that the sums wrap around: unsigned arithmetic must match exactly.
    in[i] = (i % 7 == 0) ? 0xfffffff0u + static_cast<std::uint32_t>(rng() % 16) : rng() % 1000;
    in_f[i] = static_cast<float>(rng() % 64) * 0.25f;  // exact in f32 whatever the order
  }
  Buffer b_in = Buffer::from(device, in), b_in_f = Buffer::from(device, in_f);
  Buffer inclusive = Buffer::of<std::uint32_t>(device, n), exclusive = Buffer::of<std::uint32_t>(device, n),
         sums = Buffer::of<std::uint32_t>(device, n), totals = Buffer::of<std::uint32_t>(device, n),
         sums_f = Buffer::of<float>(device, n);
  device->kernels().get(shared_spec("scans", wg)).launch(Groups{groups}, b_in, b_in_f, inclusive, exclusive, sums, totals, sums_f);

  auto got_in = inclusive.download<std::uint32_t>(), got_ex = exclusive.download<std::uint32_t>(),
       got_sum = sums.download<std::uint32_t>(), got_total = totals.download<std::uint32_t>();
  auto got_f = sums_f.download<float>();
  for (std::uint32_t g = 0; g < groups; ++g) {
    auto first = in.begin() + std::ptrdiff_t{g} * wg, last = first + wg;
    std::vector<std::uint32_t> want_in(wg), want_ex(wg);
    std::inclusive_scan(first, last, want_in.begin());
    std::exclusive_scan(first, last, want_ex.begin(), 0u);
    std::uint32_t want_sum = std::accumulate(first, last, 0u);
    float want_f = std::accumulate(in_f.begin() + std::ptrdiff_t{g} * wg, in_f.begin() + std::ptrdiff_t{g + 1} * wg, 0.0f);
    for (std::uint32_t l = 0; l < wg; ++l) {
      std::size_t i = std::size_t{g} * wg + l;
      ASSERT_EQ(got_in[i], want_in[l]) << "group " << g << " lane " << l;
      ASSERT_EQ(got_ex[i], want_ex[l]) << "group " << g << " lane " << l;
      ASSERT_EQ(got_sum[i], want_sum);
      ASSERT_EQ(got_total[i], want_sum);
      ASSERT_EQ(got_f[i], want_f);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, WorkGroupScanTest, ::testing::Values(1u, 100u, 256u));

TEST(FloatAtomicAddTest, SumsAMillionConcurrentAddsExactly) {
  auto device = Device::shared();
  // 200 invocations x 50 work-groups x 100 repeats = 1,000,000 adds to each target. The values
  // are multiples of 1/4 and every partial sum stays below 2^22, so any order of the additions
  // gives the exact total: a lost or doubled update shows.
  Kernel adds = device->kernels().get(shared_spec("atomic_adds", 200));
  Buffer values = Buffer::from(device, std::vector<float>{0.25f, 0.5f, 1.0f, 1.75f});
  Buffer target = Buffer::of<float>(device, 3);
  target.fill_zero();
  adds.launch(Groups{50}, values, 4u, 100u, target);
  auto sums = target.download<float>();
  EXPECT_EQ(sums[0], 875000.0f) << "compare-and-swap add";
  EXPECT_EQ(sums[1], 875000.0f) << (device->uses_hardware_float_atomics() ? "hardware add" : "default add");
  EXPECT_EQ(sums[2], 875000.0f) << "local add, then one global add per work-group";
}

}  // namespace
}  // namespace vrenna::gpu
