/*
 * Checks how pictures are loaded for a view and how their headers are judged, mostly on small
 * pictures encoded in memory by the fixture. The loading tests either hand the encoded bytes
 * straight to a decoder or write them to a temporary directory, mount it and load through a view
 * with its size limit, scale and optional mask. The rule tests need no directory: one reads header
 * facts from bytes, the other turns hand-written facts into a verdict. Expected error messages are
 * compared word for word, so rewording one in the loader breaks a test here.
 */
#include <gtest/gtest.h>

#include "engine/dataset/image.h"
#include "engine/dataset/tests/image_fixture.h"
#include "engine/dataset/tests/temp_dir.h"
#include "engine/include/orvale_vrenna_pictures.h"

namespace vrenna::dataset {
namespace {

namespace fs = std::filesystem;
using testing::make_jpeg;
using testing::make_png;
using testing::TempDir;

// Borrows the string's memory without copying, so the string must outlive the span. Passing a
// temporary works only while the call using the span is part of the same full expression, as in
// the decode calls below.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Each call mounts the directory anew, and the tests write a file before making the view that
// reads it. The mask path and known size keep their defaults; a test that needs them sets them on
// the returned view.
ViewImage view_of(const TempDir& dir, const std::string& path, std::uint32_t max_res = 1920, float scale = 1.0f) {
  ViewImage v;
  v.vfs = *VrennaVfs::from_path(dir.path());
  v.path = path;
  v.max_resolution = max_res;
  v.image_scale = scale;
  return v;
}

// Separates the two steps that bring a JPEG under the limit. The decoder alone gives half size,
// 2000 x 1500, because a quarter would be 1000 wide and fall below 1920. The full load then
// resizes by 1920 / 2000, so the height becomes 1500 * 0.96 = 1440.
TEST(ImageLoading, LargeJpegDecodesAtHalfThenResizes) {
  const std::string jpeg = make_jpeg(4000, 3000);
  auto decoded = decode_image(bytes_of(jpeg), "a.jpg", 1920);
  ASSERT_TRUE(decoded) << decoded.error().message;
  EXPECT_EQ(decoded->width, 2000u);
  EXPECT_EQ(decoded->height, 1500u);
  TempDir dir;
  dir.write("photo.jpg", jpeg);
  auto img = load_view_image(view_of(dir, "photo.jpg"));
  ASSERT_TRUE(img);
  EXPECT_EQ(img->width, 1920u);
  EXPECT_EQ(img->height, 1440u);
  EXPECT_EQ(img->channels, 3);
}

TEST(ImageLoading, SizesByLimitAndScale) {
  TempDir dir;
  dir.write("a.png", make_png(1000, 500, 3));
  dir.write("photo.JPEG", make_png(64, 32, 4));  // PNG bytes behind a JPEG name
  struct Case {
    std::string path;
    std::uint32_t max_res;
    float scale;
    std::uint32_t w, h;
  };
  // A limit of 800 on a 1000 x 500 picture scales both sides by 0.8, giving 800 x 400. A limit of
  // 0 still leaves one pixel per side, and 64 x 32 under a limit of 1920 is not enlarged. The last
  // row also shows that the content, not the extension, picks the decoder.
  for (const auto& c : std::vector<Case>{{"a.png", 1920, 1.0f, 1000, 500},
                                         {"a.png", 1920, 0.5f, 500, 250},
                                         {"a.png", 0, 1.0f, 1, 1},
                                         {"a.png", 800, 1.0f, 800, 400},
                                         {"photo.JPEG", 1920, 1.0f, 64, 32}}) {
    auto img = load_view_image(view_of(dir, c.path, c.max_res, c.scale));
    ASSERT_TRUE(img) << c.path << ": " << img.error().message;
    EXPECT_EQ(img->width, c.w) << c.path << " " << c.max_res << " " << c.scale;
    EXPECT_EQ(img->height, c.h);
  }
  auto missing = load_view_image(view_of(dir, "nope.png"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message, "File not found: nope.png");
  // Sixty bytes keep the 8-byte signature and the 25-byte IHDR chunk, so the size is still
  // readable and the load has to fail on what comes after the header.
  dir.write("broken.png", make_png(40, 40, 3).substr(0, 60));
  EXPECT_FALSE(load_view_image(view_of(dir, "broken.png")));
  // The .png name does not help here: bytes without a known signature give the format error rather
  // than a PNG decoding error.
  dir.write("text.png", "hello");
  auto text = load_view_image(view_of(dir, "text.png"));
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().message, "The image format could not be determined");
}

// A mask turns a three-channel picture into a four-channel one, with the mask's grey as alpha. The
// first half uses a mask of half the size, the second a mask of equal size, where the values must
// come through exactly.
TEST(ImageLoading, GreyMaskBecomesAlpha) {
  TempDir dir;
  dir.write("img.png", make_png(8, 4, 3));
  std::vector<std::uint8_t> mask(4 * 2);
  for (std::size_t i = 0; i < mask.size(); ++i) mask[i] = static_cast<std::uint8_t>(i * 30);
  dir.write("masks/img.png", make_png(4, 2, 1, mask));  // another size: resized first
  auto v = view_of(dir, "img.png");
  v.mask_path = "masks/img.png";
  auto img = load_view_image(v);
  ASSERT_TRUE(img) << img.error().message;
  EXPECT_EQ(img->channels, 4);
  EXPECT_EQ(img->width, 8u);
  const auto plain = testing::pattern(8, 4, 3);
  // The strides differ: the result has four bytes per pixel and the source pattern three. Index 1
  // compares green, which stays exact because PNG is lossless and the picture is loaded at its own
  // size.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(img->pixels[i * 4 + 1], plain[i * 3 + 1]);  // colour untouched
  EXPECT_EQ(img->pixels[3], 0);  // top-left stays near the mask's first value
  // Row 3, column 7 is the bottom-right pixel, so this is the last alpha byte. The mask ends in 7
  // * 30 = 210; only a lower bound is checked because the exact value depends on the resize
  // filter.
  EXPECT_GT(img->pixels[(3 * 8 + 7) * 4 + 3], 150);

  dir.write("solid.png", make_png(8, 4, 3));
  dir.write("masks/solid.png", make_png(8, 4, 1, std::vector<std::uint8_t>(32, 77)));
  auto s = view_of(dir, "solid.png");
  s.mask_path = "masks/solid.png";
  auto solid = load_view_image(s);
  ASSERT_TRUE(solid);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(solid->pixels[i * 4 + 3], 77);
}

// Colour is multiplied by alpha / 255 and alpha itself stays: 200 * 128 / 255 is about 100.4,
// stored as 100. Packing puts red in the lowest byte and alpha in the highest.
TEST(ImageLoading, PremultiplyAndPack) {
  Image rgba{1, 1, 4, {200, 100, 50, 128}};
  auto pre = premultiply_alpha(rgba, true);
  EXPECT_EQ(pre.pixels, (std::vector<std::uint8_t>{100, 50, 25, 128}));
  EXPECT_EQ(premultiply_alpha(rgba, false).pixels, rgba.pixels);
  auto packed = sample_to_packed(pre);
  EXPECT_TRUE(packed.has_alpha);
  EXPECT_EQ(packed.data[0], 100u | (50u << 8) | (25u << 16) | (128u << 24));

  // Without an alpha channel premultiplying adds none, even when asked for. Packing then fills
  // alpha with 255 but reports has_alpha as false, so callers can tell a filled value from a real
  // one. Grey is repeated into red, green and blue.
  Image rgb{2, 1, 3, {1, 2, 3, 4, 5, 6}};
  EXPECT_EQ(premultiply_alpha(rgb, true).channels, 3);
  auto p = sample_to_packed(rgb);
  EXPECT_FALSE(p.has_alpha);
  EXPECT_EQ(p.data, (std::vector<std::uint32_t>{1u | 2u << 8 | 3u << 16 | 255u << 24, 4u | 5u << 8 | 6u << 16 | 255u << 24}));
  Image grey{1, 1, 1, {9}};
  EXPECT_EQ(sample_to_packed(grey).data[0], 9u | 9u << 8 | 9u << 16 | 255u << 24);
}

TEST(ImageLoading, Dimensions) {
  TempDir dir;
  dir.write("a.jpg", make_jpeg(640, 480));
  dir.write("b.png", make_png(33, 17, 2));
  dir.write("c.png", "\x89PNG\r\n\x1a\n-truncated");
  auto v = view_of(dir, "a.jpg");
  EXPECT_EQ(*v.dimensions(), (std::array<std::uint32_t, 2>{640, 480}));
  EXPECT_EQ(*view_of(dir, "b.png").dimensions(), (std::array<std::uint32_t, 2>{33, 17}));
  // The signature is intact but no IHDR chunk follows, so there is no size to read and the error
  // names the path.
  auto c = view_of(dir, "c.png").dimensions();
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error().message, "could not determine image dimensions for c.png");
  // This file is never written, so the answer can only come from known_size; a view that carries
  // its size needs no readable file for this call.
  auto known = view_of(dir, "missing.png");
  known.known_size = std::array<std::uint32_t, 2>{640, 480};
  EXPECT_EQ(*known.dimensions(), (std::array<std::uint32_t, 2>{640, 480}));
}

// A dataset import keeps GIF photos as they are, so a training view can be one.
TEST(ImageLoading, GifPhotosDecode) {
  // The byte count is given explicitly because the data contains zero bytes, at which a plain C
  // string would end. The codes are three bits wide, lowest bits first, so 0x44 0x01 reads as 4
  // (clear), 0 (the red entry) and 5 (end).
  TempDir dir;
  // One red pixel: a two-colour global table and the LZW codes clear, 0, end.
  dir.write("red.gif", std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xFF\x00\x00\x00\x00\x00"
                                   "\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00\x3B",
                                   35));
  auto image = load_view_image(view_of(dir, "red.gif"));
  ASSERT_TRUE(image) << image.error().message;
  ASSERT_EQ(image->width, 1u);
  ASSERT_EQ(image->height, 1u);
  // Three or four channels are both accepted, and only the first three are compared.
  ASSERT_GE(image->channels, 3);
  EXPECT_EQ((std::array<int, 3>{image->pixels[0], image->pixels[1], image->pixels[2]}), (std::array<int, 3>{255, 0, 0}));
}

// Filter weights must add up to one for every output pixel, also at the borders and with the
// negative lobes of Lanczos; otherwise the flat values 50, 110 and 170 would drift. The sizes
// cover shrinking, the same size, enlarging and a single pixel.
TEST(ImageLoading, ResizeKeepsFlatColoursExact) {
  Image flat{37, 23, 3, std::vector<std::uint8_t>(37 * 23 * 3, 0)};
  for (std::size_t i = 0; i < flat.pixels.size(); ++i) flat.pixels[i] = static_cast<std::uint8_t>(50 + (i % 3) * 60);
  for (auto filter : {ResizeFilter::Lanczos3, ResizeFilter::Triangle}) {
    for (auto [w, h] : {std::pair{10u, 7u}, {37u, 23u}, {80u, 50u}, {1u, 1u}}) {
      auto r = resize_image(flat, w, h, filter);
      ASSERT_EQ(r.pixels.size(), std::size_t(w) * h * 3);
      for (std::size_t i = 0; i < r.pixels.size(); ++i) ASSERT_EQ(r.pixels[i], 50 + (i % 3) * 60);
    }
  }
}

TEST(ImageLoading, OversizedHeadersAreRefused) {
  // A PNG header announcing 60000 x 60000 RGBA pixels: refused before any allocation.
  std::string png = make_png(2, 2, 4);
  // PNG stores numbers with the highest byte first, so 60000 becomes 00 00 EA 60. The width sits
  // at offset 16, after the 8-byte signature and the chunk's 4-byte length and 4-byte type, and
  // the height follows at 20.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  };
  put(16, 60000);
  put(20, 60000);
  auto img = decode_image_any(bytes_of(png));
  ASSERT_FALSE(img);
}

// The decoders refuse by the rule a dataset import asks: what it keeps as it is decodes here.
TEST(ImageLoading, CmykJpegsAndAnimationsAreRefusedByTheSharedRule) {
  const auto cmyk = decode_image(bytes_of(testing::make_cmyk_jpeg(16, 8)), "print.jpg", 1920);
  ASSERT_FALSE(cmyk);
  EXPECT_EQ(cmyk.error().message, "Format error decoding Jpeg: CMYK is not supported");
  const auto animation = decode_image(bytes_of(testing::make_animated_webp(16, 8)), "clip.webp", 1920);
  ASSERT_FALSE(animation);
  EXPECT_EQ(animation.error().message, "Format error decoding WebP: animated pictures are not supported");
  // Asked for one frame, the encoder stores a still picture, so this decodes although it comes
  // from the animation helper.
  const auto still = decode_image(bytes_of(testing::make_animated_webp(16, 8, 1)), "still.webp", 1920);
  ASSERT_TRUE(still) << still.error().message;
  EXPECT_EQ(still->width, 16u);
  // Stored as an animation, even of one frame, it is one to the WebP decoder.
  const auto one_frame = decode_image(bytes_of(testing::make_single_frame_animation_webp(16, 8)), "one.webp", 1920);
  ASSERT_FALSE(one_frame);
  EXPECT_EQ(one_frame.error().message, "Format error decoding WebP: animated pictures are not supported");
}

// The facts both the engine and a dataset import take of a picture, from its bytes alone.
TEST(PictureRule, FactsAreReadFromThePicturesBytes) {
  namespace rule = orvale_vrenna;
  using F = rule::PictureFormat;
  using C = rule::PictureColourModel;
  using S = rule::PictureHeaderState;
  // For a state other than read, the facts stay empty and are not compared.
  struct Case {
    const char* what;
    std::string bytes;
    S state;
    rule::PictureFacts facts;
  };
  const auto facts = [](F format, C colour, int channels, int bits, int frames, std::uint64_t w, std::uint64_t h) {
    return rule::PictureFacts{format, colour, channels, bits, frames, w, h};
  };
  // The JPEG variants below are all cut from or patched into this one. A segment's length counts
  // its own two bytes, which is why a length of 40000 goes with 39998 bytes of filler.
  const std::string jpeg = make_jpeg(24, 16);
  // An APP1 segment of 40000 bytes before the frame header, as a large Exif block puts it.
  const std::string jpeg_far = jpeg.substr(0, 2) + "\xFF\xE1" + std::string{char(40000 >> 8), char(40000 & 0xFF)} +
                               std::string(39998, 'x') + jpeg.substr(2);
  std::string scan_first = jpeg;
  scan_first.insert(2, std::string("\xFF\xDA\x00\x02", 4));
  // The frame header is the marker FF C0, a two-byte length and then the sample precision, hence
  // offset 4. Only that byte changes; the scan data stays 8-bit, which is enough because the facts
  // come from the header alone.
  std::string twelve_bit = jpeg;
  for (std::size_t i = 2; i + 4 < twelve_bit.size(); ++i)
    if (twelve_bit[i] == '\xFF' && twelve_bit[i + 1] == '\xC0') {
      twelve_bit[i + 4] = 12;
      break;
    }
  const std::string trns = "tRNS";
  // Facts describe the decoded picture rather than its storage: palette and 1-bit pictures count
  // as 8 bits, and a tRNS chunk adds a channel. A PNG cut at 36 bytes has its whole IHDR but is
  // still cut short, since tRNS could follow. Frames is 2 for anything stored as an animation,
  // whether it holds three frames or one.
  for (const auto& c : std::vector<Case>{
           {"RGB JPEG", jpeg, S::read, facts(F::jpeg, C::rgb, 3, 8, 1, 24, 16)},
           {"JPEG with a large segment first", jpeg_far, S::read, facts(F::jpeg, C::rgb, 3, 8, 1, 24, 16)},
           {"grey JPEG", make_jpeg(10, 30, 1), S::read, facts(F::jpeg, C::grey, 1, 8, 1, 10, 30)},
           {"CMYK JPEG", testing::make_cmyk_jpeg(16, 8), S::read, facts(F::jpeg, C::cmyk, 3, 8, 1, 16, 8)},
           {"12-bit JPEG", twelve_bit, S::read, facts(F::jpeg, C::rgb, 3, 12, 1, 24, 16)},
           {"JPEG whose scan comes first", scan_first, S::unreadable, {}},
           {"JPEG cut in its segments", jpeg_far.substr(0, 30000), S::cutShort, {}},
           {"RGB PNG", make_png(7, 5, 3), S::read, facts(F::png, C::rgb, 3, 8, 1, 7, 5)},
           {"RGBA PNG", make_png(7, 5, 4), S::read, facts(F::png, C::rgb, 4, 8, 1, 7, 5)},
           {"grey PNG", make_png(7, 5, 1), S::read, facts(F::png, C::grey, 1, 8, 1, 7, 5)},
           {"grey and alpha PNG", make_png(7, 5, 2), S::read, facts(F::png, C::grey, 2, 8, 1, 7, 5)},
           {"16-bit PNG", testing::make_deep_png(7, 5), S::read, facts(F::png, C::rgb, 3, 16, 1, 7, 5)},
           {"palette PNG", testing::make_png_of(9, 4, 8, 3, {{"PLTE", std::string(6, '\x40')}}), S::read,
            facts(F::png, C::rgb, 3, 8, 1, 9, 4)},
           {"palette PNG with transparency", testing::make_png_of(9, 4, 4, 3, {{"PLTE", std::string(6, 'a')}, {trns, std::string(1, '\0')}}),
            S::read, facts(F::png, C::rgb, 4, 8, 1, 9, 4)},
           {"grey PNG with transparency", testing::make_png_of(9, 4, 1, 0, {{trns, std::string(2, '\0')}}), S::read,
            facts(F::png, C::grey, 2, 8, 1, 9, 4)},
           {"PNG of a depth its colour type has not", testing::make_png_of(9, 4, 4, 2), S::unreadable, {}},
           {"PNG cut before its picture data", make_png(7, 5, 3).substr(0, 36), S::cutShort, {}},
           {"lossy WebP", testing::make_webp(20, 12, false), S::read, facts(F::webp, C::rgb, 3, 8, 1, 20, 12)},
           {"lossy WebP with alpha", testing::make_webp(20, 12, false, true), S::read, facts(F::webp, C::rgb, 4, 8, 1, 20, 12)},
           {"lossless WebP", testing::make_webp(20, 12, true), S::read, facts(F::webp, C::rgb, 3, 8, 1, 20, 12)},
           {"lossless WebP with alpha", testing::make_webp(20, 12, true, true), S::read, facts(F::webp, C::rgb, 4, 8, 1, 20, 12)},
           {"animated WebP", testing::make_animated_webp(20, 12, 3), S::read, facts(F::webp, C::rgb, 3, 8, 2, 20, 12)},
           {"WebP stored as an animation of one frame", testing::make_single_frame_animation_webp(20, 12), S::read,
            facts(F::webp, C::rgb, 3, 8, 2, 20, 12)},
           {"BMP", "BM" + std::string(60, '\0'), S::otherFormat, {}},
           {"a few bytes", "\xFF\xD8", S::cutShort, {}},
       }) {
    const auto scan = rule::readPictureFacts(bytes_of(c.bytes));
    EXPECT_EQ(scan.state, c.state) << c.what;
    if (c.state != S::read) continue;
    const auto& f = scan.facts;
    EXPECT_EQ(std::tuple(f.format, f.colourModel, f.channels, f.bitsPerSample, f.frames, f.width, f.height),
              std::tuple(c.facts.format, c.facts.colourModel, c.facts.channels, c.facts.bitsPerSample, c.facts.frames,
                         c.facts.width, c.facts.height))
        << c.what;
    // Fewer bytes never give other facts: only "cut short" until the header is whole.
    for (std::size_t n = 0; n < c.bytes.size(); ++n) {
      // Tries every shorter prefix. Each must be cut short or already give the final channels,
      // frames and size, never unreadable or another format, so a reader fed growing prefixes can
      // stop at the first state that is not cutShort.
      const auto part = rule::readPictureFacts(bytes_of(c.bytes).first(n));
      if (part.state == S::cutShort) continue;
      ASSERT_EQ(part.state, S::read) << c.what << " cut at " << n;
      EXPECT_EQ(std::tuple(part.facts.channels, part.facts.frames, part.facts.width, part.facts.height),
                std::tuple(f.channels, f.frames, f.width, f.height))
          << c.what << " cut at " << n;
    }
  }
}

// No picture is decoded here. The name matters only through jpegDecodeTarget, while the format
// comes from the facts, so the same JPEG facts can pass under one name and be too large under
// another.
TEST(PictureRule, VerdictsForHeaderFacts) {
  namespace rule = orvale_vrenna;
  using F = rule::PictureFormat;
  using C = rule::PictureColourModel;
  using V = rule::PictureVerdict;
  struct Case {
    const char* what;
    rule::PictureFacts facts;
    std::string_view name;
    V verdict;
  };
  const auto facts = [](F format, C colour, int channels, int bits, int frames, std::uint64_t w, std::uint64_t h) {
    return rule::PictureFacts{format, colour, channels, bits, frames, w, h};
  };
  // At an eighth, 30000 becomes 3750 per side. The PNG limit is met exactly by 16384 * 8192 =
  // 134217728 RGBA pixels, and one more row is refused. The absurd size guards against overflow:
  // UINT64_MAX squared wraps to 1 in 64 bits and would look tiny. A side of zero is also refused
  // as too large.
  for (const auto& c : std::vector<Case>{
           {"RGB JPEG", facts(F::jpeg, C::rgb, 3, 8, 1, 4000, 3000), "a.jpg", V::readsAsItIs},
           {"grey JPEG", facts(F::jpeg, C::grey, 1, 8, 1, 640, 480), "a.JPEG", V::readsAsItIs},
           {"CMYK JPEG", facts(F::jpeg, C::cmyk, 3, 8, 1, 640, 480), "a.jpg", V::needsConversion},
           // Decoded at an eighth of its size for the training resolution.
           {"30000 x 30000 JPEG", facts(F::jpeg, C::rgb, 3, 8, 1, 30000, 30000), "a.jpg", V::readsAsItIs},
           // Under another name training decodes it whole.
           {"30000 x 30000 JPEG named .png", facts(F::jpeg, C::rgb, 3, 8, 1, 30000, 30000), "a.png", V::tooLarge},
           {"RGBA PNG", facts(F::png, C::rgb, 4, 8, 1, 1000, 1000), "a.png", V::readsAsItIs},
           {"16-bit PNG", facts(F::png, C::rgb, 3, 16, 1, 100, 100), "a.png", V::needsConversion},
           {"30000 x 30000 PNG", facts(F::png, C::rgb, 3, 8, 1, 30000, 30000), "a.png", V::tooLarge},
           {"PNG at the limit", facts(F::png, C::rgb, 4, 8, 1, 16384, 8192), "a.png", V::readsAsItIs},
           {"PNG past the limit", facts(F::png, C::rgb, 4, 8, 1, 16384, 8193), "a.png", V::tooLarge},
           {"still WebP", facts(F::webp, C::rgb, 3, 8, 1, 100, 100), "a.webp", V::readsAsItIs},
           {"animated WebP", facts(F::webp, C::rgb, 3, 8, 2, 100, 100), "a.webp", V::needsConversion},
           {"TIFF", facts(F::other, C::rgb, 3, 8, 1, 100, 100), "a.tif", V::needsConversion},
           {"no pixels", facts(F::png, C::rgb, 3, 8, 1, 0, 100), "a.png", V::tooLarge},
           {"absurd size", facts(F::webp, C::rgb, 4, 8, 1, UINT64_MAX, UINT64_MAX), "a.webp", V::tooLarge},
       })
    EXPECT_EQ(rule::trainingPictureVerdict(c.facts, rule::jpegDecodeTarget(c.name, rule::kDefaultMaxResolution)),
              c.verdict)
        << c.what;
}

}  // namespace
}  // namespace vrenna::dataset
