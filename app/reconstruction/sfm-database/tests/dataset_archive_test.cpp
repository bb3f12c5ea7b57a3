#include "app/reconstruction/sfm-database/dataset_archive.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdlib>
#include <cstring>
#include <optional>
#include <set>

#include "app/common/atomic_file.h"
#include "app/media/capture/media_stats.h"
#include "app/reconstruction/sfm-database/dataset_import.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/reconstruction/sparse-model/tests/temp_folder.h"
#include "engine/dataset/tests/image_fixture.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
namespace Transfer = COLMAPDatasetTransfer;
using Entries = std::vector<std::pair<std::string, std::string>>;

// The entries in the order given, compressed as libzip compresses them; libzip refuses to write
// one name twice, so repeated names are made afterwards with renameEntry.
void writeArchive(const fs::path& file, const Entries& entries) {
  int error = 0;
  zip_t* zip = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_TRUE(zip);
  for (const auto& [name, bytes] : entries) {
    zip_source_t* source = zip_source_buffer(zip, bytes.data(), bytes.size(), 0);
    ASSERT_GE(zip_file_add(zip, name.c_str(), source, 0), 0) << name;
  }
  ASSERT_EQ(zip_close(zip), 0);
}

// Rewrites, in the local and the central header of the entry named `name`, its name (to one of
// the same length) or the uncompressed size it declares: what a damaged or hostile archive holds.
void rewriteEntry(const fs::path& file, const std::string& name, const std::optional<std::string>& newName,
                  std::optional<std::uint32_t> declaredSize) {
  auto bytes = readFile(file);
  int rewritten = 0;
  for (std::size_t at = 0; at + 46 < bytes.size(); ++at) {
    const bool local = bytes.compare(at, 4, "PK\3\4") == 0, central = bytes.compare(at, 4, "PK\1\2") == 0;
    if (!local && !central) continue;
    const std::size_t nameAt = at + (local ? 30 : 46), sizeAt = at + (local ? 22 : 24);
    std::uint16_t length = 0;
    std::memcpy(&length, &bytes[at + (local ? 26 : 28)], 2);
    if (length != name.size() || bytes.compare(nameAt, length, name) != 0) continue;
    if (newName) bytes.replace(nameAt, length, *newName);
    if (declaredSize) std::memcpy(&bytes[sizeAt], &*declaredSize, 4);
    ++rewritten;
  }
  ASSERT_EQ(rewritten, 2) << name;
  writeFileAtomically(file, bytes);
}

std::string zeros(std::size_t count) { return std::string(count, '\0'); }

// The files below `folder`, by their paths in it.
std::set<std::string> filesBelow(const fs::path& folder) {
  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file()) files.insert(entry.path().lexically_relative(folder).string());
  return files;
}

class DatasetArchiveTest : public testing::TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // The import's temporary folder goes here, to be seen removed.
    if (const char* tmp = std::getenv("TMPDIR")) savedTemporary_ = tmp;
    fs::create_directories(temporary());
    ::setenv("TMPDIR", temporary().c_str(), 1);
    project_.url = folder_ / "Scene.orvaletamrik";
    fs::create_directories(project_.url / "Training" / "Vrenna");
    destination_ = folder_ / "expanded";
    fs::create_directories(destination_);
  }
  void TearDown() override {
    if (savedTemporary_)
      ::setenv("TMPDIR", savedTemporary_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    TempFolderTest::TearDown();
  }
  fs::path temporary() const { return folder_ / "tmp"; }
  // What the temporary folder holds but the picture readers' own pixel folder (made there when the
  // first reader starts, and kept while the readers run).
  std::vector<std::string> leftInTemporary() const {
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(temporary()))
      if (!entry.path().filename().string().starts_with("orvale-tamrik-pictures-"))
        left.push_back(entry.path().filename().string());
    return left;
  }

  // A dataset of four photos with a binary model that names them all, in the folder "Garden".
  static Entries dataset() {
    Entries entries;
    std::vector<testing::TestImage> images;
    for (int i = 0; i < 4; ++i) {
      const auto name = "p" + std::to_string(i) + ".jpg";
      entries.push_back({"Garden/images/" + name, vrenna::dataset::testing::make_jpeg(12, 8)});
      images.push_back({.id = static_cast<std::uint32_t>(i + 1), .name = name});
    }
    entries.push_back({"Garden/sparse/0/cameras.bin", testing::camerasBytes()});
    entries.push_back({"Garden/sparse/0/images.bin", testing::imagesBytes(images)});
    entries.push_back({"Garden/sparse/0/points3D.bin", testing::pointsBytes({{.id = 1}})});
    return entries;
  }

  Transfer::ImportResult import(
      const fs::path& archive, const CancellationToken& cancellation = {},
      const Transfer::ProgressHandler& progress = [](const auto&) {}) {
    return Transfer::importDataset({COLMAPDatasetSource::Kind::zip, archive}, project_, progress, cancellation);
  }

  // The import was refused, or stopped, and left nothing behind: the project as it was, and no
  // temporary folder.
  void expectNothingChanged() {
    EXPECT_FALSE(fs::exists(project_.url / "Reconstruction"));
    EXPECT_TRUE(fs::exists(project_.url / "Training" / "Vrenna"));
    EXPECT_EQ(leftInTemporary(), std::vector<std::string>{});
  }

  // Expands into destination_ with pictures named ".jpg", on a disk with this much free.
  std::vector<Transfer::LeftOutItem> expand(const fs::path& archive, std::uint64_t free = std::uint64_t{1} << 40,
                                            const CancellationToken& cancellation = {},
                                            std::function<void(double)> progress = {}) {
    return Transfer::expandDatasetArchive(archive, destination_,
                                          {.isPicture = [](const fs::path& name) { return name.extension() == ".jpg"; },
                                           .cancellation = cancellation,
                                           .progress = std::move(progress),
                                           .freeBytes = [free](const fs::path&) { return free; }});
  }

  OrvaleProject project_;
  fs::path destination_;
  std::optional<std::string> savedTemporary_;
};

// Two entries that would be written to one place leave only one of them, silently; the archive
// is refused instead, however the names are spelled, and whatever the entries are.
TEST_F(DatasetArchiveTest, EntriesOfOneNameRefuseTheArchive) {
  const std::string other = vrenna::dataset::testing::make_jpeg(16, 8);
  const std::string twoEntries = "it holds two entries named \"Garden/images/p3.jpg\"";
  const std::string fileAndFolder = "it holds a file and a folder both named \"Garden/images\"";
  struct Case {
    std::string label;
    Entries extra;
    std::optional<std::pair<std::string, std::string>> rename;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"one name twice",
       {{"Garden/images/q3.jpg", other}},
       {{"Garden/images/q3.jpg", "Garden/images/p3.jpg"}},
       twoEntries},
      {"spelled with ./", {{"Garden/images/./p3.jpg", other}}, {}, twoEntries},
      {"spelled with a backslash", {{"Garden\\images\\p3.jpg", other}}, {}, twoEntries},
      {"a file named as a folder", {{"Garden/images", other}}, {}, fileAndFolder},
      {"a folder entry named as a file",
       {{"Garden/images/p3.jpg/", ""}},
       {},
       "it holds a file and a folder both named \"Garden/images/p3.jpg\""},
      {"a file the import does not read",
       {{"Garden/notes.txt", "a"}, {"Garden/notez.txt", "b"}},
       {{"Garden/notez.txt", "Garden/notes.txt"}},
       "it holds two entries named \"Garden/notes.txt\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto entries = dataset();
    entries.insert(entries.end(), c.extra.begin(), c.extra.end());
    const auto archive = folder_ / "garden.zip";
    writeArchive(archive, entries);
    if (c.rename) rewriteEntry(archive, c.rename->first, c.rename->second, std::nullopt);
    try {
      import(archive);
      ADD_FAILURE() << "imported";
    } catch (const COLMAPDatasetTransferError& error) {
      EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::archiveExtractionFailed);
      EXPECT_EQ(error.description(), "Could not expand the COLMAP zip file \"garden.zip\": " + c.cause +
                                         ", so which of them the dataset means cannot be told. Make the archive "
                                         "again with one entry of each name.");
    }
    expectNothingChanged();
  }
  // Nothing is written before the whole archive has been checked.
  auto entries = dataset();
  entries.push_back({"Garden/sparse/0/images.biN", "x"});
  writeArchive(folder_ / "late.zip", entries);
  rewriteEntry(folder_ / "late.zip", "Garden/sparse/0/images.biN", "Garden/sparse/0/images.bin", std::nullopt);
  EXPECT_THROW(expand(folder_ / "late.zip"), COLMAPDatasetTransferError);
  EXPECT_TRUE(fs::is_empty(destination_));
}

// An entry that inflates past the size it declares is a bomb: it is stopped at that size, and
// one that holds less is damaged; both refuse the archive, naming the entry.
TEST_F(DatasetArchiveTest, EntriesThatInflateToOtherThanTheirDeclaredSizeRefuseTheArchive) {
  const std::string entry = "Garden/images/bomb.jpg";
  const std::vector<std::pair<std::uint32_t, std::string>> cases = {
      {1000,
       "its entry \"Garden/images/bomb.jpg\" holds more than the 1 KB it declares, so the archive is damaged "
       "or made to fill the disk."},
      {0,
       "its entry \"Garden/images/bomb.jpg\" holds more than the 0 bytes it declares, so the archive is damaged "
       "or made to fill the disk."},
      {9'000'000,
       "its entry \"Garden/images/bomb.jpg\" holds 8.4 MB, less than the 9 MB it declares, so it is "
       "damaged."},
  };
  for (const auto& [declared, cause] : cases) {
    SCOPED_TRACE(declared);
    auto entries = dataset();
    entries.push_back({entry, zeros(std::size_t{8} << 20)});
    const auto archive = folder_ / "bomb.zip";
    writeArchive(archive, entries);
    ASSERT_LT(fs::file_size(archive), 64u << 10);
    rewriteEntry(archive, entry, std::nullopt, declared);
    try {
      import(archive);
      ADD_FAILURE() << "imported";
    } catch (const COLMAPDatasetTransferError& error) {
      EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::archiveExtractionFailed);
      EXPECT_EQ(error.description(), "Could not expand the COLMAP zip file \"bomb.zip\": " + cause);
    }
    expectNothingChanged();
    // No more than the declared size reaches the disk.
    fs::remove_all(destination_);
    fs::create_directories(destination_);
    EXPECT_THROW(expand(archive), COLMAPDatasetTransferError);
    if (fs::exists(destination_ / entry)) {
      EXPECT_LE(fs::file_size(destination_ / entry), declared);
    }
  }
}

// An archive that cannot be read, or an entry that cannot be read or written, refuses the
// archive with a message that names the entry and the cause.
TEST_F(DatasetArchiveTest, WhatCannotBeReadOrWrittenIsNamed) {
  const auto archive = folder_ / "garden.zip";
  writeFileAtomically(archive, "Garden photos, not an archive");
  const auto refusal = [&] {
    try {
      expand(archive);
    } catch (const COLMAPDatasetTransferError& error) {
      EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::archiveExtractionFailed);
      return error.description();
    }
    return std::string("expanded");
  };
  EXPECT_EQ(
      refusal(),
      "Could not expand the COLMAP zip file \"garden.zip\": it cannot be read as a zip archive (Not a zip archive).");

  // Its compressed bytes changed on the way.
  const std::string photo = "Garden/images/p0.jpg";
  writeArchive(archive, {{photo, vrenna::dataset::testing::make_jpeg(64, 64)}});
  auto bytes = readFile(archive);
  bytes[30 + photo.size() + 40] ^= 0x5a;
  writeFileAtomically(archive, bytes);
  EXPECT_EQ(refusal(), "Could not expand the COLMAP zip file \"garden.zip\": its entry \"" + photo +
                           "\" could not be read (Zlib error: data error).");

  const std::string longName = "Garden/images/" + std::string(300, 'p') + ".jpg";
  writeArchive(archive, {{longName, "x"}});
  EXPECT_EQ(refusal(), "Could not expand the COLMAP zip file \"garden.zip\": its entry \"" + longName +
                           "\" could not be written to the temporary folder (File name too long).");
}

// Only the pictures, the model's files and the database outside hidden folders are written, and
// only they count against the free disk; what does not fit is refused before anything is written.
TEST_F(DatasetArchiveTest, OnlyWhatTheImportReadsIsWrittenAndItMustFitOnTheDisk) {
  auto entries = dataset();
  entries.push_back({"Garden/database.db", "db"});
  entries.push_back({"Garden/sparse/0/project.ini", "x"});
  entries.push_back({"Garden/notes/walk.mov", zeros(std::size_t{8} << 20)});
  entries.push_back({"Garden/.thumbnails/p0.jpg", zeros(std::size_t{8} << 20)});
  entries.push_back({"Garden/images/", ""});
  entries.push_back({"Garden/empty/", ""});
  const auto archive = folder_ / "garden.zip";
  writeArchive(archive, entries);
  std::uint64_t taken = 2;  // the database
  for (const auto& [name, bytes] : dataset()) taken += bytes.size();

  // Refused by one byte: nothing is written.
  try {
    expand(archive, Transfer::kArchiveKeptFreeBytes + taken - 1);
    ADD_FAILURE() << "expanded";
  } catch (const COLMAPDatasetTransferError& error) {
    EXPECT_EQ(error.kind(), COLMAPDatasetTransferErrorCase::archiveExtractionFailed);
    EXPECT_EQ(error.description(),
              "Could not expand the COLMAP zip file \"garden.zip\": its photos, model and database take " +
                  byteCountText(taken) +
                  ", but the disk of the temporary folder has 250 MB free, of which 250 MB must stay free. Free "
                  "some disk space, and import it again.");
  }
  EXPECT_TRUE(fs::is_empty(destination_));
  EXPECT_THROW(expand(archive, Transfer::kArchiveKeptFreeBytes / 2), COLMAPDatasetTransferError);
  EXPECT_TRUE(fs::is_empty(destination_));

  // Fits exactly; the disk asked about is the destination's.
  std::vector<fs::path> asked;
  Transfer::expandDatasetArchive(archive, destination_,
                                 {.isPicture = [](const fs::path& name) { return name.extension() == ".jpg"; },
                                  .freeBytes =
                                      [&](const fs::path& folder) {
                                        asked.push_back(folder);
                                        return Transfer::kArchiveKeptFreeBytes + taken;
                                      }});
  EXPECT_EQ(asked, std::vector<fs::path>{destination_});
  EXPECT_EQ(filesBelow(destination_),
            (std::set<std::string>{"Garden/database.db", "Garden/images/p0.jpg", "Garden/images/p1.jpg",
                                   "Garden/images/p2.jpg", "Garden/images/p3.jpg", "Garden/sparse/0/cameras.bin",
                                   "Garden/sparse/0/images.bin", "Garden/sparse/0/points3D.bin"}));
  EXPECT_EQ(readFile(destination_ / "Garden/images/p2.jpg"), dataset()[2].second);

  // The import of it takes the four photos.
  EXPECT_EQ(import(archive).imageCount, 4);
  EXPECT_EQ(leftInTemporary(), std::vector<std::string>{});
}

// A stop asked for while an archive expands ends it within the entry being written, and the
// import it belongs to leaves nothing behind.
TEST_F(DatasetArchiveTest, AStopEndsTheExpansionWithinAnEntry) {
  auto entries = dataset();
  entries.push_back({"Garden/images/a.jpg", zeros(std::size_t{4} << 20)});
  entries.push_back({"Garden/images/b.jpg", zeros(std::size_t{4} << 20)});
  const auto archive = folder_ / "garden.zip";
  writeArchive(archive, entries);

  CancellationSource stopped;
  stopped.cancel();
  EXPECT_THROW(expand(archive, std::uint64_t{1} << 40, stopped.token()), CancellationError);
  EXPECT_TRUE(fs::is_empty(destination_));

  // Stopped at the first hundredth, inside "a.jpg".
  CancellationSource source;
  std::vector<double> shares;
  EXPECT_THROW(expand(archive, std::uint64_t{1} << 40, source.token(),
                      [&](double share) {
                        shares.push_back(share);
                        source.cancel();
                      }),
               CancellationError);
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_GE(shares.front(), 0.01);
  EXPECT_LT(shares.front(), 0.02);
  EXPECT_LT(fs::file_size(destination_ / "Garden/images/a.jpg"), std::uintmax_t{4} << 20);
  EXPECT_FALSE(fs::exists(destination_ / "Garden/images/b.jpg"));

  // Through the import: the stop comes while "Expanding COLMAP archive" moves on.
  CancellationSource importStop;
  std::vector<COLMAPDatasetTransferEvent> events;
  EXPECT_THROW(import(archive, importStop.token(),
                      [&](const COLMAPDatasetTransferEvent& event) {
                        events.push_back(event);
                        if (event.progress > 0.08) importStop.cancel();
                      }),
               CancellationError);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1].detail, "Expanding COLMAP archive");
  EXPECT_LT(events[1].progress, 0.1);
  expectNothingChanged();
}

}  // namespace
}  // namespace ot
