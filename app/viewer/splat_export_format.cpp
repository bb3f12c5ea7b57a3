/*
 * Keeps the fixed texts of the export formats in one table, and the rules that tie an index file's
 * name to the names of the files beside it. The simple getters read a table row through texts().
 * The naming rules build on each other: exportDestination settles the index name, indexNamePrefix
 * cuts off its ending, companionNamePrefix makes the rest URL-safe, and isCompanionName tests a
 * name against the result. Nothing here touches the disk.
 */
#include "app/viewer/splat_export_format.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <stdexcept>

#include <openssl/evp.h>

namespace ot {
namespace {

// The views point at string literals, so the getters can hand them out without a copy and they
// stay valid for the whole run.
struct FormatTexts {
  SplatExportFormat format;
  std::string_view raw, title, summary, ownPanelMessage, extension, commandLine, contentType, symbol;
  bool folder;
};

// Rows must stand in the enum's order, because texts() uses the enum value as the index: lod has
// the value 7 and must be the eighth row. A new format needs its row at the matching position, and
// an entry in kAll.
constexpr std::array<FormatTexts, 10> kFormats{{
    {SplatExportFormat::ply, "ply", "PLY", "Raw point splat data for broad tool compatibility.", {}, ".ply", "ply", "ply",
     "doc", false},
    {SplatExportFormat::compressedPLY, "compressedPLY", "Compressed PLY", "PLY with compressed splat data.", {},
     ".compressed.ply", "compressed-ply", "ply", "doc", false},
    {SplatExportFormat::spz, "spz", "SPZ", "Compressed splat package for supported viewers.", {}, ".spz", "spz", "spz",
     "doc", false},
    {SplatExportFormat::glb, "glb", "GLB", "GLB scene file.", {}, ".glb", "glb", "glb", "doc", false},
    {SplatExportFormat::csv, "csv", "CSV", "Tabular splat data.", {}, ".csv", "csv", "csv", "doc", false},
    {SplatExportFormat::sog, "sog", "SOG", "Single optimized file for Orvale Tamrik and web viewing.", {}, ".sog", "sog",
     "sog", "cube.transparent", false},
    {SplatExportFormat::sogMeta, "sogMeta", "SOG Sidecars", "PlayCanvas SOG sidecar folder.",
     "Export PlayCanvas SOG sidecar files.", "-meta.json", "sog-meta", "json", "folder", true},
    {SplatExportFormat::lod, "lod", "LOD", "PlayCanvas LOD package.", "Export a PlayCanvas LOD package.",
     "-lod-meta.json", "lod", "json", "folder", true},
    {SplatExportFormat::voxel, "voxel", "Voxel", "Voxel metadata export.", {}, ".voxel.json", "voxel", "json",
     "cube.transparent", true},
    {SplatExportFormat::image, "image", "Image", "Rendered preview image.", {}, ".webp", "image", "webp", "photo", false},
}};

constexpr std::array<SplatExportFormat, 10> kAll{
    SplatExportFormat::ply, SplatExportFormat::compressedPLY, SplatExportFormat::spz,     SplatExportFormat::glb,
    SplatExportFormat::csv, SplatExportFormat::sog,           SplatExportFormat::sogMeta, SplatExportFormat::lod,
    SplatExportFormat::voxel, SplatExportFormat::image};

constexpr std::array<SplatExportFormat, 7> kSheet{SplatExportFormat::sog,     SplatExportFormat::ply,
                                                  SplatExportFormat::compressedPLY, SplatExportFormat::spz,
                                                  SplatExportFormat::sogMeta, SplatExportFormat::lod,
                                                  SplatExportFormat::voxel};

const FormatTexts& texts(SplatExportFormat format) { return kFormats[static_cast<std::size_t>(format)]; }

}  // namespace

std::span<const SplatExportFormat> allSplatExportFormats() { return kAll; }
std::span<const SplatExportFormat> exportSheetFormats() { return kSheet; }

std::string_view rawValue(SplatExportFormat format) { return texts(format).raw; }

std::optional<SplatExportFormat> splatExportFormatFromRawValue(std::string_view raw) {
  for (const auto& entry : kFormats)
    if (entry.raw == raw) return entry.format;
  return std::nullopt;
}

std::string_view title(SplatExportFormat format) { return texts(format).title; }
std::string_view summary(SplatExportFormat format) { return texts(format).summary; }

std::string panelMessage(SplatExportFormat format) {
  const auto& entry = texts(format);
  // An empty ownPanelMessage selects the general sentence, so spz gives "Export the current splat
  // as SPZ."
  if (!entry.ownPanelMessage.empty()) return std::string(entry.ownPanelMessage);
  return "Export the current splat as " + std::string(entry.title) + ".";
}

std::string_view fileExtension(SplatExportFormat format) { return texts(format).extension; }
std::string_view commandLineName(SplatExportFormat format) { return texts(format).commandLine; }
std::string_view contentTypeExtension(SplatExportFormat format) { return texts(format).contentType; }
std::string_view rowSymbolName(SplatExportFormat format) { return texts(format).symbol; }
bool installsFolder(SplatExportFormat format) { return texts(format).folder; }

// Image exports are rendered in-process, so voxels are the one format left to the GPU.
bool needsGpu(SplatExportFormat format) { return format == SplatExportFormat::voxel; }

// The SOG and LOD endings lack the leading "-" that fileExtension has, so a bare "meta.json" is
// recognised as an index too.
std::string_view indexNameEnding(SplatExportFormat format) {
  switch (format) {
    case SplatExportFormat::sogMeta: return "meta.json";
    case SplatExportFormat::lod: return "lod-meta.json";
    case SplatExportFormat::voxel: return ".voxel.json";
    default: return {};
  }
}

namespace {

std::string lowercaseASCII(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for the negative values a plain
  // char can hold. The length stays the same, so callers can test the lowered copy and cut the
  // original by the ending's size.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  return text;
}

// Whether the readers take `name` for an index of `format`: its ending, and not an ending that
// selects another reader ("scan-lod-meta.json" ends in "meta.json" too).
bool namesIndexOf(SplatExportFormat format, const std::string& name) {
  const std::string lower = lowercaseASCII(name);
  if (!lower.ends_with(indexNameEnding(format))) return false;
  return format != SplatExportFormat::sogMeta || !lower.ends_with(indexNameEnding(SplatExportFormat::lod));
}

}  // namespace

bool isIndexName(SplatExportFormat format, const std::string& name) {
  // Every string ends with an empty ending, so without the first check namesIndexOf would accept
  // any name for a format that has no index, such as ply.
  return !indexNameEnding(format).empty() && namesIndexOf(format, name);
}

std::filesystem::path exportDestination(SplatExportFormat format, const std::filesystem::path& chosen) {
  const std::string name = chosen.filename().string();
  if (indexNameEnding(format).empty() || namesIndexOf(format, name)) return chosen;
  // The splat endings the name has are taken off (a ".json" the save panel added among them), as
  // the conversion script takes them off.
  static constexpr std::array<std::string_view, 11> kSplatEndings{
      ".compressed.ply", "lod-meta.json", "meta.json", ".voxel.json", ".ply", ".spz", ".glb", ".csv", ".sog", ".webp", ".json"};
  std::string stem = name;
  // Endings can be stacked, so the search starts over after each cut: "scan.ply.json" loses
  // ".json", then ".ply", and leaves "scan".
  for (bool stripped = true; stripped;) {
    stripped = false;
    // The first match wins, so a longer ending must come before a shorter one it ends in. For SOG
    // sidecars "scan-lod-meta.json" becomes "scan-" and then "scan-meta.json"; with "meta.json"
    // tried first, "scan-lod" would remain and the LOD ending would come back.
    for (const auto ending : kSplatEndings) {
      if (lowercaseASCII(stem).ends_with(ending)) {
        stem.resize(stem.size() - ending.size());
        stripped = true;
        break;
      }
    }
  }
  while (!stem.empty() && (stem.back() == '-' || stem.back() == '.')) stem.pop_back();
  std::string fixed = (stem.empty() ? std::string("splat") : stem) + std::string(fileExtension(format));
  // A stem can itself spoil the new name: "scan-lod.json" chosen for SOG sidecars gives
  // "scan-lod-meta.json", which readers take for an LOD index, so the result is "splat-meta.json".
  if (!namesIndexOf(format, fixed)) fixed = "splat" + std::string(fileExtension(format));
  return chosen.parent_path() / fixed;
}

std::string indexNamePrefix(SplatExportFormat format, const std::filesystem::path& index) {
  const std::string name = index.filename().string();
  // A name that is no index also gives an empty prefix, the same answer as a bare "meta.json"; a
  // caller that must tell them apart has to check the name first, as isCompanionName does.
  if (!namesIndexOf(format, name)) return {};
  return name.substr(0, name.size() - indexNameEnding(format).size());
}

namespace {

std::string urlSafePrefix(std::string prefix) {
  for (char& c : prefix) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up are kept, so UTF-8 letters survive whole. Each replaced byte becomes one
    // "_", which is why "scan 1-" and "scan_1-" both end up as "scan_1-".
    if (byte < 0x80 && !std::isalnum(byte) && c != '-' && c != '_' && c != '.' && c != '~') c = '_';
  }
  if (prefix.starts_with('.')) prefix.front() = '_';
  return prefix;
}

}  // namespace

std::string indexNameDigest(const std::string& indexName) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  // The size check guarantees the four bytes the loop below reads. The exception passes through
  // companionNamePrefix to its callers.
  if (EVP_Digest(indexName.data(), indexName.size(), digest, &size, EVP_sha256(), nullptr) != 1 || size < 4)
    throw std::runtime_error("SHA-256 is not available");
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  // Each byte gives two digits, high half first: 0x3f becomes "3f".
  for (unsigned int i = 0; i < 4; ++i) {
    text.push_back(kDigits[digest[i] >> 4]);
    text.push_back(kDigits[digest[i] & 0x0F]);
  }
  return text;
}

std::string companionNamePrefix(SplatExportFormat format, const std::filesystem::path& index) {
  const std::string prefix = indexNamePrefix(format, index);
  // Voxel files are named by the converter itself, from the whole index name.
  if (format == SplatExportFormat::voxel) return prefix;
  std::string safe = urlSafePrefix(prefix);
  // Equality means nothing was replaced, and the plain prefix is kept. Otherwise "scan 1-" becomes
  // "scan_1-", loses its "-", and ends as "scan_1~", the digest and "-". The digest covers the
  // full index name with its ending, so renaming the index changes the prefix.
  if (safe == prefix) return prefix;
  if (safe.ends_with('-')) safe.pop_back();
  return safe + "~" + indexNameDigest(index.filename().string()) + "-";
}

std::vector<std::string> earlierCompanionNamePrefixes(SplatExportFormat format, const std::filesystem::path& index) {
  std::vector<std::string> earlier;
  // The converter has always named voxel files itself.
  if (format == SplatExportFormat::voxel) return earlier;
  const std::string current = companionNamePrefix(format, index);
  // For "scan-meta.json" both candidates equal the current prefix and the list stays empty; for
  // "scan 1-meta.json" it holds "scan 1-" and "scan_1-". The loop variable is a copy because the
  // elements of an initializer list are const and could not be moved from.
  for (std::string prefix : {indexNamePrefix(format, index), urlSafePrefix(indexNamePrefix(format, index))})
    if (prefix != current && std::find(earlier.begin(), earlier.end(), prefix) == earlier.end())
      earlier.push_back(std::move(prefix));
  return earlier;
}

bool isCompanionNameWithPrefix(SplatExportFormat format, const std::string& prefix, const std::string& name) {
  // The images of a SOG meta file, as the conversion script and the converter name them.
  static constexpr std::array<std::string_view, 7> kSidecarImages{
      "means_l.webp", "means_u.webp", "quats.webp", "scales.webp", "sh0.webp", "shN_centroids.webp", "shN_labels.webp"};
  if (!name.starts_with(prefix)) return false;
  // What follows the prefix must match in full and in exact case. With the prefix "scan-",
  // "scan-b-quats.webp" leaves "b-quats.webp" and is refused, so a longer index name's files are
  // not taken.
  const std::string_view rest = std::string_view(name).substr(prefix.size());
  switch (format) {
    case SplatExportFormat::sogMeta:
      return std::find(kSidecarImages.begin(), kSidecarImages.end(), rest) != kSidecarImages.end();
    case SplatExportFormat::lod:
      // The size test refuses a bare "0_", which all_of would accept because it is true for an
      // empty range. "0_12" passes, "0_1a" does not.
      return rest.size() > 2 && rest.starts_with("0_") &&
             std::all_of(rest.begin() + 2, rest.end(), [](char c) { return c >= '0' && c <= '9'; });
    case SplatExportFormat::voxel:
      // The converter names the octree and the collision mesh after the index itself.
      return rest == ".voxel.bin" || rest == ".collision.glb";
    default:
      return false;
  }
}

bool isCompanionName(SplatExportFormat format, const std::filesystem::path& index, const std::string& name) {
  // The index is not its own companion. A path that is no index must be refused here, since its
  // empty prefix would otherwise match a bare "quats.webp".
  if (!namesIndexOf(format, index.filename().string()) || name == index.filename().string()) return false;
  return isCompanionNameWithPrefix(format, companionNamePrefix(format, index), name);
}

std::string suggestedFileName(SplatExportFormat format, std::string_view baseName) {
  // The suffix is the format's whole one, so "scan" gives "scan-lod-meta.json" for LOD, a name
  // exportDestination returns unchanged.
  return std::string(baseName.empty() ? std::string_view("orvale-tamrik-splat") : baseName) +
         std::string(fileExtension(format));
}

}  // namespace ot
