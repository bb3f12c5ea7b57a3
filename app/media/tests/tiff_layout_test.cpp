/*
 * Feeds TIFF files to tiffLayoutProblem and checks that it names what is wrong with a broken
 * layout and returns nothing for a sound one. Most cases start from the fields of one sound 4 x 4
 * picture, change or erase tags, and have tiffBytes turn the map into a file in a scratch folder;
 * the directory cases patch finished bytes instead. The same file then goes through loadImage,
 * which shows that a refusal by the check reaches its callers and that an accepted picture really
 * decodes. Files written by OpenImageIO cover layouts the fixture does not build.
 */
#include "app/media/pictures/tiff_layout.h"

#include <gtest/gtest.h>

#include <OpenImageIO/imageio.h>

#include <fstream>
#include <functional>

#include "app/media/pictures/image_io.h"
#include "app/media/tests/media_test_support.h"
#include "app/media/tests/tiff_fixture.h"
#include "app/media/capture/thumbnails.h"

namespace ot {
namespace {

namespace fs = std::filesystem;
using testing::kTiffLong;
using testing::kTiffShort;
using testing::TiffField;
using testing::TiffFields;

// The stream is a temporary, so it is flushed and closed when this statement ends and the file is
// complete for the next reader. Truncating matters because several tests reuse one file name for
// cases of different lengths.
void writeBytes(const fs::path& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary | std::ios::trunc).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// 4 x 4 RGB, uncompressed, in one strip: 48 bytes of data.
TiffFields soundFields() { return testing::rgbTiffFields(4, 4, 1, 4, 48); }
// 4 x 4 pixels of 3 bytes. tiffBytes puts these at offset 8, where the strip offset in soundFields
// points.
const std::string kSoundData(48, '\x60');

TEST(TiffLayout, TheHugeStripFilesAreRefusedBeforeTheDecoderSeesThem) {
  const auto dir = testing::scratchFolder();
  for (const auto& [name, bytes] : testing::hugeStripTiffs()) {
    // The size confirms the fixture's layout: 8 bytes of header, 10 of data, a directory of 2 + 10
    // * 12 + 4 = 126, and 6 for the three BitsPerSample values that do not fit in their entry.
    ASSERT_EQ(bytes.size(), 150u) << name;
    const auto file = dir / name;
    writeBytes(file, bytes);
    const auto problem = tiffLayoutProblem(file);
    ASSERT_TRUE(problem) << name;
    EXPECT_NE(problem->find("RowsPerStrip 2147483648"), std::string::npos) << *problem;
    // Every reader of the application goes through the check: the process lives on.
    EXPECT_FALSE(readImagePixelSize(file)) << name;
    // Loading with a size limit and loading at full size are both tried, since each must refuse
    // the file.
    EXPECT_FALSE(loadImage(file, 32, ImageOrientation::asStored)) << name;
    EXPECT_FALSE(loadImage(file)) << name;
    ThumbnailCache cache;
    EXPECT_FALSE(thumbnail(file, std::nullopt, 80, 80, 2, cache)) << name;
  }
}

TEST(TiffLayout, EachFieldOutOfRangeIsNamed) {
  struct Case {
    const char* what;
    TiffFields fields;
    std::string expected;  // part of the problem's text
  };
  // Works on a fresh copy of the sound fields, so a case differs from a good picture in this one
  // tag and the expected message can only come from it.
  const auto with = [](std::uint16_t tag, TiffField field) {
    auto fields = soundFields();
    fields[tag] = std::move(field);
    return fields;
  };

  // Swaps the strip tags (273, 278, 279) for the tile tags (322 to 325), so that the picture is
  // described by tiles alone. The picture stays 4 x 4: a 16 x 16 tile covers it whole, while 2 x 2
  // tiles make four.
  auto tiled = [](std::uint32_t tileWidth, std::uint32_t tileLength, std::vector<std::uint32_t> offsets,
                  std::vector<std::uint32_t> counts) {
    auto fields = soundFields();
    fields.erase(273);
    fields.erase(278);
    fields.erase(279);
    fields[322] = {kTiffLong, {tileWidth}};
    fields[323] = {kTiffLong, {tileLength}};
    fields[324] = {kTiffLong, std::move(offsets)};
    fields[325] = {kTiffLong, std::move(counts)};
    return fields;
  };
  // Expected texts are fragments and hold for both byte orders. Some values probe 32-bit
  // arithmetic: offset 8 plus count 0xFFFFFFFF would wrap to 7 and seem to lie inside the file,
  // and a 32768 x 32768 tile of 3 samples needs 3221225472 bytes. RowsPerStrip 2^32-2 is refused
  // here, whereas 2^32-1 is a sound value and is tested further down.
  const std::vector<Case> cases = {
      {"width 0", with(256, {kTiffLong, {0}}), "ImageWidth 0 is out of range"},
      {"width 2^31", with(256, {kTiffLong, {0x80000000u}}), "ImageWidth 2147483648"},
      {"height 0", with(257, {kTiffShort, {0}}), "ImageLength 0"},
      {"height 2^32-1", with(257, {kTiffLong, {0xFFFFFFFFu}}), "ImageLength 4294967295"},
      {"no samples", with(277, {kTiffShort, {0}}), "SamplesPerPixel 0"},
      {"65535 samples", with(277, {kTiffShort, {65535}}), "SamplesPerPixel 65535"},
      {"0 bits", with(258, {kTiffShort, {0, 0, 0}}), "BitsPerSample 0"},
      {"200 bits", with(258, {kTiffShort, {8, 200, 8}}), "BitsPerSample 200"},
      {"bits for 5 samples of 3", with(258, {kTiffShort, {8, 8, 8, 8, 8}}), "BitsPerSample has 5 values for 3"},
      {"planar 3", with(284, {kTiffShort, {3}}), "PlanarConfiguration 3"},
      {"rows per strip 0", with(278, {kTiffLong, {0}}), "RowsPerStrip 0 is out of range"},
      {"rows per strip 2^31", with(278, {kTiffLong, {0x80000000u}}), "RowsPerStrip 2147483648 makes a strip"},
      {"rows per strip 2^31-1", with(278, {kTiffLong, {0x7FFFFFFFu}}), "RowsPerStrip 2147483647 makes a strip"},
      {"rows per strip 2^32-2", with(278, {kTiffLong, {0xFFFFFFFEu}}), "RowsPerStrip 4294967294 makes a strip"},
      {"strip past the end", with(279, {kTiffLong, {4096}}), "runs past the file's end"},
      {"strip offset past the end", with(273, {kTiffLong, {0xFFFFFF00u}}), "runs past the file's end"},
      {"offset plus count beyond 2^32", with(279, {kTiffLong, {0xFFFFFFFFu}}), "runs past the file's end"},
      {"one strip of two", with(278, {kTiffLong, {2}}), "StripOffsets lists 1 pieces of the 2"},
      {"one count of two",
       [&] {
         // Two rows per strip make two strips of 2 * 4 * 3 = 24 bytes, at offsets 8 and 32. Both
         // offsets are given, so the single byte count is the only thing short.
         auto fields = with(278, {kTiffLong, {2}});
         fields[273] = {kTiffLong, {8, 32}};
         return fields;
       }(),
       "StripByteCounts lists 1 pieces of the 2"},
      {"offsets array past the end", with(273, {kTiffLong, std::vector<std::uint32_t>(5000, 8)}), "StripOffsets claims 5000 values"},
      {"strip 4500 of 5000 past the end",
       [] {
         // One row per strip gives 5000 strips of 12 bytes. They all share the data at offset 8
         // except number 4500, so the check has to look at entries deep inside the array to find
         // it.
         auto fields = testing::rgbTiffFields(4, 5000, 1, 1, 12);
         fields[273].values.assign(5000, 8);
         fields[273].values[4500] = 0xFFFFFF00u;
         fields[279].values.assign(5000, 12);
         return fields;
       }(),
       "piece 4500 (12 bytes at 4294967040)"},
      {"width of an unknown type", with(256, {static_cast<testing::TiffType>(99), {4}}), "unknown field type 99"},
      {"tile width 0", tiled(0, 16, {8}, {48}), "TileWidth 0"},
      {"tile length 2^31", tiled(16, 0x80000000u, {8}, {48}), "TileLength 2147483648"},
      {"a tile of 3 GB", tiled(0x8000, 0x8000, {8}, {48}), "a tile of 32768 x 32768"},
      {"tile past the end", tiled(16, 16, {8}, {4096}), "runs past the file's end"},
      {"one tile of four", tiled(2, 2, {8}, {12}), "TileOffsets lists 1 pieces of the 4"},
  };
  const auto dir = testing::scratchFolder();
  for (const auto& c : cases) {
    for (const bool bigEndian : {false, true}) {
      auto bytes = testing::tiffBytes(c.fields, kSoundData, bigEndian);
      // The 5000 offsets take 20000 bytes and are the last values written, after the 6 bytes of
      // BitsPerSample. Cutting 100 bytes therefore removes the final 25 offsets; uncut, the array
      // would lie whole in the file.
      if (std::string_view(c.what) == "offsets array past the end") bytes.resize(bytes.size() - 100);
      const auto file = dir / "case.tif";
      writeBytes(file, bytes);
      const auto problem = tiffLayoutProblem(file);
      // Must be an ASSERT, because the next line dereferences the optional.
      ASSERT_TRUE(problem) << c.what << (bigEndian ? " big-endian" : "");
      EXPECT_NE(problem->find(c.expected), std::string::npos) << c.what << ": " << *problem;
      EXPECT_FALSE(loadImage(file, 32)) << c.what;
    }
  }
}

TEST(TiffLayout, ABrokenDirectoryIsRefused) {
  const auto dir = testing::scratchFolder();
  const auto sound = testing::tiffBytes(soundFields(), kSoundData);
  struct Case {
    const char* what;
    std::string bytes;
  };
  auto directoryPastTheEnd = sound;
  // Bytes 4 to 7 hold the directory's offset, low byte first. It changes from 56 to 0xFFF0 =
  // 65520, far beyond this file's 188 bytes.
  directoryPastTheEnd[4] = '\xF0';
  directoryPastTheEnd[5] = '\xFF';
  auto tooManyEntries = sound;
  // The directory starts at 8 + 48 = 56 with its two-byte entry count, which becomes 65535; that
  // many 12-byte entries would need 786420 bytes.
  tooManyEntries[8 + 48] = tooManyEntries[8 + 49] = '\xFF';
  // A '+' (43) in place of '*' (42) marks BigTIFF, whose header states its offset size, normally 8
  // and here 4. The explicit length keeps the zero bytes that would otherwise end the string.
  auto bigTiffOffsetSize = std::string("II+\0\x04\0\0\0", 8) + std::string(8, '\0');
  for (const Case& c : {Case{"directory past the end", directoryPastTheEnd}, Case{"65535 entries", tooManyEntries},
                        Case{"cut inside the header", sound.substr(0, 6)},
                        Case{"BigTIFF with 4-byte offsets", bigTiffOffsetSize}}) {
    writeBytes(dir / "case.tif", c.bytes);
    EXPECT_TRUE(tiffLayoutProblem(dir / "case.tif")) << c.what;
    EXPECT_FALSE(loadImage(dir / "case.tif", 32)) << c.what;
  }
}

// Guards against a check that refuses too much: files with unusual but legal fields must pass it
// and also decode to the right pixels.
TEST(TiffLayout, SoundPicturesPassAndDecode) {
  const auto dir = testing::scratchFolder();
  const auto fieldsWith = [](std::uint16_t tag, std::uint32_t value) {
    auto fields = soundFields();
    fields[tag] = {kTiffLong, {value}};
    return fields;
  };
  auto noRowsPerStrip = soundFields();
  // RowsPerStrip is optional in TIFF and defaults to 2^32-1, meaning the whole picture is one
  // strip, so this case and the explicit 2^32-1 below describe the same layout.
  noRowsPerStrip.erase(278);
  auto noByteCounts = soundFields();
  noByteCounts.erase(279);
  struct Case {
    const char* what;
    TiffFields fields;
  };
  for (const Case& c : {Case{"one strip", soundFields()}, Case{"rows per strip 2^32-1", fieldsWith(278, 0xFFFFFFFFu)},
                        Case{"rows per strip beyond the height", fieldsWith(278, 64)},
                        Case{"no rows per strip", noRowsPerStrip}, Case{"no byte counts", noByteCounts}}) {
    for (const bool bigEndian : {false, true}) {
      const auto file = dir / "sound.tif";
      writeBytes(file, testing::tiffBytes(c.fields, kSoundData, bigEndian));
      EXPECT_EQ(tiffLayoutProblem(file), std::nullopt) << c.what << ": " << tiffLayoutProblem(file).value_or("");
      const auto image = loadImage(file);
      ASSERT_TRUE(image) << c.what << (bigEndian ? " big-endian" : "");
      EXPECT_EQ(image->width, 4);
      EXPECT_EQ(image->rgba[0], 0x60) << c.what;
    }
  }

  // What the decoder's own writer makes in its many layouts (in the machine's byte order), and a
  // file that is no TIFF, which is not this check's business.
  struct Written {
    const char* name;
    OIIO::TypeDesc format;
    std::function<void(OIIO::ImageSpec&)> configure;
  };
  // Captures by copy because the returned function runs after this call has ended. Only the
  // pointers are copied, so the arguments must outlive the table, as string literals do.
  const auto attribute = [](const char* name, const char* value) {
    return [=](OIIO::ImageSpec& spec) { spec.attribute(name, value); };
  };
  const std::vector<Written> written = {
      {"tiled.tif", OIIO::TypeDesc::UINT8, [](OIIO::ImageSpec& spec) { spec.tile_width = spec.tile_height = 16; }},
      {"planes.tif", OIIO::TypeDesc::UINT8, attribute("planarconfig", "separate")},
      {"tiled-planes.tif", OIIO::TypeDesc::UINT8,
       [](OIIO::ImageSpec& spec) {
         spec.tile_width = spec.tile_height = 16;
         spec.attribute("planarconfig", "separate");
       }},
      {"big.tif", OIIO::TypeDesc::UINT8, [](OIIO::ImageSpec& spec) { spec.attribute("tiff:bigtiff", 1); }},
      {"lzw.tif", OIIO::TypeDesc::UINT8, attribute("compression", "lzw")},
      {"deflate.tif", OIIO::TypeDesc::UINT8, attribute("compression", "zip")},
      {"packbits.tif", OIIO::TypeDesc::UINT8, attribute("compression", "packbits")},
      {"jpeg.tif", OIIO::TypeDesc::UINT8, attribute("compression", "jpeg")},
      {"16-bit.tif", OIIO::TypeDesc::UINT16, [](OIIO::ImageSpec&) {}},
      {"float.tif", OIIO::TypeDesc::FLOAT, [](OIIO::ImageSpec&) {}},
      {"4-bit.tif", OIIO::TypeDesc::UINT8, [](OIIO::ImageSpec& spec) { spec.attribute("oiio:BitsPerSample", 4); }},
      {"photo.png", OIIO::TypeDesc::UINT8, [](OIIO::ImageSpec&) {}},
  };
  for (const Written& w : written) {
    const auto file = dir / w.name;
    auto out = OIIO::ImageOutput::create(file.string());
    OIIO::ImageSpec spec(40, 30, 3, w.format);
    w.configure(spec);
    // 85 is 0x55, which 4 bits per sample can hold exactly (5 of 15 scales back to 5 * 17 = 85),
    // so the 4-bit file needs no tolerance of its own. The pixels are always handed over as bytes
    // and OpenImageIO converts them to the file's format.
    const std::vector<std::uint8_t> pixels(40 * 30 * 3, 85);
    ASSERT_TRUE(out && out->open(file.string(), spec) && out->write_image(OIIO::TypeDesc::UINT8, pixels.data()))
        << w.name;
    // Closing finishes the file, which has to happen before the check and the loader open it by
    // path.
    out->close();
    EXPECT_EQ(tiffLayoutProblem(file), std::nullopt) << w.name << ": " << tiffLayoutProblem(file).value_or("");
    const auto image = loadImage(file, 20);
    ASSERT_TRUE(image) << w.name;
    // The limit of 20 halves the 40 x 30 picture. The tolerance of 3 below leaves room for JPEG
    // loss.
    EXPECT_EQ(image->width, 20) << w.name;
    EXPECT_NEAR(image->rgba[0], 85, 3) << w.name;
  }
}

// Fixes the division of work: with the width, height or strip offsets absent the check reports no
// problem, and loadImage must still fail. A change that makes the check report missing fields
// would break the first expectation, not the second.
TEST(TiffLayout, AMissingRequiredFieldIsLeftToTheDecoderWhichRefusesIt) {
  const auto dir = testing::scratchFolder();
  for (const std::uint16_t tag : {256, 257, 273}) {
    auto fields = soundFields();
    fields.erase(tag);
    writeBytes(dir / "missing.tif", testing::tiffBytes(fields, kSoundData));
    EXPECT_EQ(tiffLayoutProblem(dir / "missing.tif"), std::nullopt) << tag;
    EXPECT_FALSE(loadImage(dir / "missing.tif", 32)) << tag;
  }
}

}  // namespace
}  // namespace ot
