// Writes the seed corpus of every fuzz target, at build time, with the application's own writers
// (and the test fixtures' writers of the tools' formats): corpus/<target>/<name>. Run as
// `ot_fuzz_seeds <corpus folder>`; the engine's targets get seeds of their formats too.
#include <sqlite3.h>
#include <zip.h>

#include <OpenImageIO/imageio.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/account/desktop_records.h"
#include "app/account/software_update.h"
#include "app/common/stored_json.h"
#include "app/media/pictures/image_io.h"
#include "app/media/tests/tiff_fixture.h"
#include "app/reconstruction/evaluation/input_manifest.h"
#include "app/reconstruction/records/run_options.h"
#include "app/reconstruction/sfm-database/photo_exif.h"
#include "app/reconstruction/sfm-database/tests/exif_fixture.h"
#include "app/reconstruction/sparse-model/sparse_model_files.h"
#include "app/reconstruction/sparse-model/sparse_model_resolver.h"
#include "app/reconstruction/sparse-model/tests/model_bytes.h"
#include "app/viewer/tests/export_fixture.h"

namespace fs = std::filesystem;
using namespace ot;

namespace {

// Set once by main before any writer runs. Writers that need a real file on disk work under
// dot-prefixed names in this folder and remove them afterwards.
fs::path corpus;

// Creates the target's folder on demand and truncates an existing seed, so a second run replaces
// files instead of appending to them.
void seed(const std::string& target, const std::string& name, const std::string& bytes) {
  fs::create_directories(corpus / target);
  std::ofstream(corpus / target / name, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Reads in binary mode, so the seed holds the exact bytes the library wrote.
std::string fileBytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void colmapModels() {
  // The -1 is COLMAP's mark for an observation without a 3D point. In the second name, \xE9
  // followed by a dot is not valid UTF-8, which gives the readers a name that cannot be taken as
  // text unchecked.
  const std::vector<testing::TestImage> images = {
      {.id = 1, .t = {1, 2, 3}, .name = "a.jpg", .pointIDs = {1, -1}},
      {.id = 2, .q = {0.5, 0.5, 0.5, 0.5}, .name = "sub/caf\xE9.jpg", .pointIDs = {2}}};
  const std::vector<testing::TestPoint> points = {{.id = 1, .position = {1, 2, 3}, .track = {{1, 0}, {2, 0}}},
                                                  {.id = 2, .track = {{2, 0}}}};
  // Both the application's and the engine's targets start from identical model files.
  for (const auto* target : {"app_fuzz_colmap_model", "fuzz_colmap"}) {
    seed(target, "images.bin", testing::imagesBytes(images));
    seed(target, "points3D.bin", testing::pointsBytes(points));
    seed(target, "cameras.bin", testing::camerasBytes());
  }
  // One record as the application writes it back.
  std::string written(8, '\0');
  // The eight bytes are the file's little-endian 64-bit record count; setting the lowest to 1
  // announces the single record appended next.
  written[0] = 1;
  appendImageRecord(written, {.imageID = 7, .cameraID = 1, .imageName = "frame_0001.jpg", .observations = {{1, 2, 3}}});
  seed("app_fuzz_colmap_model", "written-images.bin", written);
}

void modelChoices() {
  ReconstructionSparseModelSelection selection;
  selection.selectedOriginalDirectoryName = "-b";
  // The names and counts match the two models the model choice target writes, "0" and "-b" with 3
  // and 4 each, so the seed describes a folder that target really has.
  selection.components = {{"-b", 3, 4}, {"0", 3, 4}};
  seed("app_fuzz_model_choice", "selection.json", encodeJson(selection.toJson()));
  // The second seed picks the other component and uses the compact layout, so both choices and
  // both JSON styles are in the corpus.
  selection.selectedOriginalDirectoryName = "0";
  seed("app_fuzz_model_choice", "compact.json", encodeJson(selection.toJson(), JsonStyle::compact));
  seed("app_fuzz_stored_json", "model-component-selection.json", encodeJson(selection.toJson()));
}

void datasets() {
  const auto folder = corpus / ".dataset";
  fs::create_directories(folder);
  const auto archive = folder / "dataset.zip";
  int error = 0;
  zip_t* zip = zip_open(archive.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (!zip) throw std::runtime_error("cannot write a zip archive");
  // The zip sources point into these strings without copying them, and the final 0 in
  // zip_source_buffer leaves ownership here. libzip reads them only in zip_close, so the vector
  // must stay alive and unchanged until then.
  std::vector<std::string> contents = {testing::imagesBytes({{.id = 1, .name = "a.jpg"}}),
                                       testing::pointsBytes({{.id = 1}}), testing::camerasBytes(), "jpeg"};
  // Paired with contents by index: a new entry needs its bytes and its name at the same position.
  const char* names[] = {"scene/sparse/0/images.bin", "scene/sparse/0/points3D.bin", "scene/sparse/0/cameras.bin",
                         "scene/images/a.jpg"};
  for (std::size_t i = 0; i < contents.size(); ++i)
    zip_file_add(zip, names[i], zip_source_buffer(zip, contents[i].data(), contents[i].size(), 0), ZIP_FL_OVERWRITE);
  // An entry with no file inside, so expansion also meets a bare folder.
  zip_dir_add(zip, "scene/empty", 0);
  // The archive reaches the disk only here, so it has to succeed before fileBytes reads the file
  // below.
  if (zip_close(zip) != 0) throw std::runtime_error("cannot finish a zip archive");
  for (const auto* target : {"app_fuzz_dataset_import", "fuzz_zip"}) seed(target, "dataset.zip", fileBytes(archive));
  fs::remove_all(folder);
  // The text form gives each image two lines, the second holding its points. The first image has
  // one point; the second has an empty points line, a carriage return at its line's end and a
  // space in its name, which a reader splitting at every space would cut to "sub/b".
  seed("app_fuzz_dataset_import", "images.txt",
       "# Image list with two lines of data per image:\n"
       "#   IMAGE_ID, QW, QX, QY, QZ, TX, TY, TZ, CAMERA_ID, NAME\n"
       "1 1 0 0 0 0 0 0 1 a.jpg\n100 200 1\n"
       "2 0.5 0.5 0.5 0.5 1 2 3 1 sub/b photo.jpg\r\n\n");
}

// The same block is seeded bare and inside a JPEG, so both the block parser and the search for a
// block have a valid start; the turned one has passed through the application's own patch to
// orientation 8.
void exif() {
  const auto upright = testing::exifBlock(1, std::array<double, 3>{0, -1, 0});
  seed("app_fuzz_exif", "block.tiff", upright);
  seed("app_fuzz_exif", "turned.tiff", exifWithOrientation(testing::exifBlock(6, std::nullopt), 8));
  seed("app_fuzz_exif", "photo.jpg", testing::jpegWithBlock(upright));
}

// One manifest with a single item and one set of default options, encoded by the records' own
// toJson so that the seeds follow any change of their format.
void storedRecords() {
  ReconstructionInputManifest manifest{.schemaVersion = 1};
  manifest.items.push_back({.id = "source-1-item-0", .sourceID = "source-1", .originalIdentifier = "a.jpg"});
  seed("app_fuzz_stored_json", "input-manifest.json", encodeJson(manifest.toJson()));
  seed("app_fuzz_stored_json", "run-options.json", encodeJson(ReconstructionRunOptions{}.toJson()));
}

// Both scenes use the same temporary path, so the first must be seeded before the second
// overwrites it.
void plys() {
  const auto file = corpus / ".scene.ply";
  testing::writeSeededSplatPLY(file, 3, 7, 0);
  for (const auto* target : {"app_fuzz_ply", "fuzz_ply"}) seed(target, "scene.ply", fileBytes(file));
  testing::writeSeededSplatPLY(file, 2, 9, 45);
  for (const auto* target : {"app_fuzz_ply", "fuzz_ply"}) seed(target, "scene-sh.ply", fileBytes(file));
  fs::remove(file);
}

void accountAnswers() {
  DesktopAuthCodeExchangeResponse exchange;
  exchange.session.accessToken = "access";
  exchange.session.refreshToken = "refresh";
  // A date at the far end of the four-digit years puts the date decoder's upper range in the
  // corpus.
  exchange.session.expiresAt = parseIsoDate("9999-12-31T23:59:59Z");  // "never expires"
  seed("app_fuzz_account", "exchange.json", encodeJson(encodeRecord(exchange), JsonStyle::compact));
  seed("app_fuzz_account", "start.json", encodeJson(encodeRecord(DesktopUploadStartResponse{}), JsonStyle::compact));
  seed("app_fuzz_account", "error.json", R"({"error":"invalid_grant","message":"The code has expired."})");
  // The namespace comes from the constant, so the feed's ot: elements stay in step with it if it
  // changes.
  seed("app_fuzz_account", "appcast.xml",
       "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<rss version=\"2.0\" xmlns:ot=\"" + std::string(kUpdateFeedNamespace) +
           "\"><channel><title>Orvale Tamrik</title><item><title>New</title><ot:version>12</ot:version>"
           "<ot:shortVersionString>1.2.0</ot:shortVersionString><enclosure url=\"http://127.0.0.1/u.deb\" "
           "length=\"5000\" type=\"application/octet-stream\" ot:edSignature=\"AAAA\"/></item></channel></rss>\n");
}

void databases() {
  const auto file = corpus / ".database.db";
  // A file left by an interrupted run already has these tables, and CREATE TABLE would fail on
  // them.
  fs::remove(file);
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) throw std::runtime_error("cannot write a database");
  // The page size takes effect only while the database is empty, so it precedes the first table;
  // 512 is SQLite's smallest and keeps the seed short. DELETE journalling, unlike a write-ahead
  // log, leaves all committed data in the one file that is read back.
  sqlite3_exec(db,
               "PRAGMA page_size=512; PRAGMA journal_mode=DELETE;"
               "CREATE TABLE images(image_id INTEGER PRIMARY KEY, name TEXT, camera_id INTEGER);"
               "CREATE TABLE descriptors(image_id INTEGER PRIMARY KEY, rows INTEGER, cols INTEGER, data BLOB);"
               "CREATE TABLE keypoints(image_id INTEGER PRIMARY KEY, rows INTEGER, cols INTEGER, data BLOB);"
               "CREATE TABLE matches(pair_id INTEGER PRIMARY KEY, rows INTEGER, cols INTEGER, data BLOB);"
               "CREATE TABLE two_view_geometries(pair_id INTEGER PRIMARY KEY, rows INTEGER, cols INTEGER, data BLOB,"
               " config INTEGER);"
               "INSERT INTO images VALUES(1, 'img1.jpg', 1), (2, 'img2.jpg', 1);"
               "INSERT INTO descriptors VALUES(1, 1, 128, x'00'), (2, 1, 128, x'00');"
               "INSERT INTO keypoints VALUES(1, 1, 6, x'00'), (2, 1, 6, x'00');"
               "INSERT INTO matches VALUES(2147483650, 40, 2, x'00');"
               "INSERT INTO two_view_geometries VALUES(2147483650, 30, 2, x'00', 2);",
               nullptr, nullptr, nullptr);
  // Closed before the file is read, so nothing still belongs to an open connection.
  sqlite3_close(db);
  seed("app_fuzz_colmap_database", "database.db", fileBytes(file));
  fs::remove(file);
}

void images() {
  const auto folder = corpus / ".images";
  fs::create_directories(folder);
  auto picture = RasterImage::filled(12, 8, 200, 120, 40);
  writeJpeg(picture, folder / "photo.jpg", 90);
  seed("app_fuzz_media_image", "photo.jpg", fileBytes(folder / "photo.jpg"));
  seed("app_fuzz_media_image", "photo-exif.jpg",
       jpegWithExif(fileBytes(folder / "photo.jpg"), testing::exifBlock(6, std::nullopt)));
  // Three bytes for each of 12 by 8 pixels, 288 in all, which must agree with the ImageSpec below
  // because write_image reads that many.
  const std::vector<unsigned char> pixels(12 * 8 * 3, 90);
  for (const char* name : {"photo.png", "photo.tif", "photo.webp", "photo-tiled.tif"}) {
    const auto file = folder / name;
    auto out = OIIO::ImageOutput::create(file.string());
    OIIO::ImageSpec spec(12, 8, 3, OIIO::TypeDesc::UINT8);
    // TIFF tile sides must be multiples of 16, so this 12 by 8 picture lies in a single tile
    // larger than itself.
    if (std::string_view(name) == "photo-tiled.tif") spec.tile_width = spec.tile_height = 16;
    // The extension selects OpenImageIO's writer. If the installed library lacks a format, its
    // seed is skipped and the others are still written.
    if (!out || !out->open(file.string(), spec)) continue;
    out->write_image(OIIO::TypeDesc::UINT8, pixels.data());
    out->close();
    seed("app_fuzz_media_image", name, fileBytes(file));
  }
  // The strip and tile layouts the decoder trusts: one sound striped picture, and the three that
  // claim 2^31 rows per strip (they ended the process before their layout was checked).
  auto strips = testing::rgbTiffFields(4, 4, 1, 2, 24);
  // Tags 273 and 279 are the strips' offsets and byte counts. A strip of two rows of four RGB
  // pixels takes 2 * 4 * 3 = 24 bytes, so the first starts at 8, behind the TIFF header, the
  // second at 8 + 24 = 32, and together they use the 48 bytes of pixel data.
  strips[273].values = {8, 32};
  strips[279].values = {24, 24};
  seed("app_fuzz_media_image", "strips.tif", testing::tiffBytes(strips, std::string(48, '\x40')));
  for (const auto& [name, bytes] : testing::hugeStripTiffs()) seed("app_fuzz_media_image", "huge-strip-" + name, bytes);
  fs::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: ot_fuzz_seeds CORPUS_FOLDER\n");
    return 2;
  }
  // Must come before the writers, which all build their paths from it. They are independent of
  // each other, and an exception from one is not caught, so the run then ends in failure.
  corpus = argv[1];
  fs::create_directories(corpus);
  colmapModels();
  modelChoices();
  datasets();
  exif();
  storedRecords();
  plys();
  accountAnswers();
  databases();
  images();
  return 0;
}
