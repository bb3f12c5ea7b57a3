/*
 * Pins the fixed texts of the export formats and the rules that turn a chosen name into the names
 * written on disk. The tables run from the plain texts to the index name a folder format gets,
 * then to the prefix its companion files share with that index. Each step leans on the one before:
 * the suffix decides where the stem ends, the stem gives the prefix, and the prefix decides which
 * neighbouring files count as the export's own. The tests share no state and touch no files, as
 * they work on names and paths alone.
 */
#include <gtest/gtest.h>

#include "app/viewer/splat_export_format.h"

namespace ot {
namespace {

TEST(SplatExportFormat, TextsOfEveryFormatInOrder) {
  struct Row {
    // The extension is the whole suffix put after the base name, so it may begin with a dash, as
    // in "-meta.json". The content type is just the last part without its dot: "ply" for
    // ".compressed.ply". The raw value and the command line word differ for some formats, such as
    // "sogMeta" and "sog-meta".
    std::string raw, title, summary, panel, extension, commandLine, contentType, symbol;
  };
  const Row rows[] = {
      {"ply", "PLY", "Raw point splat data for broad tool compatibility.", "Export the current splat as PLY.", ".ply", "ply",
       "ply", "doc"},
      {"compressedPLY", "Compressed PLY", "PLY with compressed splat data.", "Export the current splat as Compressed PLY.",
       ".compressed.ply", "compressed-ply", "ply", "doc"},
      {"spz", "SPZ", "Compressed splat package for supported viewers.", "Export the current splat as SPZ.", ".spz", "spz",
       "spz", "doc"},
      {"glb", "GLB", "GLB scene file.", "Export the current splat as GLB.", ".glb", "glb", "glb", "doc"},
      {"csv", "CSV", "Tabular splat data.", "Export the current splat as CSV.", ".csv", "csv", "csv", "doc"},
      {"sog", "SOG", "Single optimized file for Orvale Tamrik and web viewing.", "Export the current splat as SOG.", ".sog",
       "sog", "sog", "cube.transparent"},
      {"sogMeta", "SOG Sidecars", "PlayCanvas SOG sidecar folder.", "Export PlayCanvas SOG sidecar files.", "-meta.json",
       "sog-meta", "json", "folder"},
      {"lod", "LOD", "PlayCanvas LOD package.", "Export a PlayCanvas LOD package.", "-lod-meta.json", "lod", "json",
       "folder"},
      {"voxel", "Voxel", "Voxel metadata export.", "Export the current splat as Voxel.", ".voxel.json", "voxel", "json",
       "cube.transparent"},
      {"image", "Image", "Rendered preview image.", "Export the current splat as Image.", ".webp", "image", "webp",
       "photo"},
  };
  const auto all = allSplatExportFormats();
  // Stops the test on a size mismatch, because the loop below indexes the rows by the position of
  // the format.
  ASSERT_EQ(all.size(), std::size(rows));
  for (std::size_t i = 0; i < all.size(); ++i) {
    const auto format = all[i];
    const Row& row = rows[i];
    EXPECT_EQ(rawValue(format), row.raw);
    EXPECT_EQ(title(format), row.title) << row.raw;
    EXPECT_EQ(summary(format), row.summary) << row.raw;
    EXPECT_EQ(panelMessage(format), row.panel) << row.raw;
    EXPECT_EQ(fileExtension(format), row.extension) << row.raw;
    EXPECT_EQ(commandLineName(format), row.commandLine) << row.raw;
    EXPECT_EQ(contentTypeExtension(format), row.contentType) << row.raw;
    EXPECT_EQ(rowSymbolName(format), row.symbol) << row.raw;
    // The raw value must lead back to the same format, so a changed spelling breaks both
    // directions.
    EXPECT_EQ(splatExportFormatFromRawValue(row.raw), format);
  }
  // Parsing is exact: case counts, spaces are not trimmed, and neither a command line word
  // ("sog-meta") nor an extension ("webp") passes for a raw value.
  for (const char* other : {"PLY", "Ply", "compressedply", "sog-meta", "", " ply", "webp"})
    EXPECT_FALSE(splatExportFormatFromRawValue(other)) << other;
  EXPECT_TRUE(installsFolder(SplatExportFormat::sogMeta) && installsFolder(SplatExportFormat::lod) &&
              installsFolder(SplatExportFormat::voxel));
  EXPECT_FALSE(installsFolder(SplatExportFormat::sog) || installsFolder(SplatExportFormat::image));
}

TEST(SplatExportFormat, SuggestedFileNamesAndTheSheetsFormats) {
  EXPECT_EQ(suggestedFileName(SplatExportFormat::lod, "garden"), "garden-lod-meta.json");
  // An empty base name falls back to "orvale-tamrik-splat", and the format's suffix follows as
  // usual.
  EXPECT_EQ(suggestedFileName(SplatExportFormat::ply, ""), "orvale-tamrik-splat.ply");
  EXPECT_EQ(suggestedFileName(SplatExportFormat::voxel, ""), "orvale-tamrik-splat.voxel.json");
  EXPECT_EQ(suggestedFileName(SplatExportFormat::sogMeta, "scan"), "scan-meta.json");
  EXPECT_EQ(suggestedFileName(SplatExportFormat::sog, " "), " .sog");  // not trimmed
  // Copied into a vector so that one comparison covers both order and content. The two calls must
  // view the same stored sequence for the iterators to form a range.
  const std::vector<SplatExportFormat> sheet(exportSheetFormats().begin(), exportSheetFormats().end());
  // The sheet has its own order, with SOG first, and leaves out GLB, CSV and Image.
  EXPECT_EQ(sheet, (std::vector{SplatExportFormat::sog, SplatExportFormat::ply, SplatExportFormat::compressedPLY,
                                SplatExportFormat::spz, SplatExportFormat::sogMeta, SplatExportFormat::lod,
                                SplatExportFormat::voxel}));
}

// Fault: a name typed for SOG sidecars or LOD without its suffix became "side-one.json", which
// the readers refuse as an index; every index name gets the format's whole suffix.
TEST(SplatExportFormat, AnIndexNameGetsTheSuffixItsReadersKnow) {
  struct Case {
    SplatExportFormat format;
    const char* chosen;
    const char* written;
  };
  // A suffix of another format is taken off before the right one goes on. "scan-lod-meta.json"
  // also ends in "-meta.json", yet for SOG sidecars it must become "scan-meta.json", so the longer
  // LOD ending has to be recognised first. Matching ignores case and keeps the spelling typed, a
  // bare "meta.json" or "lod-meta.json" is already complete, and ".json" leaves an empty stem,
  // which becomes "splat".
  const Case cases[] = {
      {SplatExportFormat::sogMeta, "side-one.json", "side-one-meta.json"},
      {SplatExportFormat::sogMeta, "side-one", "side-one-meta.json"},
      {SplatExportFormat::sogMeta, "side-one-meta.json", "side-one-meta.json"},
      {SplatExportFormat::sogMeta, "Side-One-META.JSON", "Side-One-META.JSON"},
      {SplatExportFormat::sogMeta, "meta.json", "meta.json"},
      {SplatExportFormat::sogMeta, "scan-lod-meta.json", "scan-meta.json"},
      {SplatExportFormat::sogMeta, "scan.ply.json", "scan-meta.json"},
      {SplatExportFormat::sogMeta, ".json", "splat-meta.json"},
      {SplatExportFormat::lod, "lod-one.json", "lod-one-lod-meta.json"},
      {SplatExportFormat::lod, "lod-one-meta.json", "lod-one-lod-meta.json"},
      {SplatExportFormat::lod, "lod-one-lod-meta.json", "lod-one-lod-meta.json"},
      {SplatExportFormat::lod, "lod-meta.json", "lod-meta.json"},
      {SplatExportFormat::voxel, "cells.json", "cells.voxel.json"},
      {SplatExportFormat::voxel, "cells.voxel.json", "cells.voxel.json"},
      // Single files keep the name chosen.
      {SplatExportFormat::ply, "scan.json", "scan.json"},
      {SplatExportFormat::sog, "scan", "scan"},
  };
  for (const auto& c : cases) {
    // The folder must come back unchanged, its space included; only the last component may be
    // rewritten.
    EXPECT_EQ(exportDestination(c.format, std::filesystem::path("/exports/a b") / c.chosen),
              std::filesystem::path("/exports/a b") / c.written)
        << c.chosen;
  }
  // The dash belongs to the prefix for SOG sidecars and LOD, while voxel names go on with a dot
  // and get none. A bare "meta.json" gives an empty prefix.
  EXPECT_EQ(indexNamePrefix(SplatExportFormat::sogMeta, "/x/scan-meta.json"), "scan-");
  EXPECT_EQ(indexNamePrefix(SplatExportFormat::lod, "/x/scan-lod-meta.json"), "scan-");
  EXPECT_EQ(indexNamePrefix(SplatExportFormat::sogMeta, "/x/meta.json"), "");
  EXPECT_EQ(indexNamePrefix(SplatExportFormat::voxel, "/x/cells.voxel.json"), "cells");
}

// The companions' names are their URLs as they stand (the conversion script's, whose references
// the export script tests resolve against an http URL), and only the export's own are taken for
// companions. A name with characters replaced gets its index's digest ("~" and the first eight
// hexadecimal digits of the SHA-256 of the index's name), so two names that meet once made safe
// keep apart; a name with nothing replaced stays as exports before wrote it.
TEST(SplatExportFormatTest, CompanionNamesAreSafeAsURLsAndUniqueToTheirIndex) {
  // In the first row the spaces, "#", "%" and "?" each become "_", giving "Scan__2_50__". The
  // second row reaches the same safe text from another name, so only the digests part them, and
  // the third is that text already and gets no digest. A leading dot is replaced but inner dots
  // stay, as do letters outside ASCII.
  const struct {
    const char* index;
    const char* prefix;
  } prefixes[] = {
      {"Scan #2 50%?-meta.json", "Scan__2_50__~e4a9764d-"},
      {"Scan _2 50__-meta.json", "Scan__2_50__~aa27fe0a-"},
      {"Scan__2_50__-meta.json", "Scan__2_50__-"},
      {"scan 1-meta.json", "scan_1~38caeaef-"},
      {"scan_1-meta.json", "scan_1-"},
      {"scan 1meta.json", "scan_1~f9d426ec-"},
      {"C:scan-meta.json", "C_scan~ac138b42-"},
      {".hidden-meta.json", "_hidden~3e92b50e-"},
      {"Über Ω-meta.json", "Über_Ω~a8c747c7-"},
      {"Über_Ω-meta.json", "Über_Ω-"},
      {"a~b.c_d-meta.json", "a~b.c_d-"},
      {"meta.json", ""},
      {"tab\there-meta.json", "tab_here~3f0e599a-"},
  };
  for (const auto& p : prefixes) EXPECT_EQ(companionNamePrefix(SplatExportFormat::sogMeta, p.index), p.prefix) << p.index;
  // The digest covers the index's whole name, suffix included: "Scan #2" has another digest here
  // than with "-meta.json" further down, so the two formats' companions cannot meet in one folder.
  EXPECT_EQ(companionNamePrefix(SplatExportFormat::lod, "/x/Scan #2-lod-meta.json"), "Scan__2~514f8a39-");
  EXPECT_EQ(companionNamePrefix(SplatExportFormat::lod, "/x/scan-lod-meta.json"), "scan-");
  // The converter names voxel files from the index's own name.
  EXPECT_EQ(companionNamePrefix(SplatExportFormat::voxel, "/x/a#b.voxel.json"), "a#b");

  // What exports before named the companions with: the raw name, then the safe one alone.
  EXPECT_EQ(earlierCompanionNamePrefixes(SplatExportFormat::sogMeta, "/x/scan 1-meta.json"),
            (std::vector<std::string>{"scan 1-", "scan_1-"}));
  EXPECT_EQ(earlierCompanionNamePrefixes(SplatExportFormat::lod, "/x/.hidden-lod-meta.json"),
            (std::vector<std::string>{".hidden-", "_hidden-"}));
  // Nothing was replaced in this name, so the earlier prefix equals the present one and there is
  // none to list.
  EXPECT_TRUE(earlierCompanionNamePrefixes(SplatExportFormat::sogMeta, "/x/scan_1-meta.json").empty());
  EXPECT_TRUE(earlierCompanionNamePrefixes(SplatExportFormat::voxel, "/x/a#b.voxel.json").empty());

  // A companion needs both the index's exact prefix and a known remainder. "scan-notes.webp" has
  // the prefix but is no file the export writes, so it is not claimed, and neither is the index
  // itself. For LOD the remainder is "0_" and then digits up to the end, which rules out "0_",
  // "0_1x" and "1_0". The safe prefix without its digest is refused too, and a single-file format
  // such as PLY has no companions.
  const struct {
    SplatExportFormat format;
    const char* index;
    const char* name;
    bool companion;
  } names[] = {
      {SplatExportFormat::sogMeta, "scan-meta.json", "scan-means_l.webp", true},
      {SplatExportFormat::sogMeta, "scan-meta.json", "scan-shN_labels.webp", true},
      {SplatExportFormat::sogMeta, "scan-meta.json", "scan-meta.json", false},
      {SplatExportFormat::sogMeta, "scan-meta.json", "scan-notes.webp", false},
      {SplatExportFormat::sogMeta, "scan-meta.json", "other-means_l.webp", false},
      {SplatExportFormat::sogMeta, "Scan #2-meta.json", "Scan__2~8b61cf50-quats.webp", true},
      {SplatExportFormat::sogMeta, "Scan #2-meta.json", "Scan__2-quats.webp", false},
      {SplatExportFormat::sogMeta, "Scan_2-meta.json", "Scan__2~8b61cf50-quats.webp", false},
      {SplatExportFormat::sogMeta, "meta.json", "sh0.webp", true},
      {SplatExportFormat::lod, "scan-lod-meta.json", "scan-0_0", true},
      {SplatExportFormat::lod, "scan-lod-meta.json", "scan-0_12", true},
      {SplatExportFormat::lod, "scan-lod-meta.json", "scan-0_", false},
      {SplatExportFormat::lod, "scan-lod-meta.json", "scan-0_1x", false},
      {SplatExportFormat::lod, "scan-lod-meta.json", "scan-1_0", false},
      {SplatExportFormat::voxel, "cells.voxel.json", "cells.voxel.bin", true},
      {SplatExportFormat::ply, "scan.ply", "scan-means_l.webp", false},
  };
  for (const auto& n : names)
    EXPECT_EQ(isCompanionName(n.format, n.index, n.name), n.companion) << n.index << " " << n.name;
}

}  // namespace
}  // namespace ot
