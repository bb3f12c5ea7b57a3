/*
 * Reads settings from a copy of the process environment and parses them strictly. A
 * ScopedEnvSnapshot installs a snapshot for its thread, and the env_ functions look names up in
 * that one, or in a fresh capture when none is installed. Lookups go through EnvSnapshot::value,
 * which treats text that is not UTF-8 as unset. Malformed numbers give nullopt and unknown flag
 * words give false, so the caller cannot tell them from unset variables.
 */
#include "engine/core/environment.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <utility>

#include "engine/core/ascii.h"

extern char** environ;

namespace vrenna::core {
namespace {

// The snapshot of the training call this thread works for. One per thread, not one per process:
// a host may run training calls side by side, and each call reads its own moment's settings
// however the calls start and end. Threads the engine starts for a call take the call's
// snapshot with them (async::named_jthread).
thread_local std::shared_ptr<const EnvSnapshot> installed;

// Length in bytes of a Unicode white-space character (the White_Space property) starting at
// text[i], or 0.
std::size_t whitespace_at(std::string_view text, std::size_t i) {
  // Reads 0 past the end, which matches no byte tested below, so a sequence cut off by the end of
  // text is not taken for white space.
  auto byte = [&](std::size_t k) -> unsigned {
    return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
  };
  unsigned c = byte(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && (byte(i + 1) == 0x85 || byte(i + 1) == 0xa0)) return 2;  // U+0085, U+00A0
  if (c == 0xe1 && byte(i + 1) == 0x9a && byte(i + 2) == 0x80) return 3;    // U+1680
  if (c == 0xe2 && byte(i + 1) == 0x80) {
    unsigned d = byte(i + 2);
    // U+2000..U+200A, U+2028, U+2029, U+202F
    if ((d >= 0x80 && d <= 0x8a) || d == 0xa8 || d == 0xa9 || d == 0xaf) return 3;
  }
  if (c == 0xe2 && byte(i + 1) == 0x81 && byte(i + 2) == 0x9f) return 3;  // U+205F
  if (c == 0xe3 && byte(i + 1) == 0x80 && byte(i + 2) == 0x80) return 3;  // U+3000
  return 0;
}

// Length of a white-space character ending just before text[end], or 0.
std::size_t whitespace_before(std::string_view text, std::size_t end) {
  // The match must be exactly len bytes long so that it stops at end. For text ending in C2 A0,
  // len 1 finds nothing at A0 and len 2 finds the two-byte character.
  for (std::size_t len = 1; len <= 3 && len <= end; ++len)
    if (whitespace_at(text, end - len) == len) return len;
  return 0;
}

// Takes decimal digits with at most one leading plus: "+7" gives 7, while "++7", "-1" and "1 2"
// fail the digit check. A value too large for T, such as 4294967296 for 32 bits, fails in
// from_chars.
template <class T>
std::optional<T> parse_unsigned(std::string_view text) {
  text = trim_unicode_whitespace(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  T value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// The result is a view into the caller's text and must not outlive it. Text that is white space
// throughout gives an empty view.
std::string_view trim_unicode_whitespace(std::string_view text) {
  std::size_t begin = 0;
  while (std::size_t n = whitespace_at(text, begin)) begin += n;
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t n = whitespace_before(text, end);
    if (n == 0 || end - n < begin) break;
    end -= n;
  }
  return text.substr(begin, end - begin);
}

// Decodes each multi-byte character to check its value as well as its byte pattern. C0 80 has
// valid bit patterns but decodes to 0, below the 0x80 a two-byte form must reach, so it is
// rejected.
bool is_valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned c = static_cast<unsigned char>(text[i]);
    std::size_t len;
    std::uint32_t cp;
    if (c < 0x80) { ++i; continue; }
    if ((c & 0xe0) == 0xc0) { len = 2; cp = c & 0x1f; }
    else if ((c & 0xf0) == 0xe0) { len = 3; cp = c & 0x0f; }
    else if ((c & 0xf8) == 0xf0) { len = 4; cp = c & 0x07; }
    else return false;
    if (i + len > text.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      unsigned d = static_cast<unsigned char>(text[i + k]);
      if ((d & 0xc0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts at 3 and becomes 3 * 64 + 0x29 = 0xE9.
      cp = (cp << 6) | (d & 0x3f);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
        (cp >= 0xd800 && cp <= 0xdfff) || cp > 0x10ffff)
      return false;
    i += len;
  }
  return true;
}

bool parse_env_flag(std::string_view text) {
  text = trim_unicode_whitespace(text);
  // The longest accepted word has four letters, so longer text is refused before it is copied.
  if (text.size() > 4) return false;
  const std::string lower = ascii_lowercased(text);
  return lower == "1" || lower == "on" || lower == "yes" || lower == "true";
}

std::optional<std::uint32_t> parse_env_u32(std::string_view text) {
  return parse_unsigned<std::uint32_t>(text);
}

std::optional<std::uint64_t> parse_env_u64(std::string_view text) {
  return parse_unsigned<std::uint64_t>(text);
}

std::optional<float> parse_env_f32(std::string_view text) {
  text = trim_unicode_whitespace(text);
  // from_chars takes no leading "+", and would take "inf"/"nan" (not finite anyway) and nothing
  // else that is not decimal syntax, so only the sign needs handling here.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // With the plus removed, from_chars would accept the "-1" of "+-1".
    if (!text.empty() && text.front() == '-') return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  float value = 0;
  auto [end, ec] =
      std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
    return std::nullopt;
  return value;
}

EnvSnapshot EnvSnapshot::capture() {
  Variables variables;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view item(*entry);
    // Splitting at the first equals sign makes "A=b=c" the name "A" with the value "b=c".
    auto eq = item.find('=');
    if (eq == std::string_view::npos) continue;
    variables.emplace(std::string(item.substr(0, eq)), std::string(item.substr(eq + 1)));
  }
  return EnvSnapshot(std::move(variables));
}

std::optional<std::string> EnvSnapshot::value(std::string_view name) const {
  auto it = variables_.find(name);
  if (it == variables_.end() || !is_valid_utf8(it->second)) return std::nullopt;
  return it->second;
}

bool EnvSnapshot::flag(std::string_view name) const {
  auto v = value(name);
  return v && parse_env_flag(*v);
}

std::optional<std::uint32_t> EnvSnapshot::u32(std::string_view name) const {
  auto v = value(name);
  return v ? parse_env_u32(*v) : std::nullopt;
}

std::optional<std::uint64_t> EnvSnapshot::u64(std::string_view name) const {
  auto v = value(name);
  return v ? parse_env_u64(*v) : std::nullopt;
}

std::optional<float> EnvSnapshot::f32(std::string_view name) const {
  auto v = value(name);
  return v ? parse_env_f32(*v) : std::nullopt;
}

// Without an installed snapshot each call copies the whole environment and installs nothing, so
// two lookups in a row may see different values.
std::shared_ptr<const EnvSnapshot> current_env() {
  if (installed) return installed;
  return std::make_shared<const EnvSnapshot>(EnvSnapshot::capture());
}

// May be null, unlike current_env. named_jthread passes it on as it is, so a thread started with
// none installed captures afresh at each lookup too.
std::shared_ptr<const EnvSnapshot> installed_env() { return installed; }

ScopedEnvSnapshot::ScopedEnvSnapshot(EnvSnapshot snapshot)
    : ScopedEnvSnapshot(std::make_shared<const EnvSnapshot>(std::move(snapshot))) {}

// Scopes on one thread must end in reverse order, since each destructor puts back what its
// constructor found. Both must run on the same thread, because installed is per thread.
ScopedEnvSnapshot::ScopedEnvSnapshot(std::shared_ptr<const EnvSnapshot> snapshot)
    : previous_(std::exchange(installed, std::move(snapshot))) {}

ScopedEnvSnapshot::~ScopedEnvSnapshot() { installed = std::move(previous_); }

std::optional<std::string> env_value(std::string_view name) { return current_env()->value(name); }
bool env_flag(std::string_view name) { return current_env()->flag(name); }
std::optional<std::uint32_t> env_u32(std::string_view name) { return current_env()->u32(name); }
// The default also stands in for malformed or out-of-range text such as "12x".
std::uint32_t env_u32(std::string_view name, std::uint32_t default_value) {
  return env_u32(name).value_or(default_value);
}
std::optional<std::uint64_t> env_u64(std::string_view name) { return current_env()->u64(name); }
std::optional<float> env_f32(std::string_view name) { return current_env()->f32(name); }
// Text such as "inf" or "nan" falls back to the default too, since parse_env_f32 accepts finite
// values only.
float env_f32(std::string_view name, float default_value) {
  return env_f32(name).value_or(default_value);
}

}  // namespace vrenna::core
