/*
 * Builds a binary PLY file in pieces: property names go into a header, rows of floats into a body,
 * and writeBytes stores the joined string. Nothing checks the pieces against each other, so a
 * valid file needs the same restCount for standardProperties and splatRow, and a count equal to
 * the number of rows.
 */
#pragma once
// Writes small splat PLY files for the viewer tests.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace ot::testing {

// The order must match splatRow. There are 14 + restCount names, so a row without rest values
// takes 56 bytes.
inline std::vector<std::string> standardProperties(int restCount = 0) {
  std::vector<std::string> names = {"x", "y", "z", "f_dc_0", "f_dc_1", "f_dc_2"};
  for (int i = 0; i < restCount; ++i) names.push_back("f_rest_" + std::to_string(i));
  for (const char* n : {"opacity", "scale_0", "scale_1", "scale_2", "rot_0", "rot_1", "rot_2", "rot_3"})
    names.emplace_back(n);
  return names;
}

inline std::string plyHeader(const std::vector<std::string>& names, long long count, const std::string& eol = "\n") {
  std::string h = "ply" + eol + "format binary_little_endian 1.0" + eol + "comment test" + eol +
                  "element vertex " + std::to_string(count) + eol;
  for (const auto& n : names) h += "property float " + n + eol;
  return h + "end_header" + eol;
}

inline std::string plyBody(const std::vector<std::vector<float>>& rows) {
  std::string body;
  for (const auto& row : rows)
    for (float v : row) body.append(reinterpret_cast<const char*>(&v), 4);
  return body;
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  // Binary mode keeps newline bytes in the data from being translated on Windows.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// One row of the standard layout: position, dc colour, rest, opacity, log-scales, rotation (w first).
inline std::vector<float> splatRow(float x, float y, float z, int restCount = 0, float opacity = 0,
                                   float logScale = -2, std::vector<float> rot = {1, 0, 0, 0}) {
  std::vector<float> row = {x, y, z, 0.1f, 0.2f, 0.3f};
  for (int i = 0; i < restCount; ++i) row.push_back(0.01f * static_cast<float>(i));
  row.push_back(opacity);
  row.insert(row.end(), {logScale, logScale, logScale});
  row.insert(row.end(), rot.begin(), rot.end());
  return row;
}

}  // namespace ot::testing
