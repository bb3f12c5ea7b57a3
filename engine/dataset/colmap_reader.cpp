/*
 * Turns the camera, image and point files of a COLMAP model into vectors of records, from either
 * the binary or the text form. The three read functions at the end choose the form: the binary
 * readers pull fields in file order through a BinaryInput, while the text readers get lines from
 * for_each_line, cut them with tokens and convert the pieces with parse_field or parse_float.
 * Failures travel back as IoResult, and the first one ends the read with no partial vector. Both
 * camera readers store exactly as many params as the model's table entry has, which focal and
 * principal_point rely on when they index. Cameras and images also pass through
 * without_repeated_ids before the caller gets them.
 */
#include "engine/dataset/colmap_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <unordered_set>

#include <fmt/format.h>

#include "engine/core/ascii.h"
#include "engine/dataset/log.h"
#include "engine/include/orvale_vrenna_cameras.h"

namespace vrenna::dataset {

using splat_files::io_fail;
using splat_files::IoError;

namespace {

namespace cameras = orvale_vrenna;

// Dereferences the lookup result directly, so `m` must be a model the table knows. Both camera
// readers establish this before they build a ColmapCamera: the binary one looks the number up
// first, the text one gets the model from colmap_model_from_name.
const cameras::ColmapCameraModelInfo& info(ColmapCameraModel m) { return *cameras::colmapCameraModel(static_cast<std::uint64_t>(m)); }

// Vertical tab is not in this set, though std::isspace counts it: "a\vb" stays one token.
constexpr bool is_ws(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

// The returned views point into the characters behind `line`, so they hold only while that buffer
// is alive and unchanged. A run of separators counts as one, and a blank line gives an empty
// vector.
std::vector<std::string_view> tokens(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_ws(line[i])) ++i;
    std::size_t j = i;
    while (j < line.size() && !is_ws(line[j])) ++j;
    // With trailing whitespace the first inner loop runs to the end of the line, leaving i == j;
    // without this test "a b \n" would give a third, empty token.
    if (j > i) out.push_back(line.substr(i, j - i));
    i = j;
  }
  return out;
}

IoError parse_error(std::string_view token, std::string_view reason) {
  return IoError::invalid_data(fmt::format("could not parse {}: {}", token, reason));
}

// Grammar of a decimal float: sign, digits with optional point (a digit on at least one side),
// optional exponent with digits; or inf, infinity, nan in any case.
bool float_grammar(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  // The word forms are compared after the sign, so "-Inf" and "+NaN" pass. The comparison covers
  // the whole rest: "nan(1)" does not match and then fails below for having no digits.
  const std::string rest = core::ascii_lowercased(s.substr(i));
  if (rest == "inf" || rest == "infinity" || rest == "nan") return true;
  std::size_t digits = 0;
  while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) { ++i; ++digits; }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) { ++i; ++digits; }
  }
  // Digits on both sides of the point are counted together, so "5." and ".5" pass while ".", "+"
  // and the empty string fail here.
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t ed = 0;
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) { ++i; ++ed; }
    if (ed == 0) return false;
  }
  // The whole token must be used up: "1.5x" stops at index 3 of 4 and is refused.
  return i == s.size();
}

// Checks the token with float_grammar, then converts it with std::from_chars and puts the sign on
// at the end. Returns nothing for a malformed token; a well-formed one that is out of range for F
// still gives a value.
template <class F>
std::optional<F> parse_float_value(std::string_view s) {
  if (!float_grammar(s)) return std::nullopt;
  bool negative = !s.empty() && s[0] == '-';
  // The sign comes off here because std::from_chars does not accept a leading '+'. A second sign
  // cannot follow, as float_grammar allows only one.
  std::string_view body = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? s.substr(1) : s;
  const std::string lower = core::ascii_lowercased(body);
  if (lower == "inf" || lower == "infinity") return negative ? -std::numeric_limits<F>::infinity() : std::numeric_limits<F>::infinity();
  if (lower == "nan") return std::numeric_limits<F>::quiet_NaN();
  F v{};
  auto r = std::from_chars(body.data(), body.data() + body.size(), v);
  // from_chars reports overflow and underflow with the same code and leaves `v` untouched, so the
  // direction has to be worked out from the text.
  if (r.ec == std::errc::result_out_of_range) {
    // Too large becomes infinity, too small zero, as a correctly rounded parse gives.
    const auto e = lower.find('e');
    long exp = 0;
    if (e != std::string::npos) {
      // The exponent's own '+' must go as well, or from_chars would stop at it and leave `exp` at
      // 0.
      std::string_view es(lower.data() + e + 1, lower.size() - e - 1);
      if (!es.empty() && es[0] == '+') es.remove_prefix(1);
      std::from_chars(es.data(), es.data() + es.size(), exp);
    }
    const auto first_nonzero = lower.find_first_not_of("0.");
    const auto point = lower.find('.');
    // Counts the digits from the first nonzero one up to the point, the exponent or the end; it
    // goes negative when that digit lies after the point. Added to the exponent it gives the
    // decimal magnitude: "1e400" gives 1 + 400 > 0, so infinity, while "0.001e-400" gives 1 - 4 -
    // 400 < 0, so zero.
    const long int_digits = static_cast<long>(std::min({point, e, lower.size()})) - static_cast<long>(first_nonzero);
    v = (int_digits + exp > 0) ? std::numeric_limits<F>::infinity() : F(0);
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return std::nullopt;
  }
  return negative ? -v : v;
}

}  // namespace

// Converts one whole token to T; the empty token, surrounding characters and integer overflow are
// errors. Floats differ from integers here: an out-of-range float becomes infinity or zero instead
// of failing.
template <class T>
IoResult<T> parse_field(std::string_view token) {
  if constexpr (std::is_floating_point_v<T>) {
    if (token.empty()) return io_fail(parse_error(token, "cannot parse float from empty string"));
    auto v = parse_float_value<T>(token);
    if (!v) return io_fail(parse_error(token, "invalid float literal"));
    return *v;
  } else {
    if (token.empty()) return io_fail(parse_error(token, "cannot parse integer from empty string"));
    std::string_view s = token;
    bool negative = false;
    // For unsigned types '-' is not taken as a sign, so it reaches the digit loop and "-5" fails
    // as an invalid digit.
    if (s[0] == '+' || (std::is_signed_v<T> && s[0] == '-')) {
      negative = s[0] == '-';
      s.remove_prefix(1);
      if (s.empty()) return io_fail(parse_error(token, "invalid digit found in string"));
    }
    for (char c : s)
      if (c < '0' || c > '9') return io_fail(parse_error(token, "invalid digit found in string"));
    T v{};
    // The '-' goes back on before the conversion instead of negating afterwards, so the lowest
    // value of a signed type parses: "-2147483648" fits std::int32_t, but 2147483648 does not. A
    // '+' stays off because from_chars refuses it.
    std::string text = negative ? "-" + std::string(s) : std::string(s);
    auto r = std::from_chars(text.data(), text.data() + text.size(), v);
    // "300" for std::uint8_t ends here as too large, and "-2147483649" for std::int32_t as too
    // small.
    if (r.ec == std::errc::result_out_of_range)
      return io_fail(parse_error(token, negative ? "number too small to fit in target type" : "number too large to fit in target type"));
    return v;
  }
}

// The template's body is in this source file and the header only declares it, so other sources can
// link only against the types listed here. A new field type needs its own line.
template IoResult<std::int32_t> parse_field<std::int32_t>(std::string_view);
template IoResult<std::int64_t> parse_field<std::int64_t>(std::string_view);
template IoResult<std::uint64_t> parse_field<std::uint64_t>(std::string_view);
template IoResult<std::uint8_t> parse_field<std::uint8_t>(std::string_view);
template IoResult<float> parse_field<float>(std::string_view);
template IoResult<double> parse_field<double>(std::string_view);

// The normal float parse goes first; the fallback is for NaN spellings with a tail, which
// float_grammar refuses. "-nan(ind)" is lowercased, loses its '-' and matches the prefix, giving a
// quiet NaN. Only '-' is removed, so "+nan(ind)" stays an error although "+nan" parses.
IoResult<double> parse_float(std::string_view token) {
  if (auto v = parse_float_value<double>(token)) return *v;
  const std::string lower = core::ascii_lowercased(token);
  std::string_view rest = lower;
  if (!rest.empty() && rest[0] == '-') rest.remove_prefix(1);
  if (rest.size() >= 3 && rest.starts_with("nan")) return std::numeric_limits<double>::quiet_NaN();
  return io_fail(IoError::invalid_data(fmt::format("could not parse float {}", token)));
}

std::optional<ColmapCameraModel> colmap_model_from_name(std::string_view name) {
  if (const auto* model = cameras::colmapCameraModelNamed(name)) return static_cast<ColmapCameraModel>(model->id);
  return std::nullopt;
}
std::string_view colmap_model_name(ColmapCameraModel m) { return info(m).name; }
std::size_t colmap_num_params(ColmapCameraModel m) { return info(m).parameters.size(); }

// Needs `params` filled to the model's count, as both readers leave it; a camera built by hand
// must have its params set before this or principal_point is called.
std::array<double, 2> ColmapCamera::focal() const { return {params[info(model).focalXIndex()], params[info(model).focalYIndex()]}; }
std::array<float, 2> ColmapCamera::principal_point() const {
  return {static_cast<float>(params[info(model).principalXIndex()]), static_cast<float>(params[info(model).principalYIndex()])};
}
std::optional<double> ColmapCamera::parameter(std::string_view name) const {
  const auto i = info(model).parameterIndex(name);
  // Unlike focal and principal_point, this tolerates a `params` shorter than the model's table and
  // answers with nothing, the same as for a name the model lacks.
  if (!i || *i >= params.size()) return std::nullopt;
  return params[*i];
}

namespace {

// Buffered little-endian reads for the binary forms.
class BinaryInput {
 public:
  explicit BinaryInput(ByteReader& r) : reader_(r), buf_(256 * 1024) {}

  // Fills all of `dst` or fails. A value may straddle two fills of the buffer: with 4 bytes left,
  // a read of 8 copies 4, refills and copies the other 4. When the input ends partway, the result
  // is an unexpected-EOF error and `dst` may be partly written. A length of 0 succeeds without
  // touching the reader.
  IoResult<void> read(void* dst, std::size_t n) {
    auto* out = static_cast<std::uint8_t*>(dst);
    while (n > 0) {
      if (pos_ == end_) {
        auto r = reader_.read(buf_);
        if (!r) return io_fail(r.error());
        if (*r == 0) return io_fail(IoError::unexpected_eof());
        pos_ = 0;
        end_ = *r;
      }
      const std::size_t k = std::min(n, end_ - pos_);
      std::memcpy(out, buf_.data() + pos_, k);
      pos_ += k;
      out += k;
      n -= k;
    }
    return {};
  }
  // Passes the bytes through read, so a length beyond the end of the input is an error, not a
  // silent stop.
  IoResult<void> skip(std::uint64_t n) {
    std::uint8_t scratch[4096];
    while (n > 0) {
      // The minimum is taken in 64 bits before narrowing to size_t, so a large `n` is not cut
      // where size_t is smaller.
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
      if (auto r = read(scratch, k); !r) return r;
      n -= k;
    }
    return {};
  }
  // How many bytes are left, read through to the end.
  IoResult<std::uint64_t> bytes_left() {
    std::uint64_t left = end_ - pos_;
    // Marks the buffer as empty, since the loop reuses it as scratch space and overwrites its
    // contents. Nothing can be read after this call: counting uses up the input.
    pos_ = end_;
    for (;;) {
      auto r = reader_.read(buf_);
      if (!r) return io_fail(r.error());
      if (*r == 0) return left;
      left += *r;
    }
  }
  // T must be a plain type whose bytes can be copied in, such as the fixed-width integers used
  // here.
  template <class T>
  IoResult<T> get() {
    T v;
    if (auto r = read(&v, sizeof v); !r) return io_fail(r.error());
    return v;  // little-endian host
  }
  // Bytes up to a zero byte; none when the input ends first.
  IoResult<std::optional<std::string>> cstring() {
    std::string s;
    for (;;) {
      // A refill here means the string may run across buffers; the part before it is already in
      // `s`. Running out of input gives an empty optional rather than an error, so the caller can
      // word its own message.
      if (pos_ == end_) {
        auto r = reader_.read(buf_);
        if (!r) return io_fail(r.error());
        if (*r == 0) return std::optional<std::string>();
        pos_ = 0;
        end_ = *r;
      }
      const auto* start = buf_.data() + pos_;
      const auto* z = static_cast<const std::uint8_t*>(std::memchr(start, 0, end_ - pos_));
      if (z) {
        s.append(reinterpret_cast<const char*>(start), static_cast<std::size_t>(z - start));
        // The extra 1 steps over the zero byte, so the next read starts at the field after the
        // string.
        pos_ += static_cast<std::size_t>(z - start) + 1;
        return std::optional<std::string>(std::move(s));
      }
      s.append(reinterpret_cast<const char*>(start), end_ - pos_);
      pos_ = end_;
    }
  }

 private:
  ByteReader& reader_;
  std::vector<std::uint8_t> buf_;
  std::size_t pos_ = 0, end_ = 0;
};

// A binary model file ends with its last record: bytes after it would be more records to another
// reader, or tell that a record is longer than its camera model says (its values read out of
// place).
IoResult<void> require_end(BinaryInput& in, std::string_view file) {
  auto left = in.bytes_left();
  if (!left) return io_fail(left.error());
  if (*left != 0) return io_fail(IoError::invalid_data(fmt::format("{} holds {} bytes after its last record", file, *left)));
  return {};
}

// Declares `var`, or returns the error from the enclosing function. It expands to several
// statements and also declares `var_r`, so it cannot be the body of an unbraced `if`, and one name
// can be used only once in a scope.
#define TRY_GET(var, type, in)          \
  auto var##_r = (in).get<type>();      \
  if (!var##_r) return io_fail(var##_r.error()); \
  const type var = *var##_r

IoResult<std::vector<ColmapCamera>> read_cameras_binary(ByteReader& reader) {
  BinaryInput in(reader);
  TRY_GET(count, std::uint64_t, in);
  // No space is reserved from `count`, which is an unchecked number from the file: a count that is
  // too high ends in an EOF error once the records run out, not in a huge allocation.
  std::vector<ColmapCamera> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    TRY_GET(id, std::int32_t, in);
    TRY_GET(model, std::int32_t, in);
    TRY_GET(width, std::uint64_t, in);
    TRY_GET(height, std::uint64_t, in);
    // This must come before colmap_num_params, which dereferences the table entry. The cast to 32
    // bits unsigned makes a negative number a large one, -1 becoming 4294967295.
    if (!cameras::colmapCameraModel(static_cast<std::uint32_t>(model))) return io_fail(IoError::invalid_data("Invalid camera model"));
    ColmapCamera c{id, static_cast<ColmapCameraModel>(model), width, height, {}};
    c.params.resize(colmap_num_params(c.model));
    // The record carries no parameter count; the model alone fixes it. Four parameters, for
    // example, take 32 bytes, read straight into the vector as doubles.
    if (auto r = in.read(c.params.data(), c.params.size() * 8); !r) return io_fail(r.error());
    out.push_back(std::move(c));
  }
  if (auto r = require_end(in, "cameras.bin"); !r) return io_fail(r.error());
  return out;
}

IoResult<std::vector<ColmapImage>> read_images_binary(ByteReader& reader, bool with_points2d) {
  BinaryInput in(reader);
  TRY_GET(count, std::uint64_t, in);
  std::vector<ColmapImage> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    ColmapImage img;
    TRY_GET(id, std::int32_t, in);
    img.image_id = id;
    // Stored as doubles and narrowed to float below, so these reads have to take the full 32 and
    // 24 bytes.
    double q[4], t[3];
    if (auto r = in.read(q, sizeof q); !r) return io_fail(r.error());
    if (auto r = in.read(t, sizeof t); !r) return io_fail(r.error());
    for (int k = 0; k < 4; ++k) img.rotation[k] = static_cast<float>(q[k]);
    for (int k = 0; k < 3; ++k) img.translation[k] = static_cast<float>(t[k]);
    TRY_GET(cam, std::int32_t, in);
    img.camera_id = cam;
    auto name = in.cstring();
    if (!name) return io_fail(name.error());
    if (!*name) return io_fail(IoError::unexpected_eof("image name was not null-terminated (truncated images file?)"));
    // The name's bytes are the image's file name as the file system holds it, UTF-8 or not:
    // a photo named in another encoding must still be found, so nothing is decoded here.
    img.name = std::move(**name);
    TRY_GET(n2d, std::uint64_t, in);
    // The keypoints must be read or skipped either way, or the next image would start in the
    // middle of them. Each takes 24 bytes: two doubles and a 64-bit point id. A count whose
    // product with 24 does not fit 64 bits is reported as an early end; 2^61 keypoints would
    // otherwise wrap to 0 and skip nothing.
    if (with_points2d) {
      img.points2d.emplace();
      for (std::uint64_t k = 0; k < n2d; ++k) {
        double xy[2];
        if (auto r = in.read(xy, sizeof xy); !r) return io_fail(r.error());
        TRY_GET(pid, std::int64_t, in);
        img.points2d->xys.push_back({static_cast<float>(xy[0]), static_cast<float>(xy[1])});
        img.points2d->point3d_ids.push_back(pid);
      }
    } else if (n2d > UINT64_MAX / 24) {
      return io_fail(IoError::unexpected_eof());
    } else if (auto r = in.skip(n2d * 24); !r) {
      return io_fail(r.error());
    }
    out.push_back(std::move(img));
  }
  if (auto r = require_end(in, "images.bin"); !r) return io_fail(r.error());
  return out;
}

IoResult<std::vector<ColmapPoint3D>> read_points3d_binary(ByteReader& reader, bool with_tracks) {
  BinaryInput in(reader);
  TRY_GET(count, std::uint64_t, in);
  std::vector<ColmapPoint3D> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    ColmapPoint3D p;
    // id, xyz and rgb are contiguous: one read.
    std::uint8_t rec[8 + 24 + 3 + 8 + 8];
    // The read covers the whole fixed part of a record, 51 bytes: id at 0, xyz at 8, rgb at 32,
    // error at 35 and track length at 43.
    if (auto r = in.read(rec, sizeof rec); !r) return io_fail(r.error());
    std::memcpy(&p.point3d_id, rec, 8);
    double xyz[3];
    std::memcpy(xyz, rec + 8, 24);
    for (int k = 0; k < 3; ++k) p.position[k] = static_cast<float>(xyz[k]);
    std::memcpy(p.color.data(), rec + 32, 3);
    double error;
    std::uint64_t len;
    // Offsets 35 and 43 are not aligned for 8-byte values, so the fields are copied out rather
    // than read through a cast pointer.
    std::memcpy(&error, rec + 35, 8);
    std::memcpy(&len, rec + 43, 8);
    // Each track element is two 32-bit integers, 8 bytes. As with keypoints, an unwanted track is
    // still skipped to reach the next record, and the limit below keeps `len * 8` from wrapping:
    // 2^61 elements would come out as 0 bytes.
    if (with_tracks) {
      p.track.emplace();
      p.track->error = error;
      for (std::uint64_t k = 0; k < len; ++k) {
        std::int32_t e[2];
        if (auto r = in.read(e, sizeof e); !r) return io_fail(r.error());
        p.track->elements.push_back({e[0], e[1]});
      }
    } else if (len > UINT64_MAX / 8) {
      return io_fail(IoError::unexpected_eof());
    } else if (auto r = in.skip(len * 8); !r) {
      return io_fail(r.error());
    }
    out.push_back(p);
  }
  return out;
}

// Reads one line (with its line feed); false at the end. Lines must be UTF-8.
IoResult<bool> next_line(splat_files::LineReader& lines, std::string& line) {
  line.clear();
  auto n = lines.read_line(line);
  if (!n) return io_fail(n.error());
  // Zero bytes read means the end of the input; a blank line still counts its line feed and so
  // returns true.
  if (*n == 0) return false;
  if (!splat_files::utf8_error(line).empty()) return io_fail(IoError::invalid_data("stream did not contain valid UTF-8"));
  return true;
}

// Calls `f` with every line (line ending kept) until the input ends or `f` fails.
template <class F>
IoResult<void> for_each_line(ByteReader& reader, F&& f) {
  splat_files::LineReader lines(reader);
  // One string serves every line, and `f` may change it. Views that `f` takes of it, such as the
  // result of tokens, are stale once `f` returns.
  std::string line;
  for (;;) {
    auto more = next_line(lines, line);
    if (!more) return io_fail(more.error());
    if (!*more) return {};
    if (auto r = f(line); !r) return io_fail(r.error());
  }
}

// Removes one "\n" or "\r\n". A '\r' without a line feed after it stays, and tokens later treats
// it as whitespace.
void strip_line_ending(std::string& line) {
  if (!line.empty() && line.back() == '\n') {
    line.pop_back();
    if (!line.empty() && line.back() == '\r') line.pop_back();
  }
}

IoResult<std::vector<ColmapCamera>> read_cameras_text(ByteReader& reader) {
  std::vector<ColmapCamera> out;
  std::size_t line_no = 0;
  auto r = for_each_line(reader, [&](const std::string& line) -> IoResult<void> {
    // Counted before anything is skipped, so the number in an error message matches the line in
    // the file, comments and blank lines included.
    ++line_no;
    if (!line.empty() && line[0] == '#') return {};
    const auto t = tokens(line);
    if (t.empty()) return {};
    auto wrap = [&](const IoError& e) { return IoError{e.kind, fmt::format("cameras.txt line {}: {}", line_no, e.message)}; };
    if (t.size() < 4)
      return io_fail(IoError::invalid_data(fmt::format(
          "cameras.txt line {}: expected at least 4 fields (id, model, width, height), got {}", line_no, t.size())));
    auto id = parse_field<std::int32_t>(t[0]);
    if (!id) return io_fail(wrap(id.error()));
    auto model = colmap_model_from_name(t[1]);
    if (!model) return io_fail(IoError::invalid_data(fmt::format("cameras.txt line {}: unknown camera model {}", line_no, t[1])));
    auto width = parse_field<std::uint64_t>(t[2]);
    if (!width) return io_fail(wrap(width.error()));
    auto height = parse_field<std::uint64_t>(t[3]);
    if (!height) return io_fail(wrap(height.error()));
    ColmapCamera c{*id, *model, *width, *height, {}};
    for (std::size_t k = 4; k < t.size(); ++k) {
      auto v = parse_float(t[k]);
      if (!v)
        return io_fail(IoError{v.error().kind, fmt::format("cameras.txt line {} (camera id {}): {}", line_no, *id, v.error().message)});
      c.params.push_back(*v);
    }
    // This check gives text cameras the same guarantee that the resize gives binary ones. "1
    // PINHOLE 640 480 500 500 320 240" has 8 tokens, so 4 params, which is what that model takes.
    if (c.params.size() != colmap_num_params(c.model))
      return io_fail(IoError::invalid_data(fmt::format("cameras.txt line {} (camera id {}): got {} params, expected {} for model {}",
                                                       line_no, *id, c.params.size(), colmap_num_params(c.model), t[1])));
    out.push_back(std::move(c));
    return {};
  });
  if (!r) return io_fail(r.error());
  return out;
}

IoResult<std::vector<ColmapImage>> read_images_text(ByteReader& reader, bool with_points2d) {
  std::vector<ColmapImage> out;
  auto r = for_each_line(reader, [&](std::string& line) -> IoResult<void> {
    strip_line_ending(line);
    if (line.empty() || line[0] == '#') return {};
    const auto t = tokens(line);
    // The token count alone tells the two kinds of line apart: 10 is an image, a multiple of 3 is
    // a list of keypoints, and 10 is not a multiple of 3. Six tokens are two keypoints.
    if (t.size() == 10) {
      ColmapImage img;
      auto id = parse_field<std::int32_t>(t[0]);
      if (!id) return io_fail(id.error());
      img.image_id = *id;
      for (int k = 0; k < 4; ++k) {
        auto v = parse_field<float>(t[1 + k]);
        if (!v) return io_fail(v.error());
        img.rotation[k] = *v;
      }
      for (int k = 0; k < 3; ++k) {
        auto v = parse_field<float>(t[5 + k]);
        if (!v) return io_fail(v.error());
        img.translation[k] = *v;
      }
      auto cam = parse_field<std::int32_t>(t[8]);
      if (!cam) return io_fail(cam.error());
      img.camera_id = *cam;
      img.name = std::string(t[9]);
      // Set here even if no keypoints follow, so an image without any holds an empty list, while a
      // null `points2d` means they were not asked for. The dereference in the points branch
      // depends on this.
      if (with_points2d) img.points2d.emplace();
      out.push_back(std::move(img));
      return {};
    }
    if (t.size() % 3 != 0)
      return io_fail(IoError::invalid_data(
          fmt::format("Invalid line: expected 10 elements (image) or 3*k elements (points), got {}", t.size())));
    // Keypoints that nobody asked for are not even parsed.
    if (!with_points2d) return {};
    if (out.empty()) return io_fail(IoError::invalid_data("Points line found before any image"));
    // Keypoints go to the image read last, which makes the order of lines matter; a second points
    // line in a row adds to the same image.
    auto& pts = *out.back().points2d;
    for (std::size_t k = 0; k < t.size(); k += 3) {
      auto x = parse_field<float>(t[k]);
      if (!x) return io_fail(x.error());
      auto y = parse_field<float>(t[k + 1]);
      if (!y) return io_fail(y.error());
      auto pid = parse_field<std::int64_t>(t[k + 2]);
      if (!pid) return io_fail(pid.error());
      pts.xys.push_back({*x, *y});
      pts.point3d_ids.push_back(*pid);
    }
    return {};
  });
  if (!r) return io_fail(r.error());
  return out;
}

IoResult<std::vector<ColmapPoint3D>> read_points3d_text(ByteReader& reader, bool with_tracks) {
  std::vector<ColmapPoint3D> out;
  auto r = for_each_line(reader, [&](std::string& line) -> IoResult<void> {
    strip_line_ending(line);
    if (!line.empty() && line[0] == '#') return {};
    const auto t = tokens(line);
    std::size_t k = 0;
    // The next token, or "Missing element" when the line has no more.
    auto next = [&]<class T>(T*) -> IoResult<T> {
      if (k >= t.size()) return io_fail(IoError::invalid_data("Missing element"));
      return parse_field<T>(t[k++]);
    };
    ColmapPoint3D p;
    auto id = next(static_cast<std::int64_t*>(nullptr));
    if (!id) return io_fail(id.error());
    p.point3d_id = *id;
    for (int c = 0; c < 3; ++c) {
      auto v = next(static_cast<float*>(nullptr));
      if (!v) return io_fail(v.error());
      p.position[c] = *v;
    }
    for (int c = 0; c < 3; ++c) {
      auto v = next(static_cast<std::uint8_t*>(nullptr));
      if (!v) return io_fail(v.error());
      p.color[c] = *v;
    }
    // Without tracks, the tokens from index 7 on are neither parsed nor checked, and the error
    // value is dropped along with the elements.
    if (with_tracks) {
      auto err = next(static_cast<double*>(nullptr));
      if (!err) return io_fail(err.error());
      p.track.emplace();
      p.track->error = *err;
      // Elements come in pairs starting at index 8. With 11 tokens, indexes 8 and 9 form a pair,
      // and index 10 is left without a partner, so the second `next` fails with "Missing element".
      while (k < t.size()) {
        auto img = next(static_cast<std::int32_t*>(nullptr));
        if (!img) return io_fail(img.error());
        auto idx = next(static_cast<std::int32_t*>(nullptr));
        if (!idx) return io_fail(idx.error());
        p.track->elements.push_back({*img, *idx});
      }
    }
    if (p.point3d_id % 100000 == 0) log_info("colmap_reader", fmt::format("Processed {} points", p.point3d_id));
    out.push_back(std::move(p));
    return {};
  });
  if (!r) return io_fail(r.error());
  return out;
}

// One id given to two records reads two ways: readers that keep the first and those that keep the
// last would see different cameras (or images, which the points' tracks name by id).
template <class Record, class Id>
IoResult<std::vector<Record>> without_repeated_ids(IoResult<std::vector<Record>> records, Id Record::*id,
                                                   std::string_view file, std::string_view what) {
  // A failed read passes through unchanged, so its own error reaches the caller instead of one
  // about ids.
  if (!records) return records;
  std::unordered_set<Id> seen;
  for (const auto& record : *records)
    if (!seen.insert(record.*id).second)
      return io_fail(IoError::invalid_data(fmt::format("{} holds {} {} twice", file, what, record.*id)));
  return records;
}

}  // namespace

// The id check sits outside both readers, so the binary and text forms follow the same rule and
// differ only in the file name in the message.
IoResult<std::vector<ColmapCamera>> read_cameras(ByteReader& reader, bool binary) {
  return without_repeated_ids(binary ? read_cameras_binary(reader) : read_cameras_text(reader), &ColmapCamera::camera_id,
                              binary ? "cameras.bin" : "cameras.txt", "camera");
}
IoResult<std::vector<ColmapImage>> read_images(ByteReader& reader, bool binary, bool with_points2d) {
  return without_repeated_ids(
      binary ? read_images_binary(reader, with_points2d) : read_images_text(reader, with_points2d),
      &ColmapImage::image_id, binary ? "images.bin" : "images.txt", "image");
}
// `with_tracks` decides whether `track` is set at all: with it, a point seen in no image has an
// empty element list and still carries its error value.
IoResult<std::vector<ColmapPoint3D>> read_points3d(ByteReader& reader, bool binary, bool with_tracks) {
  return binary ? read_points3d_binary(reader, with_tracks) : read_points3d_text(reader, with_tracks);
}

}  // namespace vrenna::dataset
