#pragma once
// Tensor records: the engine's file format for the weights of a fixed network, a list of named
// tensors in model order, stored at half or single precision.
//
// Layout (little-endian throughout):
//   magic     8 bytes  "VRNAREC\n"
//   version   u32      1
//   precision u32      1 = half (IEEE binary16), 2 = single (IEEE binary32)
//   count     u32      number of tensors
//   count times:
//     name length u32, name (UTF-8, 1 to 256 bytes, no NUL)
//     rank u32 (1 to 8), then rank extents as u64
//     the elements, row-major, 2 or 4 bytes each
//   checksum  u32      CRC-32 (the zlib polynomial) of every byte before it
// and nothing after the checksum.
//
// Decoding never trusts a count or an extent: every size is checked against the bytes that are
// really there before anything is allocated, and each fault gets its own message.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "engine/tensor/tensor.h"

namespace vrenna::tensor::record {

enum class Precision : std::uint32_t { Half = 1, Single = 2 };

struct RecordTensor {
  std::string name;      // "blocks.0.convs.1.weight"
  Shape shape;
  std::vector<float> values;  // shape_numel(shape) values, converted to f32
};

struct Record {
  Precision precision = Precision::Half;
  std::vector<RecordTensor> tensors;
};

// Reads a record; fails with a message that says what is wrong and where.
std::expected<Record, std::string> decode(std::span<const std::byte> bytes);

// Writes `record` at its precision (values rounded to nearest even when half). Names and shapes
// must satisfy the layout above (fatal otherwise: writing is the caller's own data).
std::vector<std::byte> encode(const Record& record);

// IEEE binary16 conversions: rounding to nearest even, overflow to infinity, subnormals kept,
// NaN stays NaN.
std::uint16_t float_to_half(float value);
float half_to_float(std::uint16_t bits);

// The tensor's values on `device` as an f32 tensor of its shape.
Tensor to_tensor(const RecordTensor& t, const std::shared_ptr<gpu::Device>& device);

}  // namespace vrenna::tensor::record
