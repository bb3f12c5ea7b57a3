#pragma once
// Writing splat sets as binary little-endian PLY files with the header comments that the
// application and the next run read back.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "engine/splat-files/io.h"
#include "engine/splat-files/splat_data.h"

namespace vrenna::splat_files {

// A splat set as read back from the device: transforms [N,10] (mean, rotation quaternion,
// log-scales), sh_coeffs [N,K,3], raw_opacities [N]. Any 3D filter is already baked in.
struct HostSplats {
  std::vector<float> transforms;
  std::vector<float> sh_coeffs;
  std::vector<float> raw_opacities;
  std::uint32_t coeffs_per_channel = 1;  // K
  SplatRenderMode render_mode = SplatRenderMode::Default;

  std::size_t num_splats() const { return raw_opacities.size(); }
};

struct ExportError {
  enum class Kind { FetchFailed, DataConversion, Serialize };
  Kind kind = Kind::Serialize;
  std::string detail;  // the writer's own detail for Serialize
  std::string message() const;
};

// An error with the context it passed through; `chain` is outermost first.
struct ContextError {
  std::vector<std::string> chain;
  std::string message() const { return chain.empty() ? std::string() : chain.front(); }
  // "outer: inner: cause", the form written to logs.
  std::string full() const;
};

// Shortest decimal text that reads back as the same float, never with an exponent.
std::string format_axis_value(float v);

std::expected<std::vector<std::uint8_t>, ExportError> export_splat_ply(const HostSplats& splats,
                                                                       std::optional<std::array<float, 3>> up_axis);

// "{iter}" in the template replaced by the iteration, zero-padded to the digit count of `digit_base`.
std::string export_file_name(const std::string& name_template, std::uint32_t iteration, std::uint32_t digit_base);

// Creates the export folder with its missing parents; an existing folder is fine.
std::optional<ContextError> create_export_folder(const std::filesystem::path& folder);

// Creates the folder, writes the file (atomically: a temporary file in the same folder, renamed
// over the target) and returns its path.
std::expected<std::filesystem::path, ContextError> export_at_iteration(const HostSplats& splats,
                                                                       const std::filesystem::path& folder,
                                                                       const std::string& name_template,
                                                                       std::uint32_t iteration, std::uint32_t digit_base,
                                                                       std::optional<std::array<float, 3>> up_axis);

}  // namespace vrenna::splat_files
