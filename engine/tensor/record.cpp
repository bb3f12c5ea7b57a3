/*
 * Converts between Record values in host memory and a checksummed little-endian byte stream.
 * decode walks the bytes once through a Reader, a cursor, and returns either a complete Record or
 * the message of the first check that failed. encode appends the same fields in the same order
 * through the put helpers, so a change to one side needs the matching change in the other. Half
 * precision passes values through float_to_half on the way out and half_to_float on the way in; in
 * memory they are floats either way.
 */
#include "engine/tensor/record.h"

#include <fmt/format.h>
#include <zlib.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace vrenna::tensor::record {
namespace {

constexpr char kMagic[8] = {'V', 'R', 'N', 'A', 'R', 'E', 'C', '\n'};
constexpr std::uint32_t kVersion = 1;
constexpr std::size_t kMaxName = 256;

// crc32 with a null pointer returns the starting value, and each later call continues from the
// previous result, so the pieces give the same checksum as one call over the whole span.
std::uint32_t crc32_of(std::span<const std::byte> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes sizes as uInt: feed large spans in pieces.
  while (!bytes.empty()) {
    const std::size_t n = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(n));
    bytes = bytes.subspan(n);
  }
  return static_cast<std::uint32_t>(crc);
}

// Cursor over borrowed bytes, which must outlive the reader and the spans taken from it. pos_ must
// stay at or below bytes_.size(), or the unsigned remaining() would wrap.
class Reader {
 public:
  explicit Reader(std::span<const std::byte> bytes) : bytes_(bytes) {}
  std::size_t remaining() const { return bytes_.size() - pos_; }
  std::size_t position() const { return pos_; }
  bool read(void* out, std::size_t n) {
    // A failed read leaves both pos_ and the output untouched.
    if (remaining() < n) return false;
    std::memcpy(out, bytes_.data() + pos_, n);
    pos_ += n;
    return true;
  }
  template <class T>
  bool read(T& out) {
    return read(&out, sizeof(T));  // the engine runs on little-endian hosts only
  }
  // Unlike read, this relies on the caller having compared n with remaining(), as decode does
  // before it takes a tensor's elements. The result is a view, not a copy.
  std::span<const std::byte> take(std::size_t n) {
    auto s = bytes_.subspan(pos_, n);
    pos_ += n;
    return s;
  }

 private:
  std::span<const std::byte> bytes_;
  std::size_t pos_ = 0;
};

void put(std::vector<std::byte>& out, const void* data, std::size_t n) {
  const auto* p = static_cast<const std::byte*>(data);
  out.insert(out.end(), p, p + n);
}
template <class T>
void put(std::vector<std::byte>& out, T value) {
  put(out, &value, sizeof(T));
}

}  // namespace

static_assert(std::endian::native == std::endian::little, "tensor records are read on little-endian hosts");

// Works on the bit pattern and peels off NaN, overflow and the subnormal range before the normal
// case. With the sign bit removed, comparing the patterns as integers orders the magnitudes.
std::uint16_t float_to_half(float value) {
  const std::uint32_t f = std::bit_cast<std::uint32_t>(value);
  const std::uint32_t sign = (f >> 16) & 0x8000u;
  const std::uint32_t abs = f & 0x7fffffffu;
  // 0x7e00 sets the exponent and the top mantissa bit, so a NaN whose payload sits only in the 13
  // dropped bits cannot turn into infinity.
  if (abs > 0x7f800000u) return static_cast<std::uint16_t>(sign | 0x7e00u | ((abs >> 13) & 0x3ffu));  // NaN
  // 0x477ff000 is 65520, halfway between 65504 and 65536. The tie goes to the even side, so 65520
  // itself already becomes infinity.
  if (abs >= 0x477ff000u) return static_cast<std::uint16_t>(sign | 0x7c00u);  // rounds past 65504: infinity
  if (abs < 0x38800000u) {
    // Subnormal half (or zero): value = m * 2^-24 with m rounded to nearest even.
    if (abs < 0x33000000u) return static_cast<std::uint16_t>(sign);  // below half of the smallest subnormal
    // The implicit leading 1 must be made explicit before the shift, because a subnormal half does
    // not imply one.
    const std::uint32_t mant = (abs & 0x7fffffu) | 0x800000u;
    // Ranges from 14 (just below 2^-14) to 24 (at 2^-25). For 2^-24 the exponent field is 103, so
    // shift is 23 and q is 0x800000 >> 23 = 1, the smallest subnormal.
    const int shift = 126 - static_cast<int>(abs >> 23);  // 14 + (113 - exp)
    const std::uint32_t q = mant >> shift;
    const std::uint32_t rest = mant & ((1u << shift) - 1u);
    const std::uint32_t half = 1u << (shift - 1);
    // For 2^-25, q is 0 and rest equals half; q is even, so the result is zero. Rounding up from
    // 1023 gives 0x400, which is already the encoding of the smallest normal half.
    const std::uint32_t r = q + ((rest > half || (rest == half && (q & 1u))) ? 1u : 0u);
    return static_cast<std::uint16_t>(sign | r);
  }
  // Normal: rebias the exponent and round the 13 dropped mantissa bits to nearest even; a carry
  // into the exponent is the correct result.
  std::uint32_t h = ((abs - 0x38000000u) >> 13);
  // 1.0f is 0x3f800000, which gives h = 0x3c00 and rest 0. The largest float below 2 gives h =
  // 0x3fff and rest 0x1fff, and the carry makes it 0x4000, which is 2.0.
  const std::uint32_t rest = abs & 0x1fffu;
  if (rest > 0x1000u || (rest == 0x1000u && (h & 1u))) ++h;
  return static_cast<std::uint16_t>(sign | h);
}

float half_to_float(std::uint16_t bits) {
  const std::uint32_t sign = static_cast<std::uint32_t>(bits & 0x8000u) << 16;
  const std::uint32_t exp = (bits >> 10) & 0x1fu;
  const std::uint32_t mant = bits & 0x3ffu;
  if (exp == 0) {
    // Zero and subnormals have no implicit 1, so the value is mant * 2^-24, which a float holds
    // exactly. Negating afterwards preserves negative zero.
    const float v = std::ldexp(static_cast<float>(mant), -24);
    return sign ? -v : v;
  }
  if (exp == 31) return std::bit_cast<float>(sign | 0x7f800000u | (mant << 13));
  // 112 is the difference between the exponent biases, 127 - 15: 0x3c00 has exp 15, which becomes
  // 127 and gives 1.0f.
  return std::bit_cast<float>(sign | ((exp + 112u) << 23) | (mant << 13));
}

// The checksum can only be compared at the end, so damaged counts and extents are met before it
// could reveal them. Each size therefore has to be validated on its own before it drives an
// allocation or a read.
std::expected<Record, std::string> decode(std::span<const std::byte> bytes) {
  using R = std::expected<Record, std::string>;
  Reader in(bytes);
  char magic[8];
  if (!in.read(magic, sizeof magic) || std::memcmp(magic, kMagic, sizeof magic) != 0)
    return R(std::unexpect, "not a tensor record (the file does not start with the record signature)");
  std::uint32_t version = 0, precision = 0, count = 0;
  if (!in.read(version) || !in.read(precision) || !in.read(count))
    return R(std::unexpect, "the record ends inside its header");
  if (version != kVersion) return R(std::unexpect, fmt::format("unsupported record version {} (expected {})", version, kVersion));
  if (precision != 1 && precision != 2)
    return R(std::unexpect, fmt::format("unknown precision code {} (1 = half, 2 = single)", precision));
  Record record;
  record.precision = static_cast<Precision>(precision);
  const std::size_t element_bytes = record.precision == Precision::Half ? 2 : 4;
  // A tensor takes at least 4 + 1 + 4 + 8 bytes, so the count is bounded by the real size.
  if (count > in.remaining() / 17) return R(std::unexpect, fmt::format("the record claims {} tensors, more than its {} bytes can hold", count, bytes.size()));
  record.tensors.reserve(count);
  for (std::uint32_t t = 0; t < count; ++t) {
    RecordTensor tensor;
    std::uint32_t name_length = 0;
    if (!in.read(name_length)) return R(std::unexpect, fmt::format("the record ends inside tensor {}", t));
    if (name_length == 0 || name_length > kMaxName)
      return R(std::unexpect, fmt::format("tensor {} has a name of {} bytes (1 to {} allowed)", t, name_length, kMaxName));
    tensor.name.resize(name_length);
    if (!in.read(tensor.name.data(), name_length)) return R(std::unexpect, fmt::format("the record ends inside the name of tensor {}", t));
    if (tensor.name.find('\0') != std::string::npos) return R(std::unexpect, fmt::format("tensor {} has a name with a NUL byte", t));
    std::uint32_t rank = 0;
    if (!in.read(rank)) return R(std::unexpect, fmt::format("the record ends inside tensor '{}'", tensor.name));
    if (rank == 0 || rank > kMaxRank)
      return R(std::unexpect, fmt::format("tensor '{}' has rank {} (1 to {} allowed)", tensor.name, rank, kMaxRank));
    std::size_t numel = 1;
    for (std::uint32_t d = 0; d < rank; ++d) {
      std::uint64_t extent = 0;
      if (!in.read(extent)) return R(std::unexpect, fmt::format("the record ends inside the shape of tensor '{}'", tensor.name));
      // Bound each product by what the rest of the file could hold, so it never overflows.
      if (extent != 0 && numel > in.remaining() / element_bytes / extent)
        return R(std::unexpect, fmt::format("tensor '{}' is larger than the rest of the record", tensor.name));
      numel *= static_cast<std::size_t>(extent);
      tensor.shape.push_back(static_cast<std::size_t>(extent));
    }
    // Reading further extents uses up bytes after the earlier bounds were tested, so the final
    // size is compared again. An extent of 0 makes numel 0, and the tensor then takes no element
    // bytes.
    if (in.remaining() < numel * element_bytes)
      return R(std::unexpect, fmt::format("the record ends inside the values of tensor '{}' ({} bytes needed, {} left)",
                                          tensor.name, numel * element_bytes, in.remaining()));
    const std::span<const std::byte> data = in.take(numel * element_bytes);
    tensor.values.resize(numel);
    if (record.precision == Precision::Half) {
      for (std::size_t i = 0; i < numel; ++i) {
        std::uint16_t h;
        // Copied with memcpy because a name of arbitrary length precedes the elements, so they may
        // start at an odd address.
        std::memcpy(&h, data.data() + 2 * i, 2);
        tensor.values[i] = half_to_float(h);
      }
    } else {
      std::memcpy(tensor.values.data(), data.data(), numel * 4);
    }
    record.tensors.push_back(std::move(tensor));
  }
  std::uint32_t stored_crc = 0;
  // Taken before the checksum is read, so it marks the end of the bytes the checksum covers.
  const std::size_t body = in.position();
  if (!in.read(stored_crc)) return R(std::unexpect, "the record ends before its checksum");
  if (in.remaining() != 0) return R(std::unexpect, fmt::format("{} unexpected bytes follow the record", in.remaining()));
  if (crc32_of(bytes.first(body)) != stored_crc) return R(std::unexpect, "the record's checksum does not match: the file is damaged");
  return record;
}

std::vector<std::byte> encode(const Record& record) {
  const bool half = record.precision == Precision::Half;
  // The fixed part is 8 bytes of magic, three u32 header fields and the u32 checksum. Each tensor
  // adds 8 for its name length and rank: a half tensor named "w" of shape [2, 3] takes 8 + 1 + 16
  // + 12 = 37 bytes.
  std::size_t total = 24;
  for (const auto& t : record.tensors) total += 8 + t.name.size() + 8 * t.shape.size() + t.values.size() * (half ? 2 : 4);
  std::vector<std::byte> out;
  out.reserve(total);
  put(out, kMagic, sizeof kMagic);
  put(out, kVersion);
  put(out, static_cast<std::uint32_t>(record.precision));
  put(out, static_cast<std::uint32_t>(record.tensors.size()));
  for (const auto& t : record.tensors) {
    core::check(!t.name.empty() && t.name.size() <= kMaxName, "Tensor record: a tensor name must have 1 to 256 bytes");
    core::check(!t.shape.empty() && t.shape.size() <= kMaxRank, "Tensor record: a tensor must have rank 1 to 8");
    core::check(shape_numel(t.shape) == t.values.size(), "Tensor record: values and shape of a tensor differ in size");
    put(out, static_cast<std::uint32_t>(t.name.size()));
    put(out, t.name.data(), t.name.size());
    put(out, static_cast<std::uint32_t>(t.shape.size()));
    for (std::size_t e : t.shape) put(out, static_cast<std::uint64_t>(e));
    if (half) {
      for (float v : t.values) put(out, float_to_half(v));
    } else {
      put(out, t.values.data(), t.values.size() * 4);
    }
  }
  // The argument is evaluated before put appends to out, so the checksum covers everything written
  // so far but not itself.
  put(out, crc32_of(out));
  return out;
}

Tensor to_tensor(const RecordTensor& t, const std::shared_ptr<gpu::Device>& device) {
  return Tensor::from_data(t.values, t.shape, device);
}

}  // namespace vrenna::tensor::record
