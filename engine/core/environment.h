#pragma once
// The engine's environment settings (ORVALE_VRENNA_*).
//
// glibc's setenv may reallocate `environ` while another thread's getenv walks it, and the
// application sets variables from its own threads. So the engine never calls getenv while it
// works: a training call captures the environment once, on the calling thread, and installs that
// snapshot for the call (`ScopedEnvSnapshot`) on its own thread; the threads the engine starts
// for the call inherit it, and every reader below then reads the installed snapshot. Calls that
// overlap each keep their own. Outside a training call (tools, tests) the readers capture the
// environment afresh.
//
// Reading rules, shared by every engine setting:
// - an unset variable, or one whose value is not valid UTF-8, is absent;
// - a value is first trimmed of leading and trailing Unicode white space;
// - a flag is on exactly for "1", "on", "yes" or "true" in any ASCII letter case; anything else,
//   absent included, is off;
// - a u32/u64 is an optional leading "+" and then decimal digits only, at least one, that fit
//   the type (a minus sign, inner spaces, overflow or an empty text make it absent);
// - an f32 is decimal floating-point syntax (optional sign, digits, optional fraction and
//   exponent) and counts only when the whole text parses and the value is finite.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace vrenna::core {

// A copy of the process environment taken at one moment.
class EnvSnapshot {
 public:
  using Variables = std::map<std::string, std::string, std::less<>>;

  EnvSnapshot() = default;
  explicit EnvSnapshot(Variables variables) : variables_(std::move(variables)) {}

  // Copies every variable of the process environment.
  static EnvSnapshot capture();

  // The value as set, when the variable is set and its value is valid UTF-8.
  std::optional<std::string> value(std::string_view name) const;

  bool flag(std::string_view name) const;
  std::optional<std::uint32_t> u32(std::string_view name) const;
  std::optional<std::uint64_t> u64(std::string_view name) const;
  std::optional<float> f32(std::string_view name) const;

  const Variables& variables() const { return variables_; }

 private:
  Variables variables_;
};

// The snapshot the readers use: the one installed on this thread, else a fresh capture.
std::shared_ptr<const EnvSnapshot> current_env();
// The snapshot installed on this thread, or null: what a thread started now should install.
std::shared_ptr<const EnvSnapshot> installed_env();

// Installs a snapshot on this thread for the life of this object and restores the previous one
// afterwards. A training call installs `EnvSnapshot::capture()` at its start; tests install their
// own values; a thread started for a call installs its starter's `installed_env()` (null installs
// nothing, so readers capture afresh).
class ScopedEnvSnapshot {
 public:
  explicit ScopedEnvSnapshot(EnvSnapshot snapshot);
  explicit ScopedEnvSnapshot(std::shared_ptr<const EnvSnapshot> snapshot);
  ~ScopedEnvSnapshot();
  ScopedEnvSnapshot(const ScopedEnvSnapshot&) = delete;
  ScopedEnvSnapshot& operator=(const ScopedEnvSnapshot&) = delete;

 private:
  std::shared_ptr<const EnvSnapshot> previous_;
};

// Readers over current_env().
std::optional<std::string> env_value(std::string_view name);
bool env_flag(std::string_view name);
std::optional<std::uint32_t> env_u32(std::string_view name);
std::uint32_t env_u32(std::string_view name, std::uint32_t default_value);
std::optional<std::uint64_t> env_u64(std::string_view name);
std::optional<float> env_f32(std::string_view name);
float env_f32(std::string_view name, float default_value);

// The parsing rules above, on a value text (trimming included).
bool parse_env_flag(std::string_view text);
std::optional<std::uint32_t> parse_env_u32(std::string_view text);
std::optional<std::uint64_t> parse_env_u64(std::string_view text);
std::optional<float> parse_env_f32(std::string_view text);

// `text` without leading and trailing Unicode white space (UTF-8; invalid bytes are kept).
std::string_view trim_unicode_whitespace(std::string_view text);
bool is_valid_utf8(std::string_view text);

}  // namespace vrenna::core
