#pragma once
// The application's information list (share/orvale-tamrik/Info.json): version keys, the
// web-service, update and crash-report settings ("OT..." keys). Values are texts.

#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace ot {

class BundleInfo {
 public:
  BundleInfo() = default;
  explicit BundleInfo(std::map<std::string, std::string> values) : values_(std::move(values)) {}

  // Reads a JSON object of texts. A missing or unreadable file gives an empty list (every
  // setting then takes its built-in default or is off); non-text values are skipped.
  static BundleInfo load(const std::filesystem::path& file);
  // The running application's list, read once.
  static const BundleInfo& main();

  std::optional<std::string> value(const std::string& key) const;
  // The value trimmed of white space and line breaks; nullopt when missing or blank.
  std::optional<std::string> trimmedValue(const std::string& key) const;
  std::optional<std::string> bundleIdentifier() const { return trimmedValue("CFBundleIdentifier"); }

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace ot
