/*
 * Turns a splat set in host memory into a binary PLY file named after its iteration.
 * export_at_iteration drives the work: it creates the folder, builds the name, serializes the set
 * into one buffer and passes that to write_atomically. A step that fails ends the export with the
 * target file untouched, and its ContextError names the step first and the cause after it. The
 * axis and render mode comments in the header use the wording that ply_import.cpp looks for, so
 * both sides must change together.
 */
#include "engine/splat-files/ply_export.h"

#include <fcntl.h>
#include <unistd.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace vrenna::splat_files {

std::string ExportError::message() const {
  switch (kind) {
    case Kind::FetchFailed: return "Failed to fetch splat data from GPU";
    case Kind::DataConversion: return "Failed to convert tensor data to f32 - data may be corrupted";
    case Kind::Serialize: return fmt::format("PLY serialization failed: Error while serializing ply: {}", detail);
  }
  return {};
}

std::string ContextError::full() const {
  std::string out;
  for (const auto& m : chain) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

std::string format_axis_value(float v) {
  // Fixed notation is longest for tiny values, with some 45 digits after the point, so 128
  // characters are enough and r.ec needs no check.
  char buf[128];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::expected<std::vector<std::uint8_t>, ExportError> export_splat_ply(const HostSplats& splats,
                                                                       std::optional<std::array<float, 3>> up_axis) {
  const std::size_t n = splats.num_splats();
  const std::size_t k = splats.coeffs_per_channel;
  auto degree = sh_degree_from_coeffs(splats.coeffs_per_channel);
  // The degree test also rules out K = 0, for which k - 1 below would wrap around. The size tests
  // keep the row pointers inside the lists: 2 splats with K = 4 need 20 transform floats and 24
  // coefficients.
  if (!degree || splats.transforms.size() != n * 10 || splats.sh_coeffs.size() != n * k * 3)
    return std::unexpected(ExportError{ExportError::Kind::DataConversion, {}});
  const std::size_t rest = std::min<std::size_t>(3 * (k - 1), 72);

  std::string header = "ply\nformat binary_little_endian 1.0\ncomment Exported from Vrenna\n";
  // Without an axis the header says y, which parse_up_axis_comments reads as (0, -1, 0).
  if (up_axis)
    header += fmt::format("comment Vertical axis: {} {} {}\n", format_axis_value((*up_axis)[0]),
                          format_axis_value((*up_axis)[1]), format_axis_value((*up_axis)[2]));
  else
    header += "comment Vertical axis: y\n";
  header += fmt::format("comment SH degree: {}\ncomment SplatRenderMode: {}\nelement vertex {}\n", *degree,
                        render_mode_text(splats.render_mode), n);
  if (n > 0) {
    // These names and the row slots filled below must keep the same order, because a binary row
    // holds bare values in the declared order.
    for (const char* p : {"x", "y", "z", "scale_0", "scale_1", "scale_2", "opacity", "rot_0", "rot_1", "rot_2", "rot_3",
                          "f_dc_0", "f_dc_1", "f_dc_2"})
      header += fmt::format("property float {}\n", p);
    for (std::size_t i = 0; i < rest; ++i) header += fmt::format("property float f_rest_{}\n", i);
  }
  header += "end_header\n";

  // With K = 16 there are 45 rest values, so a row has 59 floats or 236 bytes.
  const std::size_t row_floats = 14 + rest;
  std::vector<std::uint8_t> out(header.size() + n * row_floats * 4);
  std::memcpy(out.data(), header.data(), header.size());
  std::vector<float> row(row_floats);
  std::uint8_t* dst = out.data() + header.size();
  for (std::size_t i = 0; i < n; ++i) {
    const float* t = &splats.transforms[i * 10];
    const float* sh = &splats.sh_coeffs[i * k * 3];
    row[0] = t[0];
    row[1] = t[1];
    row[2] = t[2];
    row[3] = t[7];
    row[4] = t[8];
    row[5] = t[9];
    row[6] = splats.raw_opacities[i];
    float len = std::sqrt(t[3] * t[3] + t[4] * t[4] + t[5] * t[5] + t[6] * t[6]);
    // std::max would hand a NaN first argument straight back, so NaN is replaced beforehand. The
    // floor makes an all-zero quaternion come out as zeros instead of 0 / 0.
    if (std::isnan(len)) len = 1e-12f;
    len = std::max(len, 1e-12f);
    for (int c = 0; c < 4; ++c) row[7 + c] = t[3 + c] / len;
    for (int c = 0; c < 3; ++c) row[11 + c] = sh[c];
    // The file stores the higher coefficients channel by channel; the set holds them per coefficient.
    std::size_t w = 14;
    // For K = 4 this takes sh[3], sh[6], sh[9], then sh[4], sh[7], sh[10], then sh[5], sh[8],
    // sh[11]; push_interleaved_sh reverses it on import.
    for (int c = 0; c < 3 && w < row_floats; ++c)
      for (std::size_t j = 1; j < k && w < row_floats; ++j) row[w++] = sh[j * 3 + c];
    // Rows are copied as they lie in memory, while the header promises little-endian floats.
    static_assert(std::endian::native == std::endian::little);
    std::memcpy(dst, row.data(), row_floats * 4);
    dst += row_floats * 4;
  }
  return out;
}

std::string export_file_name(const std::string& name_template, std::uint32_t iteration, std::uint32_t digit_base) {
  // A base of 30000 has a log10 of about 4.48, hence width 5, and iteration 500 becomes 00500.
  // Longer numbers are not cut. A base of 0 has no finite logarithm and gets width 1.
  const int width = digit_base == 0 ? 1 : static_cast<int>(std::floor(std::log10(static_cast<double>(digit_base)))) + 1;
  const std::string iter = fmt::format("{:0{}}", iteration, width);
  std::string out;
  std::size_t pos = 0;
  for (;;) {
    const std::size_t at = name_template.find("{iter}", pos);
    if (at == std::string::npos) break;
    out.append(name_template, pos, at - pos);
    out += iter;
    pos = at + 6;
  }
  out.append(name_template, pos);
  return out;
}

namespace {

std::error_code write_atomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::path tmp = path;
  // Staying in the target's folder lets rename replace the target in one step, and the process id
  // keeps two processes off the same temporary file.
  tmp += fmt::format(".tmp-{}", ::getpid());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return {errno, std::generic_category()};
  std::size_t done = 0;
  while (done < bytes.size()) {
    // write may accept fewer bytes than offered, so the loop goes on from `done`.
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      // errno is saved first because close and unlink may overwrite it.
      std::error_code ec(errno, std::generic_category());
      ::close(fd);
      ::unlink(tmp.c_str());
      return ec;
    }
    done += static_cast<std::size_t>(w);
  }
  // The bytes must be on disk before the rename, or a crash could leave the final name on an
  // incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    std::error_code ec(errno, std::generic_category());
    ::unlink(tmp.c_str());
    return ec;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    std::error_code ec(errno, std::generic_category());
    ::unlink(tmp.c_str());
    return ec;
  }
  return {};
}

}  // namespace

std::optional<ContextError> create_export_folder(const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  // An error counts only if the folder is still not there afterwards.
  if (ec && !std::filesystem::is_directory(folder))
    return ContextError{{fmt::format("Creating export directory {}", folder.string()), ec.message()}};
  return std::nullopt;
}

std::expected<std::filesystem::path, ContextError> export_at_iteration(const HostSplats& splats,
                                                                       const std::filesystem::path& folder,
                                                                       const std::string& name_template,
                                                                       std::uint32_t iteration, std::uint32_t digit_base,
                                                                       std::optional<std::array<float, 3>> up_axis) {
  if (auto e = create_export_folder(folder)) return std::unexpected(std::move(*e));
  const std::string name = export_file_name(name_template, iteration, digit_base);
  auto bytes = export_splat_ply(splats, up_axis);
  if (!bytes) return std::unexpected(ContextError{{"Serializing splat data", bytes.error().message()}});
  const std::filesystem::path path = folder / name;
  if (auto werr = write_atomically(path, *bytes))
    return std::unexpected(ContextError{{fmt::format("Failed to export ply {}", debug_quote(folder.string())), werr.message()}});
  return path;
}

}  // namespace vrenna::splat_files
