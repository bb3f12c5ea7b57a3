#pragma once
// A double-precision host model of the photometric ISP, written from the formulas rather than
// from the kernels, for checking the forward kernel and differentiating by central differences.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/loss/photo-isp/ppisp.h"

namespace vrenna::photo_isp::testing {

// Flat parameter lists in the kernels' row-major layouts.
struct HostParams {
  std::vector<double> exposure;        // [F]
  std::vector<double> local_exposure;  // [F, 9]
  std::vector<double> vignetting;      // [G, 3, 5]
  std::vector<double> color;           // [F, 8]
  std::vector<double> crf;             // [G, 3, 4]
};

struct HostImage {
  std::uint32_t h = 0, w = 0, channels = 3;
  std::vector<double> data;  // [h, w, channels]
};

struct ModelSetup {
  std::uint32_t camera_idx = 0;
  std::uint32_t frame_idx = 0;
  PpispStages stages;
  bool with_local = false;
};

// The corrected image.
HostImage reference_forward(const HostParams& params, const HostImage& rgb, const ModelSetup& setup);

// sum(v_out * forward(params, rgb)), the scalar whose derivatives the backward computes.
double reference_loss(const HostParams& params, const HostImage& rgb, const std::vector<double>& v_out,
                      const ModelSetup& setup);

// The parameter entry behind gradient entry i (0..44) for the given rows.
double& gradient_entry_param(HostParams& params, std::size_t i, const ModelSetup& setup);

}  // namespace vrenna::photo_isp::testing
