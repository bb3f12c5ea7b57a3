// The ISP array routines on a probe kernel: clearing, the per-group reduction into shared rows,
// the shifted scaled add, the unrolled dot product, and the refusal of run-time range bounds.
#include <gtest/gtest.h>

#include "engine/gpu/kernel.h"
#include "vrenna_photo_isp_gpu_test_embedded.h"

namespace vrenna::photo_isp {
namespace {

gpu::KernelSpec probe(bool runtime_bound) {
  gpu::KernelSpec s{.sources = &test_kernels::embedded_file, .file = "tests/kernels/ppisp_probe.cl",
                    .entry = "ppisp_probe", .work_group_size = {64, 1, 1}};
  s.defines.set("RUNTIME_BOUND", runtime_bound);
  return s;
}

TEST(PpispArrayTest, RoutinesOnAProbeKernel) {
  const auto device = gpu::Device::shared();
  std::vector<float> p(12);
  for (size_t i = 0; i < p.size(); ++i) p[i] = float(i);
  const auto pb = gpu::Buffer::from(device, p);
  const auto out = gpu::Buffer::of<float>(device, 2 * 45 + 11);
  device->kernels().get(probe(false)).launch(gpu::Groups{1, 1, 1}, pb, out, 45u);
  const auto r = out.download<float>();
  // Two groups of 32 lanes: every entry sums to 32, entry 2 to the sum of the group's indices.
  for (int g = 0; g < 2; ++g)
    for (int i = 0; i < 45; ++i) {
      const float want = i == 2 ? float(32 * 31 / 2 + 32 * 32 * g) : 32.0f;
      EXPECT_EQ(r[g * 45 + i], want) << "group " << g << " entry " << i;
    }
  // A[0] untouched, A[i + 1] = 100 + 2 (i + 1).
  EXPECT_EQ(r[90], 100.0f);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(r[91 + i], 100.0f + 2.0f * float(i + 1)) << i;
  // 0.5 + sum of P[1 + i] * (i + 1).
  float dot = 0.5f;
  for (int i = 0; i < 9; ++i) dot += float(1 + i) * float(i + 1);
  EXPECT_EQ(r[100], dot);
}

TEST(PpispArrayTest, RunTimeBoundFailsTheBuild) {
  auto kernel = gpu::Device::shared()->kernels().try_get(probe(true));
  EXPECT_FALSE(kernel.has_value());
}

}  // namespace
}  // namespace vrenna::photo_isp
