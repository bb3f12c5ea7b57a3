#pragma once
// Between host splat data (as files hold it) and the trainable splat set on the device.

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "engine/render/gaussian_splats.h"
#include "engine/splat-files/ply_export.h"
#include "engine/splat-files/splat_data.h"

namespace vrenna::splat_files {

// Missing lists get defaults: identity rotations, log-scales -4, degree-0 coefficients 0.5,
// raw opacities 0. A set without splats, or with a coefficient count that is no SH degree, is
// an error: such data comes from files and must not end the program.
std::expected<render::Splats, std::string> splats_from_splat_data(
    SplatData data, SplatRenderMode render_mode, const std::shared_ptr<gpu::Device>& device = gpu::Device::shared());

// Bakes the 3D filter in and reads the three parameters back.
std::expected<HostSplats, ExportError> host_splats_for_export(render::Splats splats);

std::expected<std::filesystem::path, ContextError> export_at_iteration(render::Splats splats,
                                                                       const std::filesystem::path& folder,
                                                                       const std::string& name_template,
                                                                       std::uint32_t iteration, std::uint32_t digit_base,
                                                                       std::optional<std::array<float, 3>> up_axis);

}  // namespace vrenna::splat_files
