#pragma once
// The splat formats the viewer exports to: their texts, the suffix of a suggested file name, the
// name the conversion script knows them by, and what the export sheet shows of them.

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ot {

enum class SplatExportFormat { ply, compressedPLY, spz, glb, csv, sog, sogMeta, lod, voxel, image };

// What an export does with a file already at its destination: it replaces one only when the
// person confirmed that, and otherwise keeps it (and fails) even when it appeared meanwhile.
enum class ExistingDestination { keep, replace };

// Every format in declaration order.
std::span<const SplatExportFormat> allSplatExportFormats();
// The formats the export sheet offers, in its order.
std::span<const SplatExportFormat> exportSheetFormats();

std::string_view rawValue(SplatExportFormat format);
// Exactly the ten case names, case-sensitive.
std::optional<SplatExportFormat> splatExportFormatFromRawValue(std::string_view raw);

std::string_view title(SplatExportFormat format);
std::string_view summary(SplatExportFormat format);
std::string panelMessage(SplatExportFormat format);
std::string_view fileExtension(SplatExportFormat format);
std::string_view commandLineName(SplatExportFormat format);
// The extension of the save dialog's content type and of the sheet's row tag ("json" for the
// metadata formats).
std::string_view contentTypeExtension(SplatExportFormat format);
// The symbol of a format row that is not selected.
std::string_view rowSymbolName(SplatExportFormat format);
// Whether the output is a folder of files installed beside the destination.
bool installsFolder(SplatExportFormat format);
// Whether the conversion script can write the format only on a GPU with WebGPU support (it
// refuses it on the processor).
bool needsGpu(SplatExportFormat format);

inline constexpr char kNoGpuForFormatMessage[] = "Needs a WebGPU-capable GPU; this computer has none.";

// For a format whose index file names other files beside it (SOG sidecars, LOD, voxels): the
// ending by which readers recognise the index ("meta.json", "lod-meta.json", ".voxel.json");
// empty for the others.
std::string_view indexNameEnding(SplatExportFormat format);
// The file an export to `chosen` writes: `chosen` itself, except that an index file's name that
// its readers would not recognise gets the format's whole suffix in place of the splat endings it
// has ("scan.json" and "scan" become "scan-meta.json" for SOG sidecars, "scan-lod-meta.json" for
// LOD), as the conversion script names it.
std::filesystem::path exportDestination(SplatExportFormat format, const std::filesystem::path& chosen);
// Whether the readers take a file named `name` for an index of `format`.
bool isIndexName(SplatExportFormat format, const std::string& name);
// What the name of `index` has before the format's index ending ("scan-" of "scan-meta.json").
// Empty for a bare index name ("meta.json").
std::string indexNamePrefix(SplatExportFormat format, const std::filesystem::path& index);
// The prefix every other file of the export is named with: indexNamePrefix with each ASCII
// character but letters, digits and "-", "_", ".", "~" made "_", and a leading "." too, so that a
// web viewer resolving the index's references as URLs relative to it loads those very files.
// Made safe, two names can meet ("scan 1" and "scan_1"): a prefix that had characters replaced
// gets "~" and a short digest of the index's name in place of its last "-", so that no export
// names another's companions ("Scan #2 50%?-meta.json" has "Scan__2_50__~<digest>-means_l.webp"
// beside it). A prefix with nothing replaced stays as it is. The conversion script names them so.
// Voxel files keep the converter's names: the index's own prefix.
std::string companionNamePrefix(SplatExportFormat format, const std::filesystem::path& index);
// The first eight hexadecimal digits of the SHA-256 of `indexName`'s bytes.
std::string indexNameDigest(const std::string& indexName);
// The prefixes earlier versions named the index's companions with, where they differ from
// companionNamePrefix: the index's raw prefix, and the safe one without the digest.
std::vector<std::string> earlierCompanionNamePrefixes(SplatExportFormat format, const std::filesystem::path& index);
// The names of the files beside `index` that an export of `format` writes (or, for LOD, may
// write: "0_" followed by a number, after the companion prefix). Whether `name` is one of them.
bool isCompanionName(SplatExportFormat format, const std::filesystem::path& index, const std::string& name);
// Whether `name` has the form of a companion of `format` named with `prefix`.
bool isCompanionNameWithPrefix(SplatExportFormat format, const std::string& prefix, const std::string& name);

// The base name followed by the format's suffix; an empty base name (not trimmed) becomes
// "orvale-tamrik-splat".
std::string suggestedFileName(SplatExportFormat format, std::string_view baseName);

}  // namespace ot
