/*
 * Builds whole PLY files in memory from a list of elements, so that tests can feed the same values
 * to the reader in ascii and in both binary byte orders. The header is written first, with row
 * counts taken from the rows themselves, and the rows follow in element order. Values are held as
 * doubles and take their declared type only when a binary row is written.
 */
#pragma once
// Writes small PLY files for the tests, in any encoding.

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "engine/splat-files/ply.h"

namespace vrenna::splat_files::testing {

struct FixtureProperty {
  std::string name;
  std::string type = "float";  // PLY type name; "list uchar float" style for lists
};

struct FixtureElement {
  std::string name;
  std::vector<FixtureProperty> properties;
  std::vector<std::vector<double>> rows;  // lists: count then items, flattened
};

// Casts to the type named, copies its bytes and reverses them for big-endian output, which relies
// on a little-endian host. A type name not listed below is written as float. The value must fit
// the type, since the cast does not check it.
inline void put_scalar(std::vector<std::uint8_t>& out, const std::string& type, double v, bool be) {
  auto put = [&](auto x) {
    std::uint8_t b[sizeof(x)];
    std::memcpy(b, &x, sizeof(x));
    if (be) std::reverse(b, b + sizeof(x));
    out.insert(out.end(), b, b + sizeof(x));
  };
  if (type == "char") put(static_cast<std::int8_t>(v));
  else if (type == "uchar") put(static_cast<std::uint8_t>(v));
  else if (type == "short") put(static_cast<std::int16_t>(v));
  else if (type == "ushort") put(static_cast<std::uint16_t>(v));
  else if (type == "int") put(static_cast<std::int32_t>(v));
  else if (type == "uint") put(static_cast<std::uint32_t>(v));
  else if (type == "double") put(v);
  else put(static_cast<float>(v));
}

inline std::vector<std::uint8_t> make_ply(const std::string& format, const std::vector<FixtureElement>& elements,
                                          const std::vector<std::string>& comments = {}) {
  std::string h = "ply\nformat " + format + " 1.0\n";
  for (const auto& c : comments) h += "comment " + c + "\n";
  for (const auto& e : elements) {
    h += fmt::format("element {} {}\n", e.name, e.rows.size());
    for (const auto& p : e.properties) h += "property " + p.type + " " + p.name + "\n";
  }
  h += "end_header\n";
  std::vector<std::uint8_t> out(h.begin(), h.end());
  const bool be = format == "binary_big_endian";
  for (const auto& e : elements) {
    for (const auto& row : e.rows) {
      // Counts values, not properties: a list row of 3, 0, 1, 2 uses four values for one property.
      std::size_t i = 0;
      std::string line;
      for (const auto& p : e.properties) {
        if (p.type.starts_with("list")) {
          // "list <count type> <item type>"
          auto sp1 = p.type.find(' ', 5);
          // In "list uchar float" the second space is at 10, giving "uchar" from 5 to 9 and
          // "float" after it.
          std::string ct = p.type.substr(5, sp1 - 5), it = p.type.substr(sp1 + 1);
          const auto count = static_cast<std::size_t>(row[i++]);
          if (format == "ascii") line += fmt::format("{} ", count);
          else put_scalar(out, ct, static_cast<double>(count), be);
          for (std::size_t k = 0; k < count; ++k) {
            if (format == "ascii") line += fmt::format("{} ", row[i]);
            else put_scalar(out, it, row[i], be);
            ++i;
          }
        } else {
          if (format == "ascii") line += fmt::format("{} ", row[i]);
          else put_scalar(out, p.type, row[i], be);
          ++i;
        }
      }
      if (format == "ascii") {
        // The last token left a space behind, which becomes the line end. An ascii row therefore
        // needs at least one value.
        line.back() = '\n';
        out.insert(out.end(), line.begin(), line.end());
      }
    }
  }
  return out;
}

}  // namespace vrenna::splat_files::testing
