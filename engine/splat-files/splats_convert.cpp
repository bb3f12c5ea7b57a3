/*
 * Converts splat sets in both directions between host lists and the device. On the way in, absent
 * lists are filled first, then the list sizes are checked against one splat count, and only then
 * is the device set built. On the way out, the filter is baked, the tensors are read back as
 * floats, and the host overload of the export writes them.
 */
#include "engine/splat-files/splats_convert.h"

#include <fmt/format.h>

namespace vrenna::splat_files {

std::expected<render::Splats, std::string> splats_from_splat_data(SplatData data, SplatRenderMode render_mode,
                                                                 const std::shared_ptr<gpu::Device>& device) {
  const std::size_t n = data.num_splats();
  // Leaving here also keeps the division by n further down away from zero.
  if (n == 0) return std::unexpected(std::string("Splat data has no splats"));
  // The splat count rounds down: 7 values count as 2 splats, and the seventh is cut off.
  if (data.means.size() != n * 3) data.means.resize(n * 3);
  // A moved-from list leaves the optional engaged, so the test below still tells whether rotations
  // were given.
  std::vector<float> rotations = data.rotations ? std::move(*data.rotations) : std::vector<float>();
  if (!data.rotations) {
    rotations.reserve(n * 4);
    for (std::size_t i = 0; i < n; ++i) rotations.insert(rotations.end(), {1.0f, 0.0f, 0.0f, 0.0f});
  }
  std::vector<float> log_scales = data.log_scales ? std::move(*data.log_scales) : std::vector<float>(n * 3, -4.0f);
  std::vector<float> sh = data.sh_coeffs ? std::move(*data.sh_coeffs) : std::vector<float>(n * 3, 0.5f);
  std::vector<float> opacities = data.raw_opacities ? std::move(*data.raw_opacities) : std::vector<float>(n, 0.0f);
  const std::size_t k = sh.size() / n / 3;
  // For 2 splats, 24 values give k = 4, which is degree 1. With 25 values k is still 4, but 4 * 2
  // * 3 differs from 25, so the leftover value is refused.
  if (k * n * 3 != sh.size() || !sh_degree_from_coeffs(static_cast<std::uint32_t>(k)))
    return std::unexpected(fmt::format("Invalid nr. of sh bases {}", k));
  if (rotations.size() != n * 4 || log_scales.size() != n * 3 || opacities.size() != n)
    return std::unexpected(std::string("Splat data lists describe different numbers of splats"));
  return render::Splats::from_host_data(data.means, rotations, log_scales, sh, opacities, render_mode, device);
}

std::expected<HostSplats, ExportError> host_splats_for_export(render::Splats splats) {
  render::Splats baked = std::move(splats).bake_3d_filter();
  const auto& t = baked.transforms.value();
  const auto& sh = baked.sh_coeffs.value();
  const auto& op = baked.raw_opacities.value();
  for (const auto* tensor : {&t, &sh, &op})
    if (tensor->dtype() != tensor::DType::F32) return std::unexpected(ExportError{ExportError::Kind::DataConversion, {}});
  HostSplats host;
  host.transforms = t.to_vector<float>();
  host.sh_coeffs = sh.to_vector<float>();
  host.raw_opacities = op.to_vector<float>();
  // Rank 3 holds the coefficient count in its second dimension; other ranks count as degree 0.
  host.coeffs_per_channel = sh.rank() == 3 ? static_cast<std::uint32_t>(sh.dim(1)) : 1;
  host.render_mode = baked.render_mode;
  return host;
}

std::expected<std::filesystem::path, ContextError> export_at_iteration(render::Splats splats,
                                                                       const std::filesystem::path& folder,
                                                                       const std::string& name_template,
                                                                       std::uint32_t iteration, std::uint32_t digit_base,
                                                                       std::optional<std::array<float, 3>> up_axis) {
  // The folder comes first, as for host data: a folder that cannot be made costs no read-back.
  if (auto e = create_export_folder(folder)) return std::unexpected(std::move(*e));
  auto host = host_splats_for_export(std::move(splats));
  if (!host) return std::unexpected(ContextError{{"Serializing splat data", host.error().message()}});
  // Resolves to the overload for host data, so this is no recursion.
  return export_at_iteration(*host, folder, name_template, iteration, digit_base, up_axis);
}

}  // namespace vrenna::splat_files
