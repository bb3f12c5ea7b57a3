/*
 * Decodes splat PLY files piece by piece into SplatImportUpdate values. next() is a state machine
 * over State: a call resumes at the saved stage, refills the byte buffer, lets batch() decode the
 * complete rows in it, and repeats until it has an update or an error to return. Plain files pass
 * from Start through Plain to Done. Files whose first element is chunk pass through Chunks,
 * QuantVertex and, when an sh element follows, QuantSh. That order matters, since vertices are
 * scaled by the chunk bounds and sh rows are joined to the vertices already kept.
 */
#include "engine/splat-files/ply_import.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "engine/core/ascii.h"

namespace vrenna::splat_files {

namespace {

constexpr std::size_t kReadAhead = 8 * 1024 * 1024;
constexpr auto kUpdateInterval = std::chrono::milliseconds(1500);

std::string_view trim(std::string_view s) {
  while (!s.empty() && core::ascii_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && core::ascii_space(s.back())) s.remove_suffix(1);
  return s;
}

std::optional<float> parse_f32(std::string_view t) {
  // std::from_chars accepts a leading minus but no plus, so one plus is taken off here.
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty() || t[0] == '+') return std::nullopt;
  float v{};
  auto r = std::from_chars(t.data(), t.data() + t.size(), v);
  if (r.ptr != t.data() + t.size() || (r.ec != std::errc() && r.ec != std::errc::result_out_of_range)) return std::nullopt;
  return v;
}

// Expects lower-case text. Besides the three axis letters it takes numbers split by spaces, commas
// or brackets, so "vertical axis: [0, 0, 1]" gives (0, 0, 1). Pieces that are not numbers are
// passed over, and the result counts only if exactly three numbers remain.
std::optional<std::array<float, 3>> axis_from_comment(const std::string& lowered) {
  constexpr std::string_view kPrefix = "vertical axis: ";
  if (!std::string_view(lowered).starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = trim(std::string_view(lowered).substr(kPrefix.size()));
  if (rest == "x") return std::array<float, 3>{1, 0, 0};
  if (rest == "y") return std::array<float, 3>{0, -1, 0};
  if (rest == "z") return std::array<float, 3>{0, 0, -1};
  std::vector<float> nums;
  std::size_t i = 0;
  auto sep = [](char c) { return c == ',' || c == '[' || c == ']' || core::ascii_space(c); };
  while (i < rest.size()) {
    while (i < rest.size() && sep(rest[i])) ++i;
    std::size_t j = i;
    while (j < rest.size() && !sep(rest[j])) ++j;
    if (j > i) {
      if (auto v = parse_f32(rest.substr(i, j - i))) nums.push_back(*v);
    }
    i = j;
  }
  if (nums.size() != 3) return std::nullopt;
  return std::array<float, 3>{nums[0], nums[1], nums[2]};
}

}  // namespace

std::optional<std::array<float, 3>> parse_up_axis_comments(const std::vector<std::string>& comments) {
  // Walking backwards lets the last usable comment win; one that cannot be parsed gives way to an
  // earlier one.
  for (auto it = comments.rbegin(); it != comments.rend(); ++it)
    if (auto a = axis_from_comment(core::ascii_lowercased(*it))) return a;
  return std::nullopt;
}

std::optional<SplatRenderMode> parse_render_mode_comments(const std::vector<std::string>& comments) {
  constexpr std::string_view kPrefix = "splatrendermode: ";
  for (auto it = comments.rbegin(); it != comments.rend(); ++it) {
    const std::string l = core::ascii_lowercased(*it);
    // A comment with the right prefix but an unknown mode does not end the search either.
    if (!std::string_view(l).starts_with(kPrefix)) continue;
    auto rest = trim(std::string_view(l).substr(kPrefix.size()));
    if (rest == "default") return SplatRenderMode::Default;
    if (rest == "mip") return SplatRenderMode::Mip;
  }
  return std::nullopt;
}

// Holds what must survive between calls of next(): the unconsumed bytes, the position in the file
// as stage, element and row, and the lists built so far.
struct SplatPlyImport::State {
  enum class Stage { Start, Plain, Chunks, QuantVertex, QuantSh, Done };

  ByteReaderPtr reader;
  std::uint64_t step = 1;
  bool streaming = false;
  std::size_t read_ahead = kReadAhead;
  std::chrono::steady_clock::duration update_interval = kUpdateInterval;

  std::vector<std::uint8_t> buffer;  // [begin, buffer.size()) is unconsumed
  std::size_t begin = 0;
  bool eof = false;

  Stage stage = Stage::Start;
  PlyHeader header;
  std::size_t element = 0;       // index of the current element
  std::uint64_t element_rows = 0;  // rows of the current element consumed
  std::optional<PlyRowReader> rows;
  PlyRecord record = PlyRecord::Skip;

  std::uint64_t vertex_count = 0;
  std::uint64_t counter = 0;  // rows of the vertex element consumed
  // Rows of the sh element read, and how many of them the subsampling kept.
  std::uint64_t sh_counter = 0, sh_kept = 0;
  std::uint32_t total = 0;
  std::size_t sh_props = 0;  // colour/SH properties (plain) or SH element properties (quantized)
  // Share of the whole progress that the vertex element stands for; it drops to 0.8 when an sh
  // element is still to come.
  float factor = 1.0f;
  bool has_sh_element = false;

  SplatData data;
  // Kept apart from data.sh_coeffs because the sh rows, which complete each splat's coefficients,
  // arrive only after all the vertices.
  std::vector<float> dc;  // chunk-quantized degree-0 coefficients
  std::vector<float> final_sh;
  // Low and high bounds in pairs: 0 to 5 for position, 6 to 11 for scale, 12 to 17 for colour.
  std::vector<std::array<float, 18>> chunks;
  std::optional<std::array<float, 3>> up_axis;
  std::optional<SplatRenderMode> render_mode;
  std::chrono::steady_clock::time_point last_update;

  // Drops the consumed bytes, then reads until the buffer is full or the input ends. Unconsumed
  // bytes move to the front, so spans taken from pending() earlier are no longer valid. Each call
  // makes room for at least `ahead` new bytes, so a row longer than the read-ahead fits after
  // enough calls.
  IoResult<void> refill(std::size_t at_least = 0) {
    if (begin > 0) {
      buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(begin));
      begin = 0;
    }
    std::size_t len = buffer.size();
    const std::size_t ahead = std::max(read_ahead, at_least);
    if (buffer.capacity() - len < ahead) buffer.reserve(len + ahead);
    // Growing to the full capacity uses memory the vector already owns; the resize after the loop
    // cuts the unread tail off again.
    buffer.resize(buffer.capacity());
    while (len < buffer.size() && !eof) {
      auto r = reader->read(std::span(buffer.data() + len, buffer.size() - len));
      if (!r) {
        buffer.resize(len);
        return io_fail(r.error());
      }
      if (*r == 0) eof = true;
      len += *r;
    }
    buffer.resize(len);
    // Input that stops between two rows, exactly where the previous fill ended, is noticed here;
    // other early ends show up in batch().
    if (eof && len == 0) return io_fail(IoError::unexpected_eof("Unexpected EOF"));
    return {};
  }

  std::span<const std::uint8_t> pending() const { return std::span(buffer).subspan(begin); }

  float progress() const {
    // Avoids a division by zero for a file that announces no vertices.
    if (vertex_count == 0) return factor;
    return (static_cast<float>(counter) + 1.0f) / static_cast<float>(vertex_count) * factor;
  }

  SplatImportUpdate make_update(SplatData d, float prog) const {
    return SplatImportUpdate{std::move(d), up_axis, render_mode, total, prog};
  }

  // `element` must already point at the new element, because the row reader is built from that
  // header entry and the row count starts again at zero.
  void select_element(PlyRecord rec) {
    record = rec;
    element_rows = 0;
    rows.emplace(header.elements[element], header.encoding, rec);
  }

  // Decodes rows of the current element until the buffer runs out or the element ends, calling
  // `on_row` for each. Returns whether the element is complete.
  template <class F>
  IoResult<bool> batch(F&& on_row) {
    if (element >= header.elements.size()) return io_fail(IoError::invalid_data("Ran out of elements"));
    const std::uint64_t count = header.elements[element].count;
    // The rows of a skipped element without properties hold no bytes: however many the header
    // announces, there is nothing to walk (a count of billions would otherwise spin in place).
    if (record == PlyRecord::Skip && header.elements[element].properties.empty()) {
      element_rows = count;
      return true;
    }
    PlyRow row;
    bool progressed = false;
    while (element_rows < count) {
      auto r = rows->read_row(pending(), row);
      if (!r) {
        // Running out of data in the middle of a row is normal while more input may follow.
        // `begin` has not moved for that row, so after the next refill it is read again from its
        // first byte.
        if (!is_end_of_data(r.error())) return io_fail(r.error());
        // A row cut off at the very end of the file never completes; waiting for it would hang.
        if (eof) return io_fail(IoError::unexpected_eof("Unexpected EOF"));
        break;
      }
      begin += *r;
      ++element_rows;
      progressed = true;
      // An error from the callback ends the import, even though its row already counts as
      // consumed.
      if (auto e = on_row(row); !e) return io_fail(e.error());
    }
    (void)progressed;
    return element_rows >= count;
  }

  std::size_t reserve_for(std::uint64_t kept, std::size_t per) const {
    // Reserve by what the header announces, but never beyond what the bytes at hand could hold:
    // a header may announce far more rows than the file carries.
    const std::uint64_t seen = std::max<std::uint64_t>(pending().size(), 1);
    // With 1000 bytes at hand and 4 billion rows announced, this reserves room for 1000 rows; the
    // lists still grow normally if more arrive.
    return static_cast<std::size_t>(std::min<std::uint64_t>(kept, seen)) * per;
  }
};

SplatPlyImport::SplatPlyImport(ByteReaderPtr reader, std::optional<std::uint32_t> subsample, bool streaming)
    : state_(std::make_unique<State>()) {
  state_->reader = std::move(reader);
  // `step` is used as a divisor and in remainders, so it must never be 0.
  state_->step = std::max<std::uint32_t>(subsample.value_or(1), 1);
  state_->streaming = streaming;
}
// Defined here and not in the header because destroying or moving the unique_ptr needs the
// complete State type. A moved-from import has no state left and must not be asked for updates.
SplatPlyImport::~SplatPlyImport() = default;
SplatPlyImport::SplatPlyImport(SplatPlyImport&&) noexcept = default;
SplatPlyImport& SplatPlyImport::operator=(SplatPlyImport&&) noexcept = default;

// At least one byte must be added per refill; with 0, a full buffer ending inside a row would
// never grow and next() would loop forever.
void SplatPlyImport::set_read_ahead(std::size_t bytes) { state_->read_ahead = std::max<std::size_t>(bytes, 1); }
void SplatPlyImport::set_update_interval(std::chrono::milliseconds interval) { state_->update_interval = interval; }

// Does only the work needed for one update. When the buffer runs dry without one, it loops and
// reads again, so a single call may wait on the reader many times.
std::optional<IoResult<SplatImportUpdate>> SplatPlyImport::next() {
  using Stage = State::Stage;
  State& s = *state_;
  // Moving to Done makes the error the last item: the following call returns none.
  auto fail = [&](IoError e) -> std::optional<IoResult<SplatImportUpdate>> {
    s.stage = Stage::Done;
    return IoResult<SplatImportUpdate>(std::unexpected(std::move(e)));
  };

  if (s.stage == Stage::Done) return std::nullopt;

  if (s.stage == Stage::Start) {
    // The header must arrive within the first read-ahead, which is never smaller than this.
    if (auto r = s.refill(64 * 1024); !r) return fail(r.error());
    auto parsed = parse_ply_header(s.pending());
    if (!parsed) return fail(IoError::invalid_data("missing PLY header"));
    s.header = std::move(parsed->first);
    // The header's bytes are consumed, so row decoding starts at the first byte after it.
    s.begin += parsed->second;
    s.up_axis = parse_up_axis_comments(s.header.comments);
    s.render_mode = parse_render_mode_comments(s.header.comments);
    const auto& els = s.header.elements;
    auto vit = std::find_if(els.begin(), els.end(), [](const PlyElement& e) { return e.name == "vertex"; });
    if (vit == els.end()) return fail(IoError::invalid_data("Unknown format"));
    s.vertex_count = vit->count;
    // Rows are counted from 1 and kept when the count divides by `step`: 10 rows with step 3 keep
    // rows 3, 6 and 9, and 10 / 3 = 3.
    const std::uint64_t kept = s.vertex_count / s.step;
    s.total = static_cast<std::uint32_t>(std::min<std::uint64_t>(kept, UINT32_MAX));
    s.last_update = std::chrono::steady_clock::now();
    // The first element decides the layout. els cannot be empty here, since a vertex element was
    // found in it.
    if (els.front().name == "chunk") {
      s.stage = Stage::Chunks;
      s.element = 0;
      s.select_element(PlyRecord::QuantMeta);
    } else {
      std::size_t c = 0;
      bool rot = false, scale = false, opacity = false;
      for (const auto& p : vit->properties) {
        const std::string& n = p.name;
        if (n.starts_with("f_rest_") || n.starts_with("f_dc_") || n == "r" || n == "g" || n == "b" || n == "red" ||
            n == "green" || n == "blue")
          ++c;
        // These flags decide whether a list exists at all, so that a missing property stays
        // distinct from a list of values.
        rot = rot || n == "rot_0";
        scale = scale || n == "scale_0";
        opacity = opacity || n == "opacity";
      }
      s.sh_props = c;
      s.data.means.reserve(s.reserve_for(kept, 3));
      if (rot) s.data.rotations.emplace().reserve(s.reserve_for(kept, 4));
      if (scale) s.data.log_scales.emplace().reserve(s.reserve_for(kept, 3));
      if (c != 0) s.data.sh_coeffs.emplace().reserve(s.reserve_for(kept, c));
      if (opacity) s.data.raw_opacities.emplace().reserve(s.reserve_for(kept, 1));
      s.stage = Stage::Plain;
      // Rows come from the vertex element; elements before it are walked past.
      s.element = 0;
      s.select_element(els.front().name == "vertex" ? PlyRecord::PlyGaussian : PlyRecord::Skip);
    }
  }

  // Offers a snapshot of the splats decoded so far. The clock starts once the header is parsed, so
  // the first snapshot also waits a full interval.
  auto maybe_partial = [&]() -> std::optional<IoResult<SplatImportUpdate>> {
    if (!s.streaming || s.vertex_count == 0) return std::nullopt;
    const float consumed = static_cast<float>(s.counter) / static_cast<float>(s.vertex_count);
    const auto now = std::chrono::steady_clock::now();
    // From 95 percent on no snapshot is made, as the complete update is close and each snapshot
    // copies every list.
    if (consumed < 0.95f && now - s.last_update >= s.update_interval) {
      s.last_update = now;
      SplatData copy = s.data;
      // In this stage the colours are still in `dc`, and data.sh_coeffs is not set.
      if (s.stage == Stage::QuantVertex) copy.sh_coeffs = s.dc;
      return s.make_update(std::move(copy), s.progress());
    }
    return std::nullopt;
  };

  while (true) {
    switch (s.stage) {
      case Stage::Plain: {
        if (auto r = s.refill(); !r) return fail(r.error());
        const bool is_vertex = s.record == PlyRecord::PlyGaussian;
        auto done = s.batch([&](const PlyRow& row) -> IoResult<void> {
          if (!is_vertex) return {};
          using namespace gaussian_field;
          // Skipped rows count too, since both the sampling and the progress depend on the
          // position in the file.
          ++s.counter;
          if (s.counter % s.step != 0) return {};
          const double* v = row.values;
          s.data.means.insert(s.data.means.end(), {float(v[0]), float(v[1]), float(v[2])});
          if (s.data.sh_coeffs) {
            float dc[3];
            // Plain colours replace the degree-0 term only when all three channels are there, and
            // have to be converted to coefficients first.
            if (row.present.test(kRed) && row.present.test(kGreen) && row.present.test(kBlue)) {
              for (int k = 0; k < 3; ++k) dc[k] = colour_to_sh_dc(float(v[kRed + k]));
            } else {
              for (int k = 0; k < 3; ++k) dc[k] = float(v[kDc + k]);
            }
            float rest[72];
            // Three of the counted properties form the degree-0 term, so 48 leave 45 for the rest.
            // The cap is the size of the array.
            const std::size_t n_rest = std::min<std::size_t>(s.sh_props >= 3 ? s.sh_props - 3 : 0, 72);
            for (std::size_t k = 0; k < n_rest; ++k) rest[k] = float(v[kRest + k]);
            push_interleaved_sh(*s.data.sh_coeffs, dc, rest, n_rest);
          }
          if (s.data.log_scales)
            s.data.log_scales->insert(s.data.log_scales->end(), {float(v[kScale]), float(v[kScale + 1]), float(v[kScale + 2])});
          if (s.data.rotations)
            s.data.rotations->insert(s.data.rotations->end(),
                                     {float(v[kRot]), float(v[kRot + 1]), float(v[kRot + 2]), float(v[kRot + 3])});
          if (s.data.raw_opacities) s.data.raw_opacities->push_back(float(v[kOpacity]));
          return {};
        });
        if (!done) return fail(done.error());
        if (!*done) {
          // Leaving with a snapshot loses nothing: the stage and buffer position stay, and the
          // next call refills and carries on.
          if (is_vertex)
            if (auto u = maybe_partial()) return u;
          continue;
        }
        if (!is_vertex) {
          ++s.element;
          if (s.element >= s.header.elements.size()) return fail(IoError::invalid_data("Ran out of elements"));
          s.select_element(s.header.elements[s.element].name == "vertex" ? PlyRecord::PlyGaussian : PlyRecord::Skip);
          continue;
        }
        // Elements after the vertex element are not read. With the stage at Done, nothing touches
        // the lists moved out below.
        s.stage = Stage::Done;
        return s.make_update(std::move(s.data), s.progress());
      }
      case Stage::Chunks: {
        if (auto r = s.refill(); !r) return fail(r.error());
        auto done = s.batch([&](const PlyRow& row) -> IoResult<void> {
          std::array<float, 18> m;
          for (int k = 0; k < 18; ++k) m[k] = float(row.values[k]);
          s.chunks.push_back(m);
          return {};
        });
        if (!done) return fail(done.error());
        if (!*done) continue;
        ++s.element;
        // The vertex element must directly follow the chunks.
        if (s.element >= s.header.elements.size() || s.header.elements[s.element].name != "vertex")
          return fail(IoError::invalid_data("Unknown format"));
        // Only an sh element right after the vertices is used; without it the import ends with the
        // degree-0 colours.
        if (s.element + 1 < s.header.elements.size() && s.header.elements[s.element + 1].name == "sh") {
          s.has_sh_element = true;
          s.sh_props = s.header.elements[s.element + 1].properties.size();
          s.factor = 0.8f;
        }
        const std::uint64_t kept = s.vertex_count / s.step;
        s.data.means.reserve(s.reserve_for(kept, 3));
        s.data.log_scales.emplace().reserve(s.reserve_for(kept, 3));
        s.data.rotations.emplace().reserve(s.reserve_for(kept, 4));
        s.data.raw_opacities.emplace().reserve(s.reserve_for(kept, 1));
        s.dc.reserve(s.reserve_for(kept, 3));
        s.stage = Stage::QuantVertex;
        s.select_element(PlyRecord::QuantSplat);
        continue;
      }
      case Stage::QuantVertex: {
        if (auto r = s.refill(); !r) return fail(r.error());
        auto done = s.batch([&](const PlyRow& row) -> IoResult<void> {
          const std::uint64_t index = s.counter;
          // Each chunk covers 256 consecutive rows: row 255 uses chunk 0 and row 256 chunk 1. The
          // index counts all rows of the file, not just the kept ones, so subsampling does not
          // shift the bounds.
          const std::uint64_t chunk = index / 256;
          if (chunk >= s.chunks.size())
            return io_fail(IoError::invalid_data(
                fmt::format("vertex row {} needs chunk {}, but the file has {} chunks", index, chunk, s.chunks.size())));
          ++s.counter;
          if (s.counter % s.step != 0) return {};
          const auto& m = s.chunks[chunk];
          auto q = unpack_quant_splat(static_cast<std::uint32_t>(row.values[0]), static_cast<std::uint32_t>(row.values[1]),
                                      static_cast<std::uint32_t>(row.values[2]), static_cast<std::uint32_t>(row.values[3]));
          // The unpacked values are fractions between the chunk's bounds: bounds of 2 and 6 with
          // 0.25 give 3.
          auto lerp = [](float lo, float hi, float t) { return lo + t * (hi - lo); };
          for (int k = 0; k < 3; ++k) s.data.means.push_back(lerp(m[2 * k], m[2 * k + 1], q.position[k]));
          for (int k = 0; k < 3; ++k) s.data.log_scales->push_back(lerp(m[6 + 2 * k], m[7 + 2 * k], q.scale[k]));
          for (int k = 0; k < 4; ++k) s.data.rotations->push_back(q.rotation[k]);
          const float a = q.color[3];
          // Inverse of the sigmoid, because the set stores opacity before activation: 0.5 becomes
          // 0, and 0.8 becomes about 1.39.
          s.data.raw_opacities->push_back(std::log(a / (1.0f - a)));
          for (int k = 0; k < 3; ++k) s.dc.push_back(colour_to_sh_dc(lerp(m[12 + 2 * k], m[13 + 2 * k], q.color[k])));
          return {};
        });
        if (!done) return fail(done.error());
        if (!*done) {
          if (auto u = maybe_partial()) return u;
          continue;
        }
        // This update needs its own copy, as `data` and `dc` are used again when the sh rows
        // arrive.
        SplatData copy = s.data;
        copy.sh_coeffs = s.dc;
        const float prog = s.progress();
        if (!s.has_sh_element) {
          s.stage = Stage::Done;
          return s.make_update(std::move(copy), prog);
        }
        ++s.element;
        // Needs the element index advanced above, as the count must be that of the sh element.
        s.final_sh.reserve(s.reserve_for(s.header.elements[s.element].count / s.step, s.sh_props + 3));
        s.stage = Stage::QuantSh;
        s.select_element(PlyRecord::QuantSh);
        return s.make_update(std::move(copy), prog);
      }
      case Stage::QuantSh: {
        if (auto r = s.refill(); !r) return fail(r.error());
        const std::size_t kept_vertices = s.dc.size() / 3;
        const std::size_t p = std::min<std::size_t>(s.sh_props, 72);
        auto done = s.batch([&](const PlyRow& row) -> IoResult<void> {
          ++s.sh_counter;
          if (s.sh_counter % s.step != 0) return {};
          // The sh rows are sampled with the same step as the vertices, so the j-th kept row
          // belongs to the j-th kept splat. With step 3, sh row 6 has j = 1 and joins the colour
          // of vertex row 6.
          const std::size_t j = s.sh_kept++;
          if (j >= kept_vertices)
            return io_fail(IoError::invalid_data(
                fmt::format("the sh element has more rows than the vertex element ({})", s.vertex_count)));
          float rest[72];
          for (std::size_t k = 0; k < p; ++k) rest[k] = float(row.values[k]);
          // Joins the three saved degree-0 values with this row's higher ones, so a splat gets its
          // full set of coefficients in one go.
          push_interleaved_sh(s.final_sh, &s.dc[3 * j], rest, p);
          return {};
        });
        if (!done) return fail(done.error());
        if (!*done) continue;
        // Too few kept rows would leave the last splats without coefficients; too many were
        // already refused in the callback.
        if (s.sh_kept != kept_vertices)
          return fail(IoError::invalid_data(fmt::format("the sh element has {} rows for {} splats",
                                                        s.header.elements[s.element].count, s.vertex_count)));
        // The complete coefficients go in only now, so this last update replaces the degree-0 one
        // sent after the vertices.
        s.data.sh_coeffs = std::move(s.final_sh);
        s.total = static_cast<std::uint32_t>(std::min<std::size_t>(s.data.num_splats(), UINT32_MAX));
        s.stage = Stage::Done;
        return s.make_update(std::move(s.data), 1.0f);
      }
      case Stage::Start:
      case Stage::Done: return std::nullopt;
    }
  }
}

IoResult<SplatImportUpdate> load_init_ply(ByteReaderPtr reader, std::optional<std::uint32_t> subsample) {
  auto import = import_splat_ply(std::move(reader), subsample, false);
  // Without streaming there are no snapshots, so one call reads either the whole plain file or
  // everything up to the end of the quantized vertices. Later sh rows are left unread.
  auto first = import.next();
  if (!first) return io_fail(IoError::invalid_data("Couldn't load single splat from ply"));
  return std::move(*first);
}

}  // namespace vrenna::splat_files
