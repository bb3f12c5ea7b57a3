/*
 * Turns the bytes of a PLY file into typed rows in two stages. parse_ply_header reads the text
 * header into elements and properties and returns the offset where the row data begins. A
 * PlyRowReader then resolves one element's property names against a record's field table, once,
 * into an ordered slot list that read_row walks for each row. Both the binary and the ASCII path
 * convert recognised properties through store and end in finish, which supplies defaults and
 * reports missing required fields. Rows carry no state between calls, so the caller advances by
 * the returned byte count. unpack_quant_splat expands the packed words of a quantized row
 * afterwards.
 */
#include "engine/splat-files/ply.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

namespace vrenna::splat_files {

// Gives the width in bytes of a stored scalar. Row offsets, row size and list skipping in binary
// data are built from it, so a wrong width would shift the properties that follow in the row.
std::size_t ply_scalar_size(PlyScalar t) {
  switch (t) {
    case PlyScalar::Char:
    case PlyScalar::UChar: return 1;
    case PlyScalar::Short:
    case PlyScalar::UShort: return 2;
    case PlyScalar::Int:
    case PlyScalar::UInt:
    case PlyScalar::Float: return 4;
    case PlyScalar::Double: return 8;
  }
  return 4;
}

namespace {

// Accepts both spellings of each type, so "uchar" and "uint8" give the same result. Matching is
// case-sensitive, and an unknown name yields none, which makes parse_ply_header reject the header.
std::optional<PlyScalar> scalar_from_name(std::string_view s) {
  if (s == "char" || s == "int8") return PlyScalar::Char;
  if (s == "uchar" || s == "uint8") return PlyScalar::UChar;
  if (s == "short" || s == "int16") return PlyScalar::Short;
  if (s == "ushort" || s == "uint16") return PlyScalar::UShort;
  if (s == "int" || s == "int32") return PlyScalar::Int;
  if (s == "uint" || s == "uint32") return PlyScalar::UInt;
  if (s == "float" || s == "float32") return PlyScalar::Float;
  if (s == "double" || s == "float64") return PlyScalar::Double;
  return std::nullopt;
}

// Splits on runs of spaces and tabs without producing empty tokens, so a blank line gives an empty
// vector. The tokens are views into the caller's text and must not outlive it.
std::vector<std::string_view> split_ws(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t j = i;
    while (j < s.size() && s[j] != ' ' && s[j] != '\t') ++j;
    if (j > i) out.push_back(s.substr(i, j - i));
    i = j;
  }
  return out;
}

// Line feeds and carriage returns count as separators just like spaces, so ASCII rows are
// delimited by their number of tokens and not by line ends.
constexpr bool is_separator(std::uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Supplies the type names for the message of a failed ASCII parse; decoding does not depend on
// them.
const char* scalar_rust_name(PlyScalar t) {
  switch (t) {
    case PlyScalar::Char: return "i8";
    case PlyScalar::UChar: return "u8";
    case PlyScalar::Short: return "i16";
    case PlyScalar::UShort: return "u16";
    case PlyScalar::Int: return "i32";
    case PlyScalar::UInt: return "u32";
    case PlyScalar::Float: return "f32";
    case PlyScalar::Double: return "f64";
  }
  return "f32";
}

bool is_integer(PlyScalar t) { return t != PlyScalar::Float && t != PlyScalar::Double; }

// Signals that a row is cut off. is_end_of_data in the header compares this exact message as well
// as the error kind, so the two texts must change together.
IoError end_of_data() { return IoError::unexpected_eof("failed to fill whole buffer"); }

// Record field tables --------------------------------------------------------------------------

enum class FieldKind : std::uint8_t { Float, Colour, Quant, Packed };

const char* kind_expectation(FieldKind k) {
  switch (k) {
    case FieldKind::Float: return "f32";
    case FieldKind::Colour: return "a quantized value or a float";
    case FieldKind::Quant: return "u8";
    case FieldKind::Packed: return "u32";
  }
  return "f32";
}

// The position in this array is the field index of the record, so the order determines where each
// value lands in PlyRow. The same holds for the packed names below.
constexpr const char* kQuantMetaNames[18] = {"min_x",       "max_x",       "min_y",       "max_y",
                                              "min_z",       "max_z",       "min_scale_x", "max_scale_x",
                                              "min_scale_y", "max_scale_y", "min_scale_z", "max_scale_z",
                                              "min_r",       "max_r",       "min_g",       "max_g",
                                              "min_b",       "max_b"};
constexpr const char* kQuantSplatNames[4] = {"packed_position", "packed_scale", "packed_rotation", "packed_color"};

// The number of leading entries of PlyRow::values that a record uses. No result may exceed
// kMaxRecordFields, which sizes the row arrays and bitsets.
int field_count(PlyRecord r) {
  switch (r) {
    case PlyRecord::PlyGaussian: return 89;
    case PlyRecord::QuantMeta: return 18;
    case PlyRecord::QuantSplat: return 4;
    case PlyRecord::QuantSh: return 72;
    case PlyRecord::Skip: return 0;
  }
  return 0;
}

const char* struct_name(PlyRecord r) {
  switch (r) {
    case PlyRecord::PlyGaussian: return "PlyGaussian";
    case PlyRecord::QuantMeta: return "QuantMeta";
    case PlyRecord::QuantSplat: return "QuantSplat";
    case PlyRecord::QuantSh: return "QuantSh";
    case PlyRecord::Skip: return "";
  }
  return "";
}

// Relies on the three colour fields being the last of PlyGaussian, so that one comparison with
// kRed separates them from the plain floats.
FieldKind field_kind(PlyRecord r, int field) {
  switch (r) {
    case PlyRecord::PlyGaussian: return field >= gaussian_field::kRed ? FieldKind::Colour : FieldKind::Float;
    case PlyRecord::QuantMeta: return FieldKind::Float;
    case PlyRecord::QuantSplat: return FieldKind::Packed;
    case PlyRecord::QuantSh: return FieldKind::Quant;
    case PlyRecord::Skip: return FieldKind::Float;
  }
  return FieldKind::Float;
}

// A plain splat needs its position (fields 0 to 2) and nothing else. The quantized metadata and
// packed words have no usable default and are required in full, while absent harmonics fall back
// to zero.
bool field_required(PlyRecord r, int field) {
  switch (r) {
    case PlyRecord::PlyGaussian: return field < 3;
    case PlyRecord::QuantMeta:
    case PlyRecord::QuantSplat: return true;
    case PlyRecord::QuantSh:
    case PlyRecord::Skip: return false;
  }
  return false;
}

// A number of one or two digits without a leading zero, within [0, max].
std::optional<int> small_index(std::string_view s, int max) {
  if (s.empty() || s.size() > 2) return std::nullopt;
  // Rejecting a leading zero keeps one spelling per index: "7" is accepted and "07" is not, while
  // "0" passes because it is a single digit.
  if (s.size() == 2 && s[0] == '0') return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v > max) return std::nullopt;
  return v;
}

// Two positions are kept because colours have aliases: "r" and "red" share field 86 but hold list
// positions 86 and 87. The field says where the value goes, the list position feeds the prefix
// test in the PlyRowReader constructor.
struct NameMatch {
  int field;
  int list_index;  // position in the record's field-name list (aliases included)
};

// Shifts the coefficient number by the record's base. With a base of 14, "f_rest_5" becomes field
// 19 and "f_rest_71" becomes field 85, the last one before kRed; for QuantSh the base is 0.
std::optional<NameMatch> match_rest(std::string_view name, int base_field, int base_list) {
  if (!name.starts_with("f_rest_")) return std::nullopt;
  auto i = small_index(name.substr(7), 71);
  if (!i) return std::nullopt;
  return NameMatch{base_field + *i, base_list + *i};
}

// Maps a property name to its field, or to none when the record does not know it. The constructor
// then leaves the slot at field -1, so the property is stepped over in the data instead of being
// an error.
std::optional<NameMatch> match_name(PlyRecord r, std::string_view name) {
  using namespace gaussian_field;
  switch (r) {
    case PlyRecord::PlyGaussian: {
      if (name == "x") return NameMatch{0, 0};
      if (name == "y") return NameMatch{1, 1};
      if (name == "z") return NameMatch{2, 2};
      if (name == "opacity") return NameMatch{kOpacity, 6};
      // The exact length test keeps longer names such as "scale_10" from matching on their first
      // digit. The rotation and f_dc names below use the same pattern.
      if (name.starts_with("scale_") && name.size() == 7 && name[6] >= '0' && name[6] <= '2')
        return NameMatch{kScale + (name[6] - '0'), 3 + (name[6] - '0')};
      if (name.starts_with("rot_") && name.size() == 5 && name[4] >= '0' && name[4] <= '3')
        return NameMatch{kRot + (name[4] - '0'), 7 + (name[4] - '0')};
      if (name.starts_with("f_dc_") && name.size() == 6 && name[5] >= '0' && name[5] <= '2')
        return NameMatch{kDc + (name[5] - '0'), 11 + (name[5] - '0')};
      if (auto m = match_rest(name, kRest, 14)) return m;
      if (name == "r") return NameMatch{kRed, 86};
      if (name == "red") return NameMatch{kRed, 87};
      if (name == "g") return NameMatch{kGreen, 88};
      if (name == "green") return NameMatch{kGreen, 89};
      if (name == "b") return NameMatch{kBlue, 90};
      if (name == "blue") return NameMatch{kBlue, 91};
      return std::nullopt;
    }
    case PlyRecord::QuantMeta:
      for (int i = 0; i < 18; ++i)
        if (name == kQuantMetaNames[i]) return NameMatch{i, i};
      return std::nullopt;
    case PlyRecord::QuantSplat:
      for (int i = 0; i < 4; ++i)
        if (name == kQuantSplatNames[i]) return NameMatch{i, i};
      return std::nullopt;
    case PlyRecord::QuantSh: return match_rest(name, 0, 0);
    case PlyRecord::Skip: return std::nullopt;
  }
  return std::nullopt;
}

// Value display of a failed conversion: "integer `3`", "floating point `0.5`".
std::string show_float(double v) {
  std::string s = fmt::format("{}", v);
  // A whole number prints without a fraction, so 3 becomes "3.0" to read as a float in the
  // message. Text with a point or an exponent stays as it is, and so do infinities and NaN.
  if (std::isfinite(v) && s.find_first_of(".e") == std::string::npos) s += ".0";
  return fmt::format("floating point `{}`", s);
}

// Copies through memcpy because row data has no alignment guarantee. The bytes are reversed just
// for big-endian files, which means the host is taken to be little-endian.
template <class T>
T load(const std::uint8_t* p, bool big_endian) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  if (big_endian && sizeof(T) > 1) {
    if constexpr (sizeof(T) == 2) v = std::bit_cast<T>(__builtin_bswap16(std::bit_cast<std::uint16_t>(v)));
    if constexpr (sizeof(T) == 4) v = std::bit_cast<T>(__builtin_bswap32(std::bit_cast<std::uint32_t>(v)));
    if constexpr (sizeof(T) == 8) v = std::bit_cast<T>(__builtin_bswap64(std::bit_cast<std::uint64_t>(v)));
  }
  return v;
}

// Widens every scalar type to double, which represents all 32-bit integers and floats exactly.
// Packed 32-bit words therefore survive the trip through store unchanged.
double load_scalar(const std::uint8_t* p, PlyScalar t, bool be) {
  switch (t) {
    case PlyScalar::Char: return load<std::int8_t>(p, be);
    case PlyScalar::UChar: return load<std::uint8_t>(p, be);
    case PlyScalar::Short: return load<std::int16_t>(p, be);
    case PlyScalar::UShort: return load<std::uint16_t>(p, be);
    case PlyScalar::Int: return load<std::int32_t>(p, be);
    case PlyScalar::UInt: return load<std::uint32_t>(p, be);
    case PlyScalar::Float: return load<float>(p, be);
    case PlyScalar::Double: return load<double>(p, be);
  }
  return 0;
}

// ASCII tokens: a token counts only when a separator follows it.
struct AsciiCursor {
  std::span<const std::uint8_t> bytes;
  std::size_t pos = 0;
  // Returns the next complete token, or the end-of-data condition.
  IoResult<std::string_view> next() {
    while (pos < bytes.size() && is_separator(bytes[pos])) ++pos;
    std::size_t start = pos;
    std::size_t i = pos;
    while (i < bytes.size() && !is_separator(bytes[i])) ++i;
    // A token touching the end of the data may continue in bytes not yet supplied: "12" could be
    // the start of "125". It is therefore reported as cut off, even when it is the last number of
    // the data.
    if (i >= bytes.size()) return io_fail(end_of_data());
    pos = i;
    return std::string_view(reinterpret_cast<const char*>(bytes.data()) + start, i - start);
  }
};

// Converts a whole token according to its declared type. Trailing characters are an error, so
// "3.0" fails for an int property, and so does an integer outside the type's range, such as "300"
// for uchar.
IoResult<double> parse_ascii(std::string_view tok, PlyScalar t) {
  auto fail = [&] { return io_fail(IoError::invalid_data(fmt::format("Failed to parse {} from ASCII", scalar_rust_name(t)))); };
  std::string_view s = tok;
  // from_chars does not accept a plus sign, so one is removed first. A lone "+" or a doubled "++3"
  // still fails.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty() || s[0] == '+') return fail();
  const char* b = s.data();
  const char* e = s.data() + s.size();
  // The argument carries nothing but the type to parse; its value is unused.
  auto int_parse = [&]<class T>(T) -> IoResult<double> {
    T v{};
    auto r = std::from_chars(b, e, v);
    if (r.ec != std::errc() || r.ptr != e) return fail();
    return static_cast<double>(v);
  };
  switch (t) {
    case PlyScalar::Char: return int_parse(std::int8_t{});
    case PlyScalar::UChar: return int_parse(std::uint8_t{});
    case PlyScalar::Short: return int_parse(std::int16_t{});
    case PlyScalar::UShort: return int_parse(std::uint16_t{});
    case PlyScalar::Int: return int_parse(std::int32_t{});
    case PlyScalar::UInt: return int_parse(std::uint32_t{});
    case PlyScalar::Float: {
      float v{};
      auto r = std::from_chars(b, e, v);
      if (r.ptr != e || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) return fail();
      return static_cast<double>(v);
    }
    case PlyScalar::Double: {
      double v{};
      auto r = std::from_chars(b, e, v);
      if (r.ptr != e || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) return fail();
      return v;
    }
  }
  return fail();
}

// Validates a count before it is used as a length. The sign is checked ahead of the cast, since
// converting a negative double to an unsigned integer is undefined.
IoResult<std::uint64_t> list_count(double v, PlyScalar count_type) {
  if (!is_integer(count_type)) return io_fail(IoError::invalid_data("List count cannot be a float"));
  if (v < 0) return io_fail(IoError::invalid_data("Negative list count"));
  return static_cast<std::uint64_t>(v);
}

}  // namespace

// Reads line by line and stops at the first line it cannot accept. Names and comments are copied
// into strings, so the returned header does not depend on the input bytes staying alive.
std::optional<std::pair<PlyHeader, std::size_t>> parse_ply_header(std::span<const std::uint8_t> bytes) {
  std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  PlyHeader header;
  std::size_t pos = 0;
  bool have_format = false;
  int line_no = 0;
  while (true) {
    const std::size_t nl = text.find('\n', pos);
    if (nl == std::string_view::npos) return std::nullopt;  // incomplete
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    // Drops the carriage return of files with CR LF line ends; otherwise the comparison with "ply"
    // below would fail.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The first line must be exactly "ply", with no surrounding blanks. Blank lines are tolerated
    // from the second line on.
    if (line_no++ == 0) {
      if (line != "ply") return std::nullopt;
      continue;
    }
    auto tokens = split_ws(line);
    if (tokens.empty()) continue;
    const std::string_view kw = tokens[0];
    if (kw == "format") {
      // A second format line is refused, so the encoding cannot change halfway through the header.
      if (tokens.size() != 3 || have_format) return std::nullopt;
      if (tokens[1] == "ascii") header.encoding = PlyEncoding::Ascii;
      else if (tokens[1] == "binary_little_endian") header.encoding = PlyEncoding::BinaryLittleEndian;
      else if (tokens[1] == "binary_big_endian") header.encoding = PlyEncoding::BinaryBigEndian;
      else return std::nullopt;
      if (tokens[2] != "1.0") return std::nullopt;
      have_format = true;
    } else if (kw == "comment") {
      // Takes the text from the raw line and not from the tokens, so spacing inside a comment is
      // kept. One blank after the keyword is treated as the delimiter and removed.
      std::string_view rest = line.substr(line.find("comment") + 7);
      if (!rest.empty() && (rest[0] == ' ' || rest[0] == '\t')) rest.remove_prefix(1);
      header.comments.emplace_back(rest);
    } else if (kw == "obj_info") {
      continue;
    } else if (kw == "element") {
      if (tokens.size() != 3) return std::nullopt;
      std::uint64_t count = 0;
      auto r = std::from_chars(tokens[2].data(), tokens[2].data() + tokens[2].size(), count);
      // The whole token has to be a decimal number that fits 64 bits; a sign, a trailing character
      // or an overflow rejects the header.
      if (r.ec != std::errc() || r.ptr != tokens[2].data() + tokens[2].size()) return std::nullopt;
      header.elements.push_back(PlyElement{std::string(tokens[1]), count, {}});
    } else if (kw == "property") {
      // A property belongs to the most recent element line, so one that comes before any element
      // has no owner.
      if (header.elements.empty()) return std::nullopt;
      PlyProperty p;
      if (tokens.size() >= 2 && tokens[1] == "list") {
        // The list form is "property list <count type> <item type> <name>", which makes five
        // tokens. A floating-point count type passes here and is refused by list_count when a row
        // is read.
        if (tokens.size() != 5) return std::nullopt;
        auto ct = scalar_from_name(tokens[2]);
        auto it = scalar_from_name(tokens[3]);
        if (!ct || !it) return std::nullopt;
        p.is_list = true;
        p.count_type = *ct;
        p.type = *it;
        p.name = tokens[4];
      } else {
        if (tokens.size() != 3) return std::nullopt;
        auto t = scalar_from_name(tokens[1]);
        if (!t) return std::nullopt;
        p.type = *t;
        p.name = tokens[2];
      }
      header.elements.back().properties.push_back(std::move(p));
    } else if (kw == "end_header") {
      if (tokens.size() != 1 || !have_format) return std::nullopt;
      // pos already lies behind the line feed of this line, so it equals the header length and the
      // offset of the first row.
      return std::make_pair(std::move(header), pos);
    } else {
      return std::nullopt;
    }
  }
}

// Reverse of match_name, giving one name per field: colours come out as "red", "green" and "blue"
// whichever alias the file used. The field must lie below field_count(record), since the tables
// are indexed without a check.
std::string ply_field_name(PlyRecord record, int field) {
  switch (record) {
    case PlyRecord::PlyGaussian: {
      using namespace gaussian_field;
      if (field < 3) return std::string(1, "xyz"[field]);
      if (field < kOpacity) return fmt::format("scale_{}", field - kScale);
      if (field == kOpacity) return "opacity";
      if (field < kDc) return fmt::format("rot_{}", field - kRot);
      if (field < kRest) return fmt::format("f_dc_{}", field - kDc);
      if (field < kRed) return fmt::format("f_rest_{}", field - kRest);
      return field == kRed ? "red" : field == kGreen ? "green" : "blue";
    }
    case PlyRecord::QuantMeta: return kQuantMetaNames[field];
    case PlyRecord::QuantSplat: return kQuantSplatNames[field];
    case PlyRecord::QuantSh: return fmt::format("f_rest_{}", field);
    case PlyRecord::Skip: return {};
  }
  return {};
}

// Compiles the element's properties into slots in file order, including ignored ones, because
// their bytes or tokens still have to be passed over. It cannot report errors: a duplicate or a
// recognised list is noted here and fails when a row is read.
PlyRowReader::PlyRowReader(const PlyElement& element, PlyEncoding encoding, PlyRecord record)
    : record_(record), encoding_(encoding) {
  std::bitset<kMaxRecordFields> seen;
  // Sized for the longest name list, PlyGaussian with its aliases: positions 0 to 91, three more
  // than its 89 fields.
  std::vector<bool> list_seen(92, false);
  bool all_scalar = true;
  // Binary rows start out as fixed-size, and the first list property clears the flag because its
  // length varies from row to row.
  fixed_size_ = encoding != PlyEncoding::Ascii;
  std::size_t offset = 0;
  int recognised = 0;
  for (const auto& p : element.properties) {
    Slot s;
    s.type = p.type;
    s.is_list = p.is_list;
    s.count_type = p.count_type;
    s.offset = offset;
    if (auto m = match_name(record, p.name)) {
      s.field = m->field;
      // Tested before the field is marked, so the first property naming a field is kept and later
      // ones are duplicates. "r" followed by "red" counts as such a pair.
      s.duplicate = seen.test(m->field);
      seen.set(m->field);
      // Counts distinct names, so a repeated "x" adds one, whereas "r" and "red" add two.
      if (!list_seen[m->list_index]) ++recognised;
      list_seen[m->list_index] = true;
    }
    // Marks the common case that read_binary copies directly. Duplicates are excluded because that
    // path skips the duplicate check.
    s.plain_float = s.field >= 0 && !s.duplicate && !p.is_list && p.type == PlyScalar::Float &&
                    field_kind(record, s.field) == FieldKind::Float;
    if (p.is_list) {
      all_scalar = false;
      fixed_size_ = false;
    } else {
      offset += ply_scalar_size(p.type);
    }
    slots_.push_back(s);
  }
  row_size_ = offset;
  for (int f = 0; f < field_count(record); ++f) {
    if (field_required(record, f)) required_.set(f);
    if (!seen.test(f)) uncovered_.push_back(f);
  }
  // The byte-offset table serves binary elements whose recognised names are exactly the first
  // names of the record's list; such files are read without looking at names per row.
  bool prefix = true;
  // With n distinct names seen, the first n list positions must all be set. x, y, z gives n = 3
  // with positions 0 to 2 set and passes; adding "red" gives n = 4, but position 3 (scale_0) is
  // unset, so it fails.
  for (int i = 0; i < recognised; ++i) prefix = prefix && list_seen[i];
  offset_table_ = encoding != PlyEncoding::Ascii && all_scalar && prefix;
}

// Applies the conversion rule of the field's kind and marks the field present. On an error the
// row's entry is left untouched. Both read paths come through here, so binary and ASCII files
// accept the same types.
IoResult<void> PlyRowReader::store(int field, PlyScalar type, double v, PlyRow& row) const {
  const FieldKind kind = field_kind(record_, field);
  const char* expect = kind_expectation(kind);
  auto bad_type_int = [&] {
    return io_fail(IoError::invalid_data(fmt::format("invalid type: integer `{}`, expected {}", static_cast<std::int64_t>(v), expect)));
  };
  auto bad_type_float = [&] {
    return io_fail(IoError::invalid_data(fmt::format("invalid type: {}, expected {}", show_float(v), expect)));
  };
  auto bad_value = [&] {
    return io_fail(IoError::invalid_data(fmt::format("invalid value: integer `{}`, expected {}", static_cast<std::int64_t>(v), expect)));
  };
  double out = 0;
  switch (kind) {
    // Narrows to float precision, so a property stored as double gives the same value as one
    // stored as float.
    case FieldKind::Float: out = static_cast<float>(v); break;
    case FieldKind::Colour:
      if (type == PlyScalar::UChar) out = static_cast<float>(static_cast<float>(v) / 254.0f);
      else if (type == PlyScalar::UShort) out = static_cast<float>(static_cast<float>(v) / 65534.0f);
      else if (type == PlyScalar::Float) out = v;
      else if (type == PlyScalar::Double) return bad_type_float();
      else return bad_type_int();
      break;
    case FieldKind::Quant:
      if (!is_integer(type)) return bad_type_float();
      // The stored type may be wider than a byte, so the value itself is checked: a short holding
      // 300 is refused as an invalid value, while a float property is refused by type above.
      if (v < 0 || v > (type == PlyScalar::Char ? 127 : 255)) return bad_value();
      out = dequantize_sh(v);
      break;
    case FieldKind::Packed:
      if (!is_integer(type)) return bad_type_float();
      if (v < 0) return bad_value();
      out = v;
      break;
  }
  row.values[field] = out;
  row.present.set(field);
  return {};
}

// Completes a row once its slots are read. values is not cleared between rows, so absent fields
// must be zeroed here or they would keep the numbers of the row before.
IoResult<void> PlyRowReader::finish(PlyRow& row) const {
  const int n = field_count(record_);
  // Every property has been read when a row gets here, so only fields no property fills can be
  // absent.
  if ((row.present & required_) == required_) {
    for (int f : uncovered_) row.values[f] = 0.0;
    return {};
  }
  // Reached when a required field is absent; the first such field in field order is the one
  // reported.
  for (int f = 0; f < n; ++f) {
    if (row.present.test(f)) continue;
    if (field_required(record_, f)) {
      // The offset table changes the wording of the error. A binary element with just x and y
      // reports "invalid length 2, expected struct PlyGaussian with 89 elements"; without the
      // table the message is "missing field `z`".
      if (offset_table_)
        return io_fail(IoError::invalid_data(
            fmt::format("invalid length {}, expected struct {} with {} elements", f, struct_name(record_), n)));
      return io_fail(IoError::invalid_data(fmt::format("missing field `{}`", ply_field_name(record_, f))));
    }
    row.values[f] = 0.0;
  }
  return {};
}

IoResult<std::size_t> PlyRowReader::read_binary(std::span<const std::uint8_t> bytes, PlyRow& row) const {
  const bool be = encoding_ == PlyEncoding::BinaryBigEndian;
  // Without lists every offset is known in advance, so one size check covers all loads of the row.
  // Rows with lists take the path below, which checks before each read.
  if (fixed_size_) {
    if (bytes.size() < row_size_) return io_fail(end_of_data());
    const std::uint8_t* base = bytes.data();
    for (const auto& s : slots_) {
      if (s.plain_float) {
        row.values[s.field] = load<float>(base + s.offset, be);
        row.present.set(s.field);
        continue;
      }
      if (s.field < 0) continue;
      if (s.duplicate) return io_fail(IoError::invalid_data(fmt::format("duplicate field `{}`", ply_field_name(record_, s.field))));
      if (auto r = store(s.field, s.type, load_scalar(base + s.offset, s.type, be), row); !r) return io_fail(r.error());
    }
    if (auto r = finish(row); !r) return io_fail(r.error());
    return row_size_;
  }
  std::size_t pos = 0;
  for (const auto& s : slots_) {
    if (s.is_list) {
      const std::size_t cs = ply_scalar_size(s.count_type);
      // pos never passes the end of the data, so this subtraction cannot wrap.
      if (bytes.size() - pos < cs) return io_fail(end_of_data());
      auto count = list_count(load_scalar(bytes.data() + pos, s.count_type, be), s.count_type);
      if (!count) return io_fail(count.error());
      pos += cs;
      // No record has a list field, so a recognised name declared as a list is an error even when
      // its count is zero.
      if (s.field >= 0) {
        if (s.duplicate) return io_fail(IoError::invalid_data(fmt::format("duplicate field `{}`", ply_field_name(record_, s.field))));
        return io_fail(IoError::invalid_data(fmt::format("invalid type: sequence, expected {}", kind_expectation(field_kind(record_, s.field)))));
      }
      const std::size_t is = ply_scalar_size(s.type);
      // Compares by division because count times item size could overflow for a huge count. With
      // 10 bytes left and 4-byte items, a count of 2 fits and 3 is reported as cut off.
      if (*count > (bytes.size() - pos) / is) return io_fail(end_of_data());
      pos += *count * is;
      continue;
    }
    const std::size_t sz = ply_scalar_size(s.type);
    if (bytes.size() - pos < sz) return io_fail(end_of_data());
    if (s.field >= 0) {
      if (s.duplicate) return io_fail(IoError::invalid_data(fmt::format("duplicate field `{}`", ply_field_name(record_, s.field))));
      if (auto r = store(s.field, s.type, load_scalar(bytes.data() + pos, s.type, be), row); !r) return io_fail(r.error());
    }
    pos += sz;
  }
  if (auto r = finish(row); !r) return io_fail(r.error());
  return pos;
}

// Takes one token per scalar, and for a list a count followed by that many tokens. The result
// points at the separator after the last token, which the next call skips as leading whitespace.
IoResult<std::size_t> PlyRowReader::read_ascii(std::span<const std::uint8_t> bytes, PlyRow& row) const {
  AsciiCursor cur{bytes};
  for (const auto& s : slots_) {
    if (s.is_list) {
      auto tok = cur.next();
      if (!tok) return io_fail(tok.error());
      auto v = parse_ascii(*tok, s.count_type);
      if (!v) return io_fail(v.error());
      auto count = list_count(*v, s.count_type);
      if (!count) return io_fail(count.error());
      if (s.field >= 0) {
        if (s.duplicate) return io_fail(IoError::invalid_data(fmt::format("duplicate field `{}`", ply_field_name(record_, s.field))));
        return io_fail(IoError::invalid_data(fmt::format("invalid type: sequence, expected {}", kind_expectation(field_kind(record_, s.field)))));
      }
      // Items are stepped over without being parsed, so their text is not validated. A count
      // larger than the data ends with the end-of-data error.
      for (std::uint64_t i = 0; i < *count; ++i) {
        auto item = cur.next();
        if (!item) return io_fail(item.error());
      }
      continue;
    }
    auto tok = cur.next();
    if (!tok) return io_fail(tok.error());
    // The token has to be consumed before this test, or the following properties would read the
    // wrong column.
    if (s.field < 0) continue;
    if (s.duplicate) return io_fail(IoError::invalid_data(fmt::format("duplicate field `{}`", ply_field_name(record_, s.field))));
    auto v = parse_ascii(*tok, s.type);
    if (!v) return io_fail(v.error());
    if (auto r = store(s.field, s.type, *v, row); !r) return io_fail(r.error());
  }
  if (auto r = finish(row); !r) return io_fail(r.error());
  return cur.pos;
}

IoResult<std::size_t> PlyRowReader::read_row(std::span<const std::uint8_t> bytes, PlyRow& row) const {
  // finish judges completeness by these bits, so marks left from an earlier row would hide a
  // missing field. If reading fails, the row may be partly filled and should not be used.
  row.present.reset();
  return encoding_ == PlyEncoding::Ascii ? read_ascii(bytes, row) : read_binary(bytes, row);
}

// Expands the four words into normalised values. Position and scale come out in 0..1, as fractions
// of a range that is not applied here.
QuantSplatValues unpack_quant_splat(std::uint32_t position, std::uint32_t scale, std::uint32_t rotation,
                                    std::uint32_t color) {
  QuantSplatValues v{};
  // Splits a word into 11, 10 and 11 bits from the top and divides each part by its maximum.
  // 0xFFE00000 has its upper 11 bits set and gives 1, 0, 0.
  auto unpack111011 = [](std::uint32_t w, float out[3]) {
    out[0] = static_cast<float>((w >> 21) & 0x7FF) / 2047.0f;
    out[1] = static_cast<float>((w >> 11) & 0x3FF) / 1023.0f;
    out[2] = static_cast<float>(w & 0x7FF) / 2047.0f;
  };
  unpack111011(position, v.position);
  unpack111011(scale, v.scale);
  // The top two bits name the quaternion component that is not stored; the other three follow as
  // 10-bit values, highest bits first.
  const int k = static_cast<int>(rotation >> 30);
  float comps[3];
  for (int i = 0; i < 3; ++i) {
    const std::uint32_t q = (rotation >> (20 - 10 * i)) & 0x3FF;
    // Maps 0..1023 onto about -0.7071..0.7071. That range suffices when the omitted component is
    // the largest of a unit quaternion, since no other can then exceed 1/sqrt(2) in magnitude.
    comps[i] = (static_cast<float>(q) / 1023.0f - 0.5f) / 0.70710677f;
  }
  const float sum = comps[0] * comps[0] + comps[1] * comps[1] + comps[2] * comps[2];
  int c = 0;
  // Rebuilds the omitted component from unit length as a non-negative root. c advances just for
  // stored components, so with k = 2 they land in rotation 0, 1 and 3.
  for (int i = 0; i < 4; ++i) v.rotation[i] = i == k ? std::sqrt(1.0f - sum) : comps[c++];
  // Red sits in the highest byte and alpha in the lowest, so 0xFF000000 is full red with zero
  // alpha.
  v.color[0] = static_cast<float>((color >> 24) & 0xFF) / 255.0f;
  v.color[1] = static_cast<float>((color >> 16) & 0xFF) / 255.0f;
  v.color[2] = static_cast<float>((color >> 8) & 0xFF) / 255.0f;
  v.color[3] = static_cast<float>(color & 0xFF) / 255.0f;
  return v;
}

}  // namespace vrenna::splat_files
