/*
 * Exercises the virtual file system from its key rules up to whole mounts of folders, zip
 * archives, single ply streams and paths given by a user. Folder tests write real files through
 * TempDir; archive and stream tests build bytes in memory and pass them to from_reader. Most
 * checks then go through read_all, which turns contents and errors alike into a string to compare.
 * The error cases also pin down exact message texts, so rewording a message in the code breaks
 * tests here. The memory test reads Linux's /proc files.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "engine/dataset/tests/temp_dir.h"
#include "engine/dataset/tests/zip_fixture.h"
#include "engine/dataset/vfs.h"
#include "engine/dataset/zip.h"

namespace vrenna::dataset {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::ZipFixtureEntry;

using testing::TempDir;

// A failed open comes back as its message in angle brackets, so one string comparison covers both
// outcomes.
std::string read_all(const VrennaVfs& vfs, const fs::path& p) {
  auto r = vfs.open_reader(p);
  if (!r) return "<" + r.error().message + ">";
  auto bytes = splat_files::read_to_end(**r);
  return std::string(bytes->begin(), bytes->end());
}

// Leaving out the name stands for a stream of unknown origin, which matters for ply data because
// the name becomes its path.
auto from_bytes(const std::string& bytes, std::optional<std::string> name = std::nullopt) {
  return VrennaVfs::from_reader(std::make_unique<splat_files::MemoryReader>(std::vector<std::uint8_t>(bytes.begin(), bytes.end())),
                                name);
}

TEST(VfsKeys, NormalisationTable) {
  // Dots are resolved before backslashes turn into slashes. So "a/b/../c" loses its "..", while
  // "a\\..\\b" is still one component at that point and keeps it. A leading ".." is dropped from
  // an absolute path, which cannot go above its root, and kept in a relative one.
  const std::vector<std::pair<std::string, std::string>> keys = {
      {"Images\\IMG_01.JPG", "/images/img_01.jpg"}, {"/A/b.PNG", "/a/b.png"}, {"", "/"},
      {"a/b/../c", "/a/c"}, {"/../x", "/x"}, {"../x", "/../x"}, {"a/..", "/"}, {"a\\..\\b", "/a/../b"},
      {"./x//y/./z/", "/x/y/z"}, {"ÄRGER/Ñ.JPG", "/ärger/ñ.jpg"},
      // Bytes that are not UTF-8 stay as they are; the rest of the name is still lower-cased.
      {"Caf\xE9/\xC3\x89T\xE8.PNG", "/caf\xE9/\xC3\xA9t\xE8.png"}};
  for (const auto& [in, key] : keys) EXPECT_EQ(normalized_key(fs::path(in)), key) << in;
  EXPECT_EQ(normalized_key_str("Images\\IMG_01.JPG"), "/images/img_01.jpg");
  // The string form leaves dots alone; just the path form resolves them.
  EXPECT_EQ(normalized_key_str("./x"), "/./x");
}

TEST(VfsMount, FolderLookupIgnoresCaseSeparatorsAndRoot) {
  TempDir dir;
  dir.write("Images/IMG_0001.JPG", "jpeg");
  dir.write("Images/.DS_Store", "x");
  dir.write("LICENSE", "x");
  dir.write("__MACOSX/Images/._IMG_0001.JPG", "x");
  dir.write("._IMG.jpg", "kept");
  auto vfs = VrennaVfs::from_path(dir.path());
  ASSERT_TRUE(vfs) << vfs.error().message();
  // Of the five files two count. LICENSE has no dot, the dot in .DS_Store is its first character,
  // and the third is under __MACOSX. "._IMG.jpg" stays because its last dot is further in.
  EXPECT_EQ((*vfs)->file_count(), 2u);
  EXPECT_EQ((*vfs)->base_path(), dir.path());
  std::string upper_root = dir.path().string();
  for (auto& c : upper_root) c = char(std::toupper(static_cast<unsigned char>(c)));
  // The last two spellings are absolute: the root is cut off after both it and the query are
  // lower-cased, so even an upper-case root matches.
  for (std::string p : std::vector<std::string>{"images/img_0001.jpg", "IMAGES\\img_0001.jpg", "./images/../Images/IMG_0001.JPG",
                        (dir.path() / "images/IMG_0001.jpg").string(), upper_root + "/Images/IMG_0001.JPG"})
    EXPECT_EQ(read_all(**vfs, p), "jpeg") << p;
  // The file is on disk, but a path left out of the index cannot be opened.
  EXPECT_EQ(read_all(**vfs, "LICENSE"), "<File not found: LICENSE>");
  EXPECT_EQ(read_all(**vfs, "Images/.DS_Store"), "<File not found: Images/.DS_Store>");
  EXPECT_EQ((*vfs)->open_reader("LICENSE").error().kind, IoErrorKind::NotFound);
  EXPECT_EQ(read_all(**vfs, "._img.JPG"), "kept");
}

// File names on Linux are bytes: names that are not UTF-8 are two files when their bytes differ,
// each opened under its own name.
TEST(VfsMount, NamesThatAreNotUtf8KeepTheirBytes) {
  TempDir dir;
  dir.write("images/caf\xE9.png", "e-acute");
  dir.write("images/caf\xE8.png", "e-grave");
  auto vfs = VrennaVfs::from_path(dir.path());
  ASSERT_TRUE(vfs) << vfs.error().message();
  EXPECT_EQ((*vfs)->file_count(), 2u);
  EXPECT_EQ(read_all(**vfs, "images/caf\xE9.png"), "e-acute");
  // ASCII letters still match without regard to case; the odd byte must match exactly.
  EXPECT_EQ(read_all(**vfs, "IMAGES/CAF\xE8.PNG"), "e-grave");
  // These three bytes encode the Unicode replacement character, which must not match either file.
  EXPECT_EQ(read_all(**vfs, "images/caf\xEF\xBF\xBD.png"), "<File not found: images/caf\xEF\xBF\xBD.png>");
}

TEST(VfsMount, EmptyMissingAndLoopingFolders) {
  TempDir dir;
  auto empty = VrennaVfs::from_path(dir.path());
  ASSERT_TRUE(empty);
  // A folder with nothing in it mounts without error, unlike one that does not exist.
  EXPECT_EQ((*empty)->file_count(), 0u);
  auto missing = VrennaVfs::from_path(dir.path() / "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "I/O error while constructing VrennaVfs.");

  dir.write("a/x.txt", "x");
  // The link leads from a/loop back to the root. The walk knows the root by device and inode and
  // skips it the second time, so x.txt is listed once.
  fs::create_directory_symlink(dir.path(), dir.path() / "a" / "loop");
  auto looped = VrennaVfs::from_path(dir.path() / "");
  ASSERT_TRUE(looped) << looped.error().io.message;
  EXPECT_EQ((*looped)->file_count(), 1u);
  EXPECT_EQ(read_all(**looped, "A/X.TXT"), "x");
}

TEST(VfsMount, ArchiveEntries) {
  std::string latin1_name = "caf\xE9.jpg";
  // Flags of 0 mean the name is not declared as UTF-8. Such a name is accepted when it is plain
  // ASCII or comes with a Unicode path extra field, and the entry is dropped otherwise.
  auto zip = make_zip({
      {"scene/transforms.json", "{}"},
      {"scene/images/", "", false},
      {"scene/images/a.png", std::string(100000, 'a')},
      {"scene/images/b.png", "stored", false},
      {"__MACOSX/scene/._a.png", "x"},
      {"scene/.DS_Store", "x"},
      {latin1_name, "dropped", true, 0},
      {"caf\xE9_2.jpg", "named", true, 0, testing::unicode_path_extra("caf\xE9_2.jpg", "café_2.jpg")},
      {"plain.txt", "ascii", true, 0},
  });
  auto vfs = from_bytes(zip, "data.zip");
  ASSERT_TRUE(vfs) << vfs.error().io.message;
  // The five are transforms.json, a.png, b.png, café_2.jpg and plain.txt.
  EXPECT_EQ((*vfs)->file_count(), 5u);
  EXPECT_FALSE((*vfs)->base_path());
  EXPECT_EQ(read_all(**vfs, "scene/transforms.json"), "{}");
  // A top folder shared by the entries is part of their paths and is not stripped.
  EXPECT_EQ(read_all(**vfs, "transforms.json"), "<File not found: transforms.json>");
  EXPECT_EQ(read_all(**vfs, "SCENE/IMAGES/A.PNG"), std::string(100000, 'a'));
  EXPECT_EQ(read_all(**vfs, "scene/images/b.png"), "stored");
  EXPECT_EQ(read_all(**vfs, "café_2.jpg"), "named");
  EXPECT_EQ(read_all(**vfs, "plain.txt"), "ascii");
  // Two readers on one entry at once.
  auto r1 = (*vfs)->open_reader("scene/images/b.png");
  auto r2 = (*vfs)->open_reader("scene/images/b.png");
  ASSERT_TRUE(r1 && r2);
  std::uint8_t c;
  EXPECT_EQ(*(*r1)->read({&c, 1}), 1u);
  // Each reader has its own position, so the second one also starts at 's' and not at 't'.
  EXPECT_EQ(*(*r2)->read({&c, 1}), 1u);
  EXPECT_EQ(c, 's');
  // The extension is given without its dot and in any case.
  auto json = (*vfs)->files_with_extension("JSON");
  ASSERT_EQ(json.size(), 1u);
  EXPECT_EQ(json[0], "scene/transforms.json");
}

TEST(VfsMount, NamesThatDifferInCaseAreOneFile) {
  auto zip = make_zip({{"A.png", "upper"}, {"a.png", "lower"}, {"__macosx/b.png", "kept"}, {"x/__MACOSX/c.png", "no"}});
  auto vfs = from_bytes(zip);
  ASSERT_TRUE(vfs);
  // A.png and a.png share the key "/a.png" and count once. The folder __macosx is kept because the
  // filter compares the exact upper-case name, at any depth.
  EXPECT_EQ((*vfs)->file_count(), 2u);
  const std::string a = read_all(**vfs, "a.PNG");
  // Which of the two wins is left open; what matters is that the contents belong to one of them.
  EXPECT_TRUE(a == "upper" || a == "lower");
  EXPECT_EQ(read_all(**vfs, "__MACOSX/B.png"), "kept");
  EXPECT_EQ(read_all(**vfs, "x/__MACOSX/c.png"), "<File not found: x/__MACOSX/c.png>");
}

TEST(VfsMount, DamagedArchivesAreIoErrors) {
  const std::string good = make_zip({{"a.txt", std::string(5000, 'z')}});
  std::string corrupt = good;
  corrupt[60] = char(~corrupt[60]);
  // Cutting 60 bytes removes the 46-byte central record and 14 bytes before it. In the flags,
  // 0x800 declares UTF-8 names, bit 0 marks encryption and bit 3 says the sizes follow the data,
  // which leaves a stored entry without a known end. Method 12 is bzip2.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"truncated", good.substr(0, good.size() - 60)},
      {"no central directory", make_zip({{"a.txt", "x"}}, false)},
      {"encrypted", make_zip({{"a.txt", "x", false, 0x801}})},
      {"bzip2", make_zip({{"a.txt", "x", false, 0x800, "", 12}})},
      {"stored with descriptor", make_zip({{"a.txt", "x", false, 0x808}})},
      {"corrupt data", corrupt},
      {"garbage after PK", "PK\x09\x09garbage"},
  };
  for (const auto& [label, bytes] : cases) {
    auto vfs = from_bytes(bytes);
    ASSERT_FALSE(vfs) << label;
    // One bad entry fails the whole mount; no partial file list comes back.
    EXPECT_EQ(vfs.error().kind, VfsError::Kind::IoError) << label;
    EXPECT_EQ(vfs.error().message(), "I/O error while constructing VrennaVfs.") << label;
  }
}

TEST(VfsMount, InflatedSizeIsLimited) {
  // Each entry inflates to 1048576 bytes and would fit the limit of 1048676 alone, but the two
  // together need 2097152. The archive itself is small, since zeros compress well.
  const std::string zip = make_zip({{"a.bin", std::string(1 << 20, '\0')}, {"b.bin", std::string(1 << 20, '\0')}});
  auto small = VrennaVfs::from_reader(std::make_unique<splat_files::MemoryReader>(std::vector<std::uint8_t>(zip.begin(), zip.end())),
                                      std::nullopt, ZipLimits{(1 << 20) + 100});
  ASSERT_FALSE(small);
  EXPECT_EQ(small.error().kind, VfsError::Kind::IoError);
}

// The process's peak resident memory, reset to the present use (Linux's clear_refs code 5).
std::uint64_t reset_peak_rss_kib() {
  // The temporary stream is flushed and closed at the end of this statement, so the reset is done
  // before the status is read.
  std::ofstream("/proc/self/clear_refs") << "5";
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
  // Zero means the line was not found.
  return 0;
}
// VmHWM is the highest resident size since the last reset. The number is in KiB, and stoull skips
// the blanks before it and stops at the unit.
std::uint64_t peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6));
  return 0;
}

TEST(VfsMount, ClaimedEntrySizesCostOnlyTheBytesThere) {
  // 35 bytes: a local header whose entry claims 1 GiB, its one-letter name and four bytes of
  // data. Read with the default limits (half the machine's memory), which let the claim through.
  const auto header = [](std::uint16_t method, std::uint32_t csize) {
    std::string z;
    testing::put32(z, 0x04034b50);
    testing::put16(z, 20);
    testing::put16(z, 0);
    testing::put16(z, method);
    testing::put32(z, 0);  // time and date
    testing::put32(z, 0);  // crc
    testing::put32(z, csize);
    testing::put32(z, 1u << 30);
    testing::put16(z, 1);
    testing::put16(z, 0);
    return z + "a";
  };
  struct Case {
    std::string label, bytes, message;
  };
  // The two cases take different routes: stored data is copied by its claimed size, deflated data
  // is inflated until the stream ends. The explicit length of 5 is needed because the bytes
  // include a zero.
  const Case cases[] = {
      {"stored", header(0, 1u << 30) + "abcd", "the archive ends early"},
      // A stored deflate block that announces four bytes and ends.
      {"deflated", header(8, 1u << 30) + std::string("\x01\x04\x00\xfb\xff", 5), "the archive ends inside an entry"},
  };
  for (const auto& [label, bytes, message] : cases) {
    // The peak is reset per case, so memory used by the first cannot hide growth in the second.
    const std::uint64_t before = reset_peak_rss_kib();
    splat_files::MemoryReader reader(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    auto entries = read_zip_entries(reader, default_zip_limits());
    ASSERT_FALSE(entries) << label;
    EXPECT_EQ(entries.error().message, "invalid zip archive: " + message) << label;
    // The allowance is 64 MiB, well above ordinary noise and far below the claimed 1 GiB.
    EXPECT_LT(peak_rss_kib(), before + 64 * 1024) << label << ": peak resident memory grew by the claimed size";
  }
}

TEST(VfsMount, SingleStreamsAndSniffing) {
  auto ply = from_bytes("ply\nformat ascii 1.0\n");
  ASSERT_TRUE(ply);
  // With no name given, the stream is listed as input.ply.
  ASSERT_EQ((*ply)->file_paths(), std::vector<fs::path>{"input.ply"});
  EXPECT_EQ(read_all(**ply, "./INPUT.PLY"), "ply\nformat ascii 1.0\n");
  // Opening hands the stream itself to the caller, so it works once.
  auto again = (*ply)->open_reader("input.ply");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().message, "Streaming file has already been read");
  EXPECT_EQ(again.error().kind, IoErrorKind::Other);

  // The name decides what is listed, not the contents: "points" has no extension, so the mount
  // succeeds with no files.
  auto named = from_bytes("ply\n", "points");
  ASSERT_TRUE(named);
  EXPECT_EQ((*named)->file_count(), 0u);

  // "pl" is shorter than any signature, and the lower-case doctype fails because signatures are
  // compared byte for byte.
  const std::vector<std::pair<std::string, std::string>> failures = {
      {"", "Unknown data type. Only zip and ply files are supported"},
      {"pl", "Unknown data type. Only zip and ply files are supported"},
      {"<!doctype html><p>", "Unknown data type. Only zip and ply files are supported"},
      {"<!DOCTYPE html><p>oops</p>", "Got a status page instead of content: \n\n <!DOCTYPE html><p>oops</p>"},
  };
  for (const auto& [bytes, message] : failures) {
    auto r = from_bytes(bytes);
    ASSERT_FALSE(r) << bytes;
    EXPECT_EQ(r.error().message(), message);
  }
}

TEST(VfsMount, DataSourcePaths) {
  TempDir dir;
  dir.write("points.ply", "ply\nformat ascii 1.0\n");
  dir.write("noext", "ply\n");
  dir.write("data.zip", make_zip({{"a/b.png", "x"}}));
  auto ply = DataSource{(dir.path() / "points.ply").string()}.mount();
  ASSERT_TRUE(ply);
  EXPECT_EQ((*ply)->file_paths(), std::vector<fs::path>{"points.ply"});
  // The contents are recognised as ply, yet the name without an extension keeps the file out of
  // the list.
  auto noext = DataSource{(dir.path() / "noext").string()}.mount();
  ASSERT_TRUE(noext);
  EXPECT_EQ((*noext)->file_count(), 0u);
  auto zip = DataSource{(dir.path() / "data.zip").string()}.mount();
  ASSERT_TRUE(zip);
  EXPECT_EQ(read_all(**zip, "A/B.PNG"), "x");
  auto folder = DataSource{dir.path().string() + "/"}.mount();
  ASSERT_TRUE(folder);
  EXPECT_EQ((*folder)->file_count(), 2u);  // points.ply and data.zip; noext has no extension
  // Quotes and backslashes in the path are escaped in the printed form.
  EXPECT_EQ(DataSource{"a\"b\\c"}.to_string(), "Path(\"a\\\"b\\\\c\")");
}

}  // namespace
}  // namespace vrenna::dataset
