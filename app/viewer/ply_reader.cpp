/*
 * Turns a binary splat PLY into a GaussianSplatCloud ready for the GPU. readSplatPLY finds the end
 * of the header with locateHeaderEnd, has parseHeaderText check it, maps property names to
 * columns, and only then sizes the buffers and decodes the rows chunk by chunk.
 * parseSplatPLYHeader runs the same header checks on bytes in memory. Logarithmic scales and logit
 * opacities become plain values on the way, and everything but the positions is packed as half
 * floats. Problems in the content leave through fail, operating system errors as
 * std::system_error.
 */
#include "app/viewer/ply_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <system_error>
#include <unordered_map>

#include "app/viewer/viewer_math.h"

namespace ot {

namespace {

std::string describe(GaussianSplatPLYReaderError::Kind kind, const std::string& value) {
  using K = GaussianSplatPLYReaderError::Kind;
  switch (kind) {
    case K::unsupportedPropertyType: return "Unsupported Vrenna PLY property type: " + value + ".";
    case K::missingProperty: return "Vrenna PLY export is missing required property: " + value + ".";
    case K::missingHeader: return "The PLY file is missing an end_header marker.";
    case K::invalidHeader: return "The PLY header is not a supported Vrenna splat header.";
    case K::unsupportedFormat: return "Only binary_little_endian Vrenna PLY exports are supported.";
    case K::truncatedBody: return "Vrenna PLY export ended before all splats were readable.";
    case K::emptyCloud: break;
  }
  return "Vrenna PLY export did not contain readable splats.";
}

using Kind = GaussianSplatPLYReaderError::Kind;
[[noreturn]] void fail(Kind kind, std::string value = {}) { throw GaussianSplatPLYReaderError(kind, std::move(value)); }

constexpr std::string_view kMarkerLF = "end_header\n";
constexpr std::string_view kMarkerCRLF = "end_header\r\n";

// Decodes each sequence to its code point, because overlong forms and surrogates can have
// well-formed bytes too. For example E0 80 80 decodes to 0, which is below 0x800, and is rejected.
// An empty string is valid.
bool isValidUtf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    int extra;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) extra = 1, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) extra = 2, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) extra = 3, cp = c & 0x07;
    else return false;
    if (i + extra >= s.size()) return false;
    for (int k = 1; k <= extra; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

// Lines split at every Unicode newline (LF, VT, FF, CR, CRLF once, NEL, LS, PS); empty lines dropped.
std::vector<std::string_view> splitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  std::size_t start = 0, i = 0;
  auto emit = [&](std::size_t end) {
    if (end > start) lines.push_back(text.substr(start, end - start));
  };
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t width = 0;
    if (c == '\n' || c == '\v' || c == '\f') width = 1;
    else if (c == '\r') width = (i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
    else if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x85) width = 2;
    else if (c == 0xE2 && i + 2 < text.size() && static_cast<unsigned char>(text[i + 1]) == 0x80 &&
             (static_cast<unsigned char>(text[i + 2]) == 0xA8 || static_cast<unsigned char>(text[i + 2]) == 0xA9))
      width = 3;
    if (width) {
      emit(i);
      i += width;
      start = i;
    } else {
      ++i;
    }
  }
  emit(text.size());
  return lines;
}

std::vector<std::string_view> splitSpaces(std::string_view line) {
  std::vector<std::string_view> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

// A decimal signed 64-bit integer with an optional leading sign; none on anything else or overflow.
std::optional<std::int64_t> parseInteger(std::string_view text) {
  // std::from_chars accepts a minus but no plus, so one plus is removed first; the next test turns
  // away "++5".
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  if (text.front() == '-' && text.size() == 1) return std::nullopt;
  return value;
}

// An LF marker wins over a CRLF one wherever it stands, even further back. locateHeaderEnd has to
// keep the same preference, or the two ways into the parser would disagree on where the header
// ends.
std::optional<std::size_t> findMarker(std::string_view bytes, std::size_t& markerLength) {
  if (auto p = bytes.find(kMarkerLF); p != std::string_view::npos) {
    markerLength = kMarkerLF.size();
    return p;
  }
  if (auto p = bytes.find(kMarkerCRLF); p != std::string_view::npos) {
    markerLength = kMarkerCRLF.size();
    return p;
  }
  return std::nullopt;
}

// Expects the text up to and including its marker line, as its size becomes headerLength, the file
// offset of the first vertex row. Checks that need the whole header, such as a positive count,
// come after the loop.
SplatPLYHeader parseHeaderText(std::string_view header) {
  if (!isValidUtf8(header)) fail(Kind::invalidHeader);
  const auto lines = splitLines(header);
  if (lines.empty() || lines.front() != "ply") fail(Kind::invalidHeader);
  if (std::find(lines.begin(), lines.end(), std::string_view("format binary_little_endian 1.0")) == lines.end())
    fail(Kind::unsupportedFormat);
  SplatPLYHeader result;
  result.headerLength = header.size();
  std::optional<std::int64_t> count;
  bool inVertex = false;
  bool seenVertex = false;
  bool elementBeforeVertex = false;
  int vertexElements = 0;
  for (std::string_view line : lines) {
    const auto tokens = splitSpaces(line);
    if (tokens.size() != 3) continue;
    if (tokens[0] == "element") {
      if (tokens[1] == "vertex") {
        count = parseInteger(tokens[2]);
        inVertex = true;
        seenVertex = true;
        // A second vertex element would overwrite the count and append its properties to the same
        // list, so their number is checked after the loop.
        ++vertexElements;
      } else {
        // The vertex rows are read from the start of the body: data of an element declared
        // before them would be read as splats.
        if (!seenVertex) elementBeforeVertex = true;
        // Properties that follow belong to this other element and must not add columns to the
        // vertex row.
        inVertex = false;
      }
    } else if (tokens[0] == "property" && inVertex) {
      // The row layout assumes 4 bytes per property, so another type would shift the columns after
      // it.
      if (tokens[1] != "float") fail(Kind::unsupportedPropertyType, std::string(tokens[1]));
      result.propertyNames.emplace_back(tokens[2]);
    }
  }
  if (!count || *count <= 0 || result.propertyNames.empty()) fail(Kind::invalidHeader);
  if (elementBeforeVertex || vertexElements != 1) fail(Kind::invalidHeader);
  std::vector<std::string_view> sorted(result.propertyNames.begin(), result.propertyNames.end());
  std::sort(sorted.begin(), sorted.end());
  if (std::adjacent_find(sorted.begin(), sorted.end()) != sorted.end()) fail(Kind::invalidHeader);
  result.vertexCount = *count;
  return result;
}

// Owns a read-only descriptor and remembers the size the file had when it was opened. Copying is
// disabled since two owners would close the same descriptor. pread leaves the file position alone,
// so readAt needs no seek.
class File {
 public:
  explicit File(const std::filesystem::path& path) : path_(path) {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "Cannot open " + path.string());
    struct stat st {};
    if (::fstat(fd_, &st) != 0) {
      // close may overwrite errno, so it is saved first. The destructor does not run when the
      // constructor throws, which is why the descriptor is closed by hand here and below.
      const int error = errno;
      ::close(fd_);
      throw std::system_error(error, std::generic_category(), "Cannot read " + path.string());
    }
    if (S_ISDIR(st.st_mode)) {
      ::close(fd_);
      throw std::system_error(EISDIR, std::generic_category(), "Cannot read " + path.string());
    }
    size_ = static_cast<std::uint64_t>(st.st_size);
  }
  ~File() { ::close(fd_); }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  std::uint64_t size() const { return size_; }
  // Reads up to `length` bytes at `offset`; returns the count read (short only at the end).
  std::size_t readAt(std::uint64_t offset, char* out, std::size_t length) const {
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(fd_, out + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        throw std::system_error(errno, std::generic_category(), "Cannot read " + path_.string());
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
};

// Finds the header's end by scanning the file in chunks, as the marker search of the whole file
// asks, without holding more than one chunk.
std::size_t locateHeaderEnd(const File& file) {
  constexpr std::size_t kChunk = 1 << 20;
  // A CRLF marker has 12 bytes, so 11 carried bytes are enough to join one that is split between
  // two chunks.
  constexpr std::size_t kOverlap = kMarkerCRLF.size() - 1;
  std::string buffer(kChunk + kOverlap, '\0');
  std::optional<std::uint64_t> firstCRLF;
  std::uint64_t offset = 0;  // file offset of buffer[0]
  std::size_t carried = 0;
  for (;;) {
    const std::size_t got = file.readAt(offset + carried, buffer.data() + carried, kChunk);
    const std::string_view view(buffer.data(), carried + got);
    if (auto p = view.find(kMarkerLF); p != std::string_view::npos) return offset + p + kMarkerLF.size();
    // Only remembered: an LF marker later in the file still takes precedence, so the scan goes on
    // to the end before this one counts.
    if (!firstCRLF)
      if (auto p = view.find(kMarkerCRLF); p != std::string_view::npos) firstCRLF = offset + p + kMarkerCRLF.size();
    if (got < kChunk) break;
    const std::size_t keep = std::min(kOverlap, view.size());
    std::memmove(buffer.data(), buffer.data() + view.size() - keep, keep);
    offset += view.size() - keep;
    carried = keep;
  }
  if (firstCRLF) return *firstCRLF;
  fail(Kind::missingHeader);
}

// Copies the bits rather than casting the char pointer, which would break the aliasing rules. The
// file is little-endian, so a big-endian machine swaps the bytes.
float readFloat(const char* row, std::size_t column) {
  std::uint32_t bits;
  std::memcpy(&bits, row + 4 * column, 4);
  if constexpr (std::endian::native == std::endian::big) bits = std::byteswap(bits);
  return std::bit_cast<float>(bits);
}

std::uint16_t finiteHalf(float v) { return floatToHalf(std::isfinite(v) ? v : 0.0f); }

// Nearest rank without interpolation: for 100 values, 0.02 gives round(1.98) = 2 and 0.98 gives
// round(97.02) = 97. The input must be sorted and not empty, as size() - 1 would wrap around.
float percentile(const std::vector<float>& sorted, double fraction) {
  const double f = std::clamp(fraction, 0.0, 1.0);
  const auto index = static_cast<std::size_t>(std::round(f * static_cast<double>(sorted.size() - 1)));
  return sorted[index];
}

}  // namespace

GaussianSplatPLYReaderError::GaussianSplatPLYReaderError(Kind kind, std::string value)
    : std::runtime_error(describe(kind, value)), kind_(kind), value_(std::move(value)) {}

SplatPLYHeader parseSplatPLYHeader(std::string_view bytes) {
  std::size_t markerLength = 0;
  const auto position = findMarker(bytes, markerLength);
  if (!position) fail(Kind::missingHeader);
  return parseHeaderText(bytes.substr(0, *position + markerLength));
}

GaussianSplatCloud readSplatPLY(const std::filesystem::path& path, const CancellationToken& cancel) {
  const File file(path);
  const std::size_t headerLength = locateHeaderEnd(file);
  std::string headerBytes(headerLength, '\0');
  if (file.readAt(0, headerBytes.data(), headerLength) != headerLength) fail(Kind::missingHeader);
  const SplatPLYHeader header = parseHeaderText(headerBytes);

  std::unordered_map<std::string_view, std::size_t> columns;
  for (std::size_t i = 0; i < header.propertyNames.size(); ++i) columns.emplace(header.propertyNames[i], i);
  // The order fixes the indices into `col` used below: 0 to 2 position, 3 to 5 scale, 6 opacity, 7
  // to 10 rotation, 11 to 13 base colour.
  static constexpr std::string_view kRequired[] = {"x", "y", "z", "scale_0", "scale_1", "scale_2", "opacity",
                                                   "rot_0", "rot_1", "rot_2", "rot_3", "f_dc_0", "f_dc_1", "f_dc_2"};
  std::size_t col[14];
  for (std::size_t i = 0; i < 14; ++i) {
    const auto it = columns.find(kRequired[i]);
    if (it == columns.end()) fail(Kind::missingProperty, std::string(kRequired[i]));
    col[i] = it->second;
  }
  std::vector<std::pair<std::int64_t, std::size_t>> rest;  // (number, column), stable by header order
  for (std::size_t i = 0; i < header.propertyNames.size(); ++i) {
    std::string_view name = header.propertyNames[i];
    if (!name.starts_with("f_rest_")) continue;
    if (const auto number = parseInteger(name.substr(7))) rest.emplace_back(*number, i);
  }
  // Sorted by number, not by text, so f_rest_10 comes after f_rest_2 whatever order the header
  // lists them in.
  std::stable_sort(rest.begin(), rest.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::size_t n = rest.size();
  const std::size_t perChannel = n / 3;
  // Degrees 1, 2 and 3 need 3, 8 and 15 coefficients for each of three channels, hence 9, 24 and
  // 45 properties. A count in between falls back to the lower degree: 30 properties give degree 2,
  // with perChannel 10 and a stride of 8.
  const std::int64_t degree = n < 9 ? 0 : n < 24 ? 1 : n < 45 ? 2 : 3;
  const std::int64_t stride = degree == 0 ? 0 : degree == 1 ? 3 : degree == 2 ? 8 : 15;

  const std::uint64_t rowSize = 4ull * header.propertyNames.size();
  const auto count = static_cast<std::uint64_t>(header.vertexCount);
  // Dividing first keeps count * rowSize from overflowing for a huge declared count. Bytes after
  // the vertex rows are allowed.
  if (count > (std::numeric_limits<std::uint64_t>::max() - headerLength) / rowSize ||
      headerLength + count * rowSize > file.size())
    fail(Kind::truncatedBody);

  GaussianSplatCloud cloud;
  cloud.sourceURL = path;
  cloud.shDegree = degree;
  cloud.shRestCoefficientStride = stride;
  // Reserved only now: the size check above bounds every reservation by the file's real size.
  cloud.splats.resize(count);
  if (degree > 0) cloud.shRestCoefficients.resize(count * static_cast<std::uint64_t>(stride));
  std::size_t kept = 0;
  // Takes every row below 100,000 rows and an even spread from there on: 1,000,000 rows give a
  // step of 20 and 50,000 samples. Integer division can yield more, such as 75,000 for 149,999
  // rows, so the reserve below is only a starting size.
  const std::uint64_t sampleStep = count < 100'000 ? 1 : count / 50'000;
  std::vector<Float3> samples;
  samples.reserve(std::min<std::uint64_t>(count, 50'000));
  Float3 exactMin{std::numeric_limits<float>::max(), std::numeric_limits<float>::max(),
                  std::numeric_limits<float>::max()};
  Float3 exactMax = -exactMin;

  constexpr std::uint64_t kRowsPerChunk = 16'384;
  std::vector<char> chunk(static_cast<std::size_t>(std::min(count, kRowsPerChunk) * rowSize));
  const std::uint16_t kMinScaleHalf = 0x00A8;
  for (std::uint64_t first = 0; first < count; first += kRowsPerChunk) {
    cancel.throwIfCancelled();  // every 16,384 vertices, from the first
    const std::uint64_t rows = std::min(kRowsPerChunk, count - first);
    const std::size_t bytes = static_cast<std::size_t>(rows * rowSize);
    if (file.readAt(headerLength + first * rowSize, chunk.data(), bytes) != bytes) fail(Kind::truncatedBody);
    for (std::uint64_t r = 0; r < rows; ++r) {
      const std::uint64_t i = first + r;
      const char* row = chunk.data() + r * rowSize;
      const float x = readFloat(row, col[0]), y = readFloat(row, col[1]), z = readFloat(row, col[2]);
      // A dropped row does not advance kept, so i is the row in the file and kept the slot in the
      // cloud. Splat and coefficients must both be stored by kept to stay paired.
      if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(z)) continue;
      const Float3 p{x, y, z};
      exactMin = componentMin(exactMin, p);
      exactMax = componentMax(exactMax, p);
      if (i % sampleStep == 0) samples.push_back(p);

      GaussianSplatGPU& splat = cloud.splats[kept];
      splat.position = {x, y, z, 1.0f};
      for (int c = 0; c < 3; ++c) splat.color[c] = finiteHalf(readFloat(row, col[11 + c]));
      const float opacity = readFloat(row, col[6]);
      // The stored opacity is a logit, and the sigmoid maps 0 to 0.5. A non-finite one makes the
      // splat fully transparent.
      splat.color[3] = std::isfinite(opacity) ? floatToHalf(1.0f / (1.0f + std::exp(-opacity))) : 0;
      for (int c = 0; c < 3; ++c) {
        const float v = readFloat(row, col[3 + c]);
        const float s = std::exp(v);
        // Scales are stored as logarithms: 0 gives 1, and anything above about 5.55 is capped at
        // 256. The finite test is on v, so a large finite v whose exponential overflows still ends
        // at the cap.
        splat.scale[c] = (!std::isfinite(v) || s <= 0.00001f) ? kMinScaleHalf : floatToHalf(std::min(s, 256.0f));
      }
      splat.scale[3] = 0;
      // The file puts the real part first, in rot_0, while the packed rotation has it last.
      const Float4 q{readFloat(row, col[8]), readFloat(row, col[9]), readFloat(row, col[10]), readFloat(row, col[7])};
      const float ql = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
      // A near-zero or non-finite length cannot be normalised, so such a splat gets the identity
      // rotation. A NaN already fails the first comparison.
      if (ql > 0.000001f && std::isfinite(ql))
        splat.rotation = {floatToHalf(q.x / ql), floatToHalf(q.y / ql), floatToHalf(q.z / ql), floatToHalf(q.w / ql)};
      else
        splat.rotation = {0, 0, 0, floatToHalf(1.0f)};
      // Without coefficients the vector is empty and must not be indexed; the loop then runs zero
      // times.
      Half4* coefficients = stride > 0 ? &cloud.shRestCoefficients[kept * std::size_t(stride)] : nullptr;
      for (std::int64_t k = 0; k < stride; ++k) {
        const auto kk = static_cast<std::size_t>(k);
        // The file numbers all coefficients of one channel before those of the next. With 45
        // properties, coefficient 2 takes red, green and blue from sorted positions 2, 17 and 32.
        coefficients[kk] = {finiteHalf(readFloat(row, rest[kk].second)), finiteHalf(readFloat(row, rest[perChannel + kk].second)),
                            finiteHalf(readFloat(row, rest[2 * perChannel + kk].second)), 0};
      }
      ++kept;
    }
  }
  // Dropped vertices (non-finite centres) leave the tail unused.
  cloud.splats.resize(kept);
  cloud.shRestCoefficients.resize(kept * std::size_t(stride));
  if (cloud.splats.empty()) fail(Kind::emptyCloud);
  cloud.splatCount = static_cast<std::int64_t>(cloud.splats.size());

  // Percentiles of so few samples would mean little, so the exact box of all kept positions is
  // used. This also covers the case in which no sampled row was finite.
  if (samples.size() < 32) {
    cloud.bounds = {exactMin, exactMax};
  } else {
    Float3 lo, hi;
    std::vector<float> axis(samples.size());
    for (int a = 0; a < 3; ++a) {
      for (std::size_t s = 0; s < samples.size(); ++s) axis[s] = samples[s][a];
      std::sort(axis.begin(), axis.end());
      lo[a] = percentile(axis, 0.02);
      hi[a] = percentile(axis, 0.98);
    }
    // The percentiles drop the outer 2 percent at each end, so stray splats do not inflate the
    // box. It is then widened on each side by 8 percent of its diagonal, such as 0.8 for a
    // diagonal of 10; the minimum keeps it from collapsing when the samples coincide.
    const float margin = std::max(0.08f * length(hi - lo), 0.001f);
    const Float3 m{margin, margin, margin};
    cloud.bounds = {lo - m, hi + m};
  }
  return cloud;
}

}  // namespace ot
