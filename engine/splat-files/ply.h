#pragma once
// PLY header parsing and the row records of splat PLY files (plain and chunk-quantized layouts).

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/splat-files/io.h"

namespace vrenna::splat_files {

enum class PlyScalar : std::uint8_t { Char, UChar, Short, UShort, Int, UInt, Float, Double };
enum class PlyEncoding { Ascii, BinaryLittleEndian, BinaryBigEndian };

std::size_t ply_scalar_size(PlyScalar t);

struct PlyProperty {
  std::string name;
  PlyScalar type = PlyScalar::Float;  // the item type for a list
  bool is_list = false;
  PlyScalar count_type = PlyScalar::UChar;
};

struct PlyElement {
  std::string name;
  std::uint64_t count = 0;
  std::vector<PlyProperty> properties;
};

struct PlyHeader {
  PlyEncoding encoding = PlyEncoding::BinaryLittleEndian;
  std::vector<std::string> comments;
  std::vector<PlyElement> elements;
};

// Parses a complete header at the start of `bytes`. Returns the header and its length in bytes
// (up to and including the line feed after "end_header"), or none when the bytes do not start
// with a well-formed, complete header.
std::optional<std::pair<PlyHeader, std::size_t>> parse_ply_header(std::span<const std::uint8_t> bytes);

// The row records. Field positions are fixed per record.
// `Skip` recognises no property: it walks past rows of elements nobody reads.
enum class PlyRecord { PlyGaussian, QuantMeta, QuantSplat, QuantSh, Skip };

namespace gaussian_field {
inline constexpr int kX = 0, kScale = 3, kOpacity = 6, kRot = 7, kDc = 11, kRest = 14, kRed = 86, kGreen = 87,
                     kBlue = 88, kCount = 89;
}

inline constexpr int kMaxRecordFields = 89;

// One decoded row: value per field (floats; packed words are held exactly) and which fields the
// row carried. Absent fields hold their defaults (0.0).
struct PlyRow {
  double values[kMaxRecordFields];
  std::bitset<kMaxRecordFields> present;
};

// The end-of-data condition of a row cut off by the end of the available bytes.
inline bool is_end_of_data(const IoError& e) {
  return e.kind == IoErrorKind::UnexpectedEof && e.message == "failed to fill whole buffer";
}

// Decodes rows of one element with one record. Built once per element and encoding; the matching
// of property names to fields happens here, never per row.
class PlyRowReader {
 public:
  PlyRowReader(const PlyElement& element, PlyEncoding encoding, PlyRecord record);
  // Decodes one row from the front of `bytes`; returns the bytes it consumed, a format error, or
  // the end-of-data condition when the row is not complete within `bytes`.
  IoResult<std::size_t> read_row(std::span<const std::uint8_t> bytes, PlyRow& row) const;
  bool uses_offset_table() const { return offset_table_; }

 private:
  struct Slot {
    int field = -1;  // -1: ignored property
    PlyScalar type = PlyScalar::Float;
    bool is_list = false;
    PlyScalar count_type = PlyScalar::UChar;
    std::size_t offset = 0;  // byte offset within a fixed-size binary row
    bool duplicate = false;  // this property names a field an earlier property already filled
    bool plain_float = false;  // a float stored for a float field: copied without conversion
  };
  IoResult<std::size_t> read_binary(std::span<const std::uint8_t> bytes, PlyRow& row) const;
  IoResult<std::size_t> read_ascii(std::span<const std::uint8_t> bytes, PlyRow& row) const;
  IoResult<void> store(int field, PlyScalar type, double v, PlyRow& row) const;
  IoResult<void> finish(PlyRow& row) const;

  PlyRecord record_;
  PlyEncoding encoding_;
  std::vector<Slot> slots_;
  std::bitset<kMaxRecordFields> required_;
  std::vector<int> uncovered_;  // fields no property fills: they take their defaults every row
  bool fixed_size_ = false;
  std::size_t row_size_ = 0;
  bool offset_table_ = false;
};

// Field names of a record in field order (for messages and writers).
std::string ply_field_name(PlyRecord record, int field);

// Unpacks the words of a chunk-quantized vertex row.
struct QuantSplatValues {
  float position[3];
  float scale[3];
  float rotation[4];  // w first, rot_0..rot_3 order
  float color[4];     // r, g, b, alpha in 0..1
};
QuantSplatValues unpack_quant_splat(std::uint32_t position, std::uint32_t scale, std::uint32_t rotation,
                                    std::uint32_t color);
inline float dequantize_sh(double q) { return (static_cast<float>(q) / 254.0f - 0.5f) * 8.0f; }

}  // namespace vrenna::splat_files
