/*
 * Turns a JSON object into a map of texts and answers lookups from it. The loader fills a plain
 * map and then constructs the list from it, the shared instance is such a list kept for the whole
 * run, and the trimmed lookup builds on the plain one.
 */
#include "app/platform/bundle_info.h"

#include "app/common/atomic_file.h"
#include "app/common/logger.h"
#include "app/common/stored_json.h"
#include "app/platform/app_folders.h"

namespace ot {

BundleInfo BundleInfo::load(const std::filesystem::path& file) {
  std::map<std::string, std::string> values;
  try {
    const Json list = parseJson(readFile(file, 1 << 20), file.string());
    if (list.is_object())
      for (const auto& [key, value] : list.items())
        if (value.is_string()) values.emplace(key, value.get<std::string>());
  } catch (const std::exception& error) {
    // The error is logged and goes no further, so building the shared list in main() still
    // completes and lookups just find no key.
    Logger("app", "bundle").error(std::string("cannot read the information list: ") + error.what());
  }
  return BundleInfo(std::move(values));
}

const BundleInfo& BundleInfo::main() {
  static const BundleInfo info = load(AppFolders::forRunningExecutable().infoFile());
  return info;
}

std::optional<std::string> BundleInfo::value(const std::string& key) const {
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> BundleInfo::trimmedValue(const std::string& key) const {
  auto text = value(key);
  if (!text) return std::nullopt;
  const auto isSpace = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  std::size_t start = 0, end = text->size();
  while (start < end && isSpace((*text)[start])) ++start;
  while (end > start && isSpace((*text)[end - 1])) --end;
  // A value such as " \n" moves start up to end, so it counts as missing and callers need no
  // separate test for empty text.
  if (start == end) return std::nullopt;
  return text->substr(start, end - start);
}

}  // namespace ot
