/*
 * Turns argument text into words, puts paths into a human-friendly order and picks a short name
 * for a source. Splitting recognises white space by code point but copies the original bytes,
 * while ordering walks two texts in step and treats digit runs as numbers. No state is kept
 * between calls.
 */
#include "engine/process/args_file.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "engine/core/environment.h"

namespace vrenna::process {
namespace {

bool is_unicode_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// Decodes one code point at `i` and advances `i`; a byte that does not start a well-formed
// sequence counts alone (as itself, which is never white space above 0x7F).
std::uint32_t decode(std::string_view s, std::size_t& i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // Number of continuation bytes announced by the leading bits; -1 marks a byte that cannot start
  // a sequence. ASCII gives 0 and takes the single-byte return below. The bytes E3 80 80 give 2,
  // and the masked bits 3, 0, 0 join to U+3000, which is white space.
  const int extra = c < 0x80 ? 0 : (c >> 5) == 0x6 ? 1 : (c >> 4) == 0xE ? 2 : (c >> 3) == 0x1E ? 3 : -1;
  bool ok = extra > 0 && i + static_cast<std::size_t>(extra) < s.size();
  for (int k = 1; ok && k <= extra; ++k)
    ok = (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0xC0u) == 0x80u;
  if (!ok) {
    ++i;
    return c;
  }
  std::uint32_t cp = c & (0x3Fu >> extra);
  for (int k = 1; k <= extra; ++k)
    cp = (cp << 6) | (static_cast<unsigned char>(s[i + static_cast<std::size_t>(k)]) & 0x3Fu);
  i += static_cast<std::size_t>(extra) + 1;
  return cp;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// -1, 0, 1 for the natural order of two texts.
int natural_compare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && is_digit(a[ie])) ++ie;
      while (je < b.size() && is_digit(b[je])) ++je;
      std::string_view da = a.substr(i, ie - i), db = b.substr(j, je - j);
      while (da.size() > 1 && da.front() == '0') da.remove_prefix(1);
      while (db.size() > 1 && db.front() == '0') db.remove_prefix(1);
      // Without leading zeros the longer run is the larger number, and runs of equal length
      // compare digit by digit. Nothing is converted to an integer, so runs of any length work:
      // "10" beats "9" by length, and "007" ties with "7".
      if (da.size() != db.size()) return da.size() < db.size() ? -1 : 1;
      if (const int c = da.compare(db); c != 0) return c < 0 ? -1 : 1;
      i = ie;
      j = je;
      continue;
    }
    // Byte order of valid UTF-8 is code point order.
    const auto ca = static_cast<unsigned char>(a[i]), cb = static_cast<unsigned char>(b[j]);
    if (ca != cb) return ca < cb ? -1 : 1;
    ++i;
    ++j;
  }
  // One text is used up and everything before was equal, so the shorter one sorts first.
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

std::optional<std::string> utf8_file_name(const std::filesystem::path& path) {
  if (!path.has_filename()) return std::nullopt;
  std::string name = path.filename().string();
  if (name.empty() || name == "." || name == ".." || !core::is_valid_utf8(name)) return std::nullopt;
  return name;
}

}  // namespace

std::vector<std::string> split_args_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t start = i;
    const std::uint32_t cp = decode(text, i);
    if (is_unicode_space(cp)) {
      // exchange leaves current empty for the next word, and the check above keeps a run of spaces
      // from producing empty words.
      if (!current.empty()) words.push_back(std::exchange(current, {}));
    } else {
      current.append(text.substr(start, i - start));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

bool natural_less(std::string_view a, std::string_view b) { return natural_compare(a, b) < 0; }

void sort_paths_naturally(std::vector<std::filesystem::path>& paths) {
  // A single path that is not valid UTF-8 switches the whole list to byte order, because mixing
  // two orders in one sort could contradict itself.
  const bool all_utf8 =
      std::all_of(paths.begin(), paths.end(), [](const auto& p) { return core::is_valid_utf8(p.string()); });
  if (all_utf8) {
    std::stable_sort(paths.begin(), paths.end(),
                     [](const auto& a, const auto& b) { return natural_less(a.string(), b.string()); });
  } else {
    std::stable_sort(paths.begin(), paths.end(), [](const auto& a, const auto& b) { return a.string() < b.string(); });
  }
}

std::string source_display_name(const std::optional<std::filesystem::path>& base_path,
                                const std::vector<std::filesystem::path>& file_list, bool training) {
  if (base_path) {
    // A folder given with a trailing separator still names its last folder.
    auto trimmed = base_path->lexically_normal();
    // "/data/garden/" has an empty last component after normalising, so its parent "/data/garden"
    // supplies the name "garden".
    if (!trimmed.has_filename() && trimmed.has_parent_path()) trimmed = trimmed.parent_path();
    if (auto name = utf8_file_name(trimmed)) return *name;
    return training ? "dataset" : "file";
  }
  if (file_list.size() == 1) return utf8_file_name(file_list.front()).value_or("input.ply");
  // Also reached with an empty list, which gives "0 files".
  return std::to_string(file_list.size()) + " files";
}

}  // namespace vrenna::process
