// Tensor records: half-precision conversions, round trips, and the rejection of damaged files.
#include <gtest/gtest.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "engine/tensor/record.h"

namespace vrenna::tensor::record {
namespace {

TEST(Half, ConversionsOfKnownValues) {
  struct Case {
    float value;
    std::uint16_t bits;
  };
  const Case cases[] = {
      {0.0f, 0x0000},        {-0.0f, 0x8000},       {1.0f, 0x3c00},          {-2.0f, 0xc000},
      {0.5f, 0x3800},        {65504.0f, 0x7bff},    {65520.0f, 0x7c00},      {1e9f, 0x7c00},
      {std::ldexp(1.0f, -14), 0x0400},  // smallest normal
      {std::ldexp(1.0f, -24), 0x0001},  // smallest subnormal
      {std::ldexp(1.0f, -25), 0x0000},  // a tie below it rounds to even: zero
      {std::ldexp(1.5f, -25), 0x0001},
      {1.0f + std::ldexp(1.0f, -11), 0x3c00},   // tie between 1 and the next half: to even
      {1.0f + std::ldexp(3.0f, -11), 0x3c02},   // tie: up to even
      {std::numeric_limits<float>::infinity(), 0x7c00},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(float_to_half(c.value), c.bits) << c.value;
    if (c.bits != 0x7c00 && std::ldexp(1.5f, -25) != c.value && std::ldexp(1.0f, -25) != c.value &&
        c.bits != 0x3c00 && c.bits != 0x3c02) {
      EXPECT_EQ(half_to_float(c.bits), c.value) << c.value;
    }
  }
  EXPECT_TRUE(std::isnan(half_to_float(float_to_half(std::numeric_limits<float>::quiet_NaN()))));
  // Every finite half survives the trip through float.
  for (std::uint32_t h = 0; h < 0x10000; ++h) {
    if ((h & 0x7c00u) == 0x7c00u) continue;
    ASSERT_EQ(float_to_half(half_to_float(static_cast<std::uint16_t>(h))), h) << h;
  }
}

Record sample(Precision p) {
  return Record{.precision = p,
                .tensors = {{"blocks.0.convs.0.weight", {2, 1, 3}, {0.5f, -1.25f, 3.0f, 0.0f, 1024.0f, -0.125f}},
                            {"heads.0.weight", {1}, {0.75f}}}};
}

TEST(TensorRecord, RoundTripsAtBothPrecisions) {
  for (Precision p : {Precision::Half, Precision::Single}) {
    const auto bytes = encode(sample(p));
    const auto decoded = decode(bytes);
    ASSERT_TRUE(decoded) << decoded.error();
    EXPECT_EQ(decoded->precision, p);
    ASSERT_EQ(decoded->tensors.size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(decoded->tensors[i].name, sample(p).tensors[i].name);
      EXPECT_EQ(decoded->tensors[i].shape, sample(p).tensors[i].shape);
      EXPECT_EQ(decoded->tensors[i].values, sample(p).tensors[i].values);
    }
  }
  // Half precision rounds; single precision keeps every bit.
  Record r{.precision = Precision::Half, .tensors = {{"x", {1}, {0.1f}}}};
  EXPECT_EQ(decode(encode(r))->tensors[0].values[0], half_to_float(float_to_half(0.1f)));
  r.precision = Precision::Single;
  EXPECT_EQ(decode(encode(r))->tensors[0].values[0], 0.1f);
  // 24 header/trailer bytes, 4 + 23 + 4 + 24 + 12 and 4 + 14 + 4 + 8 + 2 per tensor.
  EXPECT_EQ(encode(sample(Precision::Half)).size(), 24u + 67u + 32u);
}

// Rewrites the checksum so that a test reaches the fault it plants, not the checksum.
void reseal(std::vector<std::byte>& bytes) {
  if (bytes.size() < 4) return;
  const auto crc = static_cast<std::uint32_t>(
      crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size() - 4)));
  std::memcpy(bytes.data() + bytes.size() - 4, &crc, 4);
}

void put_u32(std::vector<std::byte>& b, std::size_t at, std::uint32_t v) { std::memcpy(b.data() + at, &v, 4); }
void put_u64(std::vector<std::byte>& b, std::size_t at, std::uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

TEST(TensorRecord, RejectsDamagedFilesWithTheirOwnMessages) {
  // Offsets into the sample's half-precision encoding: header 20 bytes, then tensor 0's name
  // length at 20, name at 24, rank at 47, extents at 51.
  struct Case {
    const char* name;
    std::function<void(std::vector<std::byte>&)> damage;
    bool reseal;
    const char* message;
  };
  const Case cases[] = {
      {"empty file", [](auto& b) { b.clear(); }, false, "record signature"},
      {"other file", [](auto& b) { b[0] = std::byte{'P'}; }, false, "record signature"},
      {"header cut", [](auto& b) { b.resize(14); }, false, "ends inside its header"},
      {"future version", [](auto& b) { put_u32(b, 8, 2); }, true, "unsupported record version 2"},
      {"unknown precision", [](auto& b) { put_u32(b, 12, 3); }, true, "unknown precision code 3"},
      {"absurd count", [](auto& b) { put_u32(b, 16, 0xffffffffu); }, true, "more than its"},
      {"empty name", [](auto& b) { put_u32(b, 20, 0); }, true, "name of 0 bytes"},
      {"long name", [](auto& b) { put_u32(b, 20, 5000); }, true, "name of 5000 bytes"},
      {"rank 0", [](auto& b) { put_u32(b, 47, 0); }, true, "rank 0"},
      {"rank 9", [](auto& b) { put_u32(b, 47, 9); }, true, "rank 9"},
      {"huge extent", [](auto& b) { put_u64(b, 51, std::uint64_t{1} << 62); }, true, "larger than the rest"},
      {"values cut", [](auto& b) { b.resize(80); }, false, "tensor 'blocks.0.convs.0.weight' is larger than the rest"},
      {"checksum cut", [](auto& b) { b.resize(b.size() - 2); }, false, "ends before its checksum"},
      {"trailing bytes", [](auto& b) { b.push_back(std::byte{0}); }, false, "1 unexpected bytes"},
      {"flipped value bit", [](auto& b) { b[76] ^= std::byte{0x10}; }, false, "checksum does not match"},
  };
  for (const Case& c : cases) {
    auto bytes = encode(sample(Precision::Half));
    c.damage(bytes);
    if (c.reseal) reseal(bytes);
    const auto decoded = decode(bytes);
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_NE(decoded.error().find(c.message), std::string::npos) << c.name << ": " << decoded.error();
  }
}

TEST(TensorRecord, EveryTruncationAndEveryResealedByteFlipFailsCleanly) {
  const auto bytes = encode(sample(Precision::Half));
  for (std::size_t n = 0; n < bytes.size(); ++n) {
    const auto decoded = decode(std::span(bytes).first(n));
    ASSERT_FALSE(decoded) << n << " bytes";
    EXPECT_FALSE(decoded.error().empty());
  }
  // Flips that keep a valid checksum reach the parser itself: it must refuse or read something
  // whose sizes add up, never read past the end.
  for (std::size_t i = 0; i + 4 < bytes.size(); ++i) {
    for (std::byte bit : {std::byte{0x01}, std::byte{0x80}}) {
      auto damaged = bytes;
      damaged[i] ^= bit;
      reseal(damaged);
      const auto decoded = decode(damaged);
      if (decoded) {
        std::size_t values = 0;
        for (const auto& t : decoded->tensors) values += t.values.size();
        EXPECT_LE(values * 2, damaged.size()) << "byte " << i;
      }
    }
  }
}

}  // namespace
}  // namespace vrenna::tensor::record
