// What an export finds of exports in its folder, on folders made by hand: its own companions by
// their names now and, of an earlier export of that index, by the names it wrote then; never a
// file another index beside it names; and the other indexes whose files it would replace.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "app/common/atomic_file.h"
#include "app/viewer/splat_export_companions.h"

namespace fs = std::filesystem;

namespace ot {
namespace {

// A SOG meta file naming `images` as its own, as the conversion script writes one.
std::string sidecarIndex(const std::vector<std::string>& images) {
  // The separator depends on whether anything was added yet, so {"a", "b"} becomes "a", "b" in
  // quotes and an empty list leaves an empty JSON array. Names go in unescaped, so a case must not
  // use one holding a quote or a backslash.
  std::string files;
  for (const auto& image : images) files += (files.empty() ? "\"" : ", \"") + image + "\"";
  return R"({"version": 2, "means": {"files": [)" + files + R"(]}, "count": 1})";
}

// Keeps the order and drops the folder, so the comparisons below check order as well as names, but
// not which folder a path lies in.
std::vector<std::string> names(const std::vector<fs::path>& paths) {
  std::vector<std::string> found;
  for (const auto& path : paths) found.push_back(path.filename().string());
  return found;
}

TEST(ExportReplacementTest, TakesItsOwnFilesAndNoOtherIndexes) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;  // the folder's files and what they hold
    // Need not be among the files: in the first and last cases nothing has been exported there
    // yet.
    const char* destination;
    // Expected in this order, with the destination's own index first when it exists.
    std::vector<std::string> items;
    // Indexes other than the destination's that claim files listed in items. In the last case the
    // companion is still an item, and the index naming it is reported here.
    std::vector<std::string> otherIndexes;
  };
  // Written out by hand, so it has to change together with the naming of companions; otherwise the
  // cases built on it no longer match.
  const std::string digest = "scan_1~38caeaef-";  // the companions of "scan 1-meta.json" now
  const Case cases[] = {
      {"names that meet once made safe keep apart",
       {{"scan 1-meta.json", sidecarIndex({digest + "means_l.webp"})}, {digest + "means_l.webp", "a"}},
       "scan_1-meta.json", {}, {}},
      {"its companions by their names now",
       {{"scan 1-meta.json", sidecarIndex({digest + "means_l.webp"})}, {digest + "means_l.webp", "a"},
        {digest + "sh0.webp", "left by an export with fewer files"}, {"notes.txt", "the person's"}},
       "scan 1-meta.json", {"scan 1-meta.json", digest + "means_l.webp", digest + "sh0.webp"}, {}},
      {"an earlier export's raw names its index names",
       {{"scan 1-meta.json", sidecarIndex({"scan 1-means_l.webp", "scan 1-sh0.webp"})},
        {"scan 1-means_l.webp", "a"}, {"scan 1-sh0.webp", "b"}, {"scan 1-quats.webp", "named by no index"}},
       "scan 1-meta.json", {"scan 1-meta.json", "scan 1-means_l.webp", "scan 1-sh0.webp"}, {}},
      {"an earlier export's safe names its index names",
       {{"scan 1-meta.json", sidecarIndex({"scan_1-means_l.webp"})}, {"scan_1-means_l.webp", "a"}},
       "scan 1-meta.json", {"scan 1-meta.json", "scan_1-means_l.webp"}, {}},
      {"earlier names another index has for its own stay",
       {{"scan 1-meta.json", sidecarIndex({"scan_1-means_l.webp"})},
        {"scan_1-meta.json", sidecarIndex({"scan_1-means_l.webp"})}, {"scan_1-means_l.webp", "a"}},
       "scan 1-meta.json", {"scan 1-meta.json"}, {}},
      {"a file the index names that is no companion stays",
       {{"scan 1-meta.json", sidecarIndex({"notes.txt", "../scan 1-sh0.webp"})}, {"notes.txt", "the person's"}},
       "scan 1-meta.json", {"scan 1-meta.json"}, {}},
      {"another index whose own names are these is named",
       {{digest + "meta.json", sidecarIndex({digest + "means_l.webp"})}, {digest + "means_l.webp", "a"}},
       "scan 1-meta.json", {digest + "means_l.webp"}, {digest + "meta.json"}},
  };
  // The process id keeps test processes running at the same time out of each other's folder.
  const fs::path root = fs::temp_directory_path() / ("ot-export-replacement-" + std::to_string(::getpid()));
  for (const auto& c : cases) {
    // All cases share the two expectations below, so a failure needs the case's name to be
    // traceable.
    SCOPED_TRACE(c.name);
    // Each case starts from an empty folder, since a file left by the previous one could count as
    // a companion or as another index.
    fs::remove_all(root);
    fs::create_directories(root);
    for (const auto& [name, bytes] : c.files) writeFileAtomically(root / name, bytes);
    const auto replacement = existingExportReplacement(SplatExportFormat::sogMeta, root / c.destination);
    EXPECT_EQ(names(replacement.items), c.items);
    EXPECT_EQ(names(replacement.otherIndexes), c.otherIndexes);
  }
  // A failed EXPECT does not end the test, so the folder is removed after mismatches too.
  fs::remove_all(root);
}

TEST(ExportReplacementTest, AnLodIndexNamesItsChunkFoldersAndEnvironment) {
  const fs::path root = fs::temp_directory_path() / ("ot-export-lod-references-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root);
  writeFileAtomically(root / "scan 1-lod-meta.json",
                      R"({"filenames": ["scan 1-0_0/meta.json", "scan 1-0_1/meta.json"], "environment": "scan 1-0_9/meta.json"})");
  // The index names the first three folders; "scan 1-0_2" is only on disk and must appear in
  // neither result, though its name follows the same pattern.
  for (const char* chunk : {"scan 1-0_0", "scan 1-0_1", "scan 1-0_9", "scan 1-0_2"}) {
    fs::create_directories(root / chunk);
    writeFileAtomically(root / chunk / "meta.json", "{}");
  }
  // Each reference is cut to its folder, "scan 1-0_0/meta.json" giving "scan 1-0_0", with the
  // environment after the chunks.
  EXPECT_EQ(indexReferences(root / "scan 1-lod-meta.json"),
            (std::vector<std::string>{"scan 1-0_0", "scan 1-0_1", "scan 1-0_9"}));
  EXPECT_EQ(names(existingExportItems(SplatExportFormat::lod, root / "scan 1-lod-meta.json")),
            (std::vector<std::string>{"scan 1-lod-meta.json", "scan 1-0_0", "scan 1-0_1", "scan 1-0_9"}));
  // The JSON breaks off inside the array: an unreadable index must yield no references rather than
  // throw.
  writeFileAtomically(root / "broken-lod-meta.json", "{\"filenames\": [");
  EXPECT_TRUE(indexReferences(root / "broken-lod-meta.json").empty());
  fs::remove_all(root);
}

}  // namespace
}  // namespace ot
