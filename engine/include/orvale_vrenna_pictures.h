/* Which pictures training decodes, and which it reads as they are.
 *
 * Header-only and free of the engine's code: the engine's image loader decides by these functions,
 * and a program that prepares datasets for training (the application's dataset import) asks the
 * same functions about a picture's header, so the two cannot drift apart. The facts come from a
 * header: its format, colour model, frames and size; no pixels are needed. Both sides take the
 * facts of a JPEG, PNG or WebP from its bytes with readPictureFacts, never each from its own
 * decoder, which reads some of them another way (a WebP flagged as an animation but holding one
 * frame is an animation to training's decoder, a still picture to a decoder that counts frames). */
#ifndef ORVALE_VRENNA_PICTURES_H
#define ORVALE_VRENNA_PICTURES_H

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>

namespace orvale_vrenna {

enum class PictureFormat { jpeg, png, webp, other };
enum class PictureColourModel { grey, rgb, cmyk };

struct PictureFacts {
  PictureFormat format = PictureFormat::other;
  PictureColourModel colourModel = PictureColourModel::rgb;
  int channels = 3;       /* bytes per pixel as decoded for training, alpha included */
  int bitsPerSample = 8;  /* of the samples as training decodes them, before any reduction */
  int frames = 1;         /* more than one: an animation (a WebP stored as one, whatever its frames) */
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

enum class PictureHeaderState {
  read,         /* a JPEG, PNG or WebP whose facts were read */
  otherFormat,  /* none of the three: training's other decoders, if any, read it */
  unreadable,   /* one of the three whose header training's decoder refuses: damaged or unsupported */
  cutShort,     /* the bytes end before the header does */
};

struct PictureHeaderScan {
  PictureHeaderState state = PictureHeaderState::otherFormat;
  PictureFacts facts;  /* when read */
};

namespace detail {

inline std::uint32_t bigEndian16(const std::uint8_t* p) { return std::uint32_t{p[0]} << 8 | p[1]; }
inline std::uint32_t bigEndian32(const std::uint8_t* p) { return bigEndian16(p) << 16 | bigEndian16(p + 2); }
inline std::uint32_t littleEndian16(const std::uint8_t* p) { return std::uint32_t{p[1]} << 8 | p[0]; }
inline std::uint32_t littleEndian24(const std::uint8_t* p) { return std::uint32_t{p[2]} << 16 | littleEndian16(p); }
inline std::uint32_t littleEndian32(const std::uint8_t* p) { return std::uint32_t{p[3]} << 24 | littleEndian24(p); }

inline bool startsWith(std::span<const std::uint8_t> bytes, std::string_view signature, std::size_t at = 0) {
  if (bytes.size() < at + signature.size()) return false;
  for (std::size_t i = 0; i < signature.size(); ++i)
    if (bytes[at + i] != static_cast<std::uint8_t>(signature[i])) return false;
  return true;
}

inline PictureHeaderScan scanned(PictureHeaderState state) { return {state, {}}; }

/* The frame header (SOF) as the JPEG decoder finds it: markers in order, bytes between them
 * skipped as the decoder skips them; only the Huffman and arithmetic sequential and progressive
 * codings decode. One, three or four components: grey, colour (YCbCr or RGB), CMYK or YCCK. */
inline PictureHeaderScan jpegFacts(std::span<const std::uint8_t> b) {
  std::size_t at = 2;
  for (;;) {
    while (at < b.size() && b[at] != 0xFF) ++at;
    while (at < b.size() && b[at] == 0xFF) ++at;
    if (at >= b.size()) return scanned(PictureHeaderState::cutShort);
    const std::uint8_t marker = b[at++];
    if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length follows
    if (marker == 0xD8 || marker == 0xD9 || marker == 0xDA) return scanned(PictureHeaderState::unreadable);
    if (at + 2 > b.size()) return scanned(PictureHeaderState::cutShort);
    const std::uint32_t length = bigEndian16(&b[at]);
    if (length < 2) return scanned(PictureHeaderState::unreadable);
    const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (!frame) {
      at += length;
      continue;
    }
    if (marker != 0xC0 && marker != 0xC1 && marker != 0xC2 && marker != 0xC9 && marker != 0xCA)
      return scanned(PictureHeaderState::unreadable);  // lossless or hierarchical
    if (at + 8 > b.size()) return scanned(PictureHeaderState::cutShort);
    const int components = b[at + 7];
    if (components != 1 && components != 3 && components != 4) return scanned(PictureHeaderState::unreadable);
    PictureFacts facts;
    facts.format = PictureFormat::jpeg;
    facts.colourModel = components == 1   ? PictureColourModel::grey
                        : components == 3 ? PictureColourModel::rgb
                                          : PictureColourModel::cmyk;
    facts.channels = components == 1 ? 1 : 3;  // a CMYK one as the picture readers give it, RGB
    facts.bitsPerSample = b[at + 2];
    facts.height = bigEndian16(&b[at + 3]);
    facts.width = bigEndian16(&b[at + 5]);
    return {PictureHeaderState::read, facts};
  }
}

/* The PNG decoder's view up to the first picture data: the size, depth and colour type of the
 * header chunk, and whether a transparency chunk gives the picture alpha. Depths below 8 (and
 * palette entries) decode exactly to 8-bit samples; 16-bit ones are reduced. */
inline PictureHeaderScan pngFacts(std::span<const std::uint8_t> b) {
  if (b.size() < 33) return scanned(PictureHeaderState::cutShort);
  if (bigEndian32(&b[8]) != 13 || !startsWith(b, "IHDR", 12)) return scanned(PictureHeaderState::unreadable);
  const std::uint32_t width = bigEndian32(&b[16]), height = bigEndian32(&b[20]);
  const int depth = b[24], colourType = b[25];
  const bool depthFits = colourType == 0   ? depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16
                         : colourType == 3 ? depth == 1 || depth == 2 || depth == 4 || depth == 8
                         : colourType == 2 || colourType == 4 || colourType == 6 ? depth == 8 || depth == 16
                                                                                 : false;
  /* The decoder's own bound on either side. */
  constexpr std::uint32_t kMaxSide = 1'000'000;
  if (!depthFits || width == 0 || height == 0 || width > kMaxSide || height > kMaxSide)
    return scanned(PictureHeaderState::unreadable);
  bool transparency = false;
  for (std::size_t at = 33;;) {
    if (at + 8 > b.size()) return scanned(PictureHeaderState::cutShort);
    const std::uint64_t length = bigEndian32(&b[at]);
    if (startsWith(b, "IDAT", at + 4)) break;
    if (startsWith(b, "tRNS", at + 4)) transparency = true;
    at += 12 + length;
  }
  const bool colour = (colourType & 2) != 0;
  const bool alpha = (colourType & 4) != 0 || transparency;
  PictureFacts facts;
  facts.format = PictureFormat::png;
  facts.colourModel = colour ? PictureColourModel::rgb : PictureColourModel::grey;
  facts.channels = (colour ? 3 : 1) + (alpha ? 1 : 0);
  facts.bitsPerSample = depth == 16 ? 16 : 8;
  facts.width = width;
  facts.height = height;
  return {PictureHeaderState::read, facts};
}

/* The first chunk of a WebP: a lossy or lossless still picture, or the extended header whose
 * flags say whether it has alpha and whether it is stored as an animation. */
inline PictureHeaderScan webpFacts(std::span<const std::uint8_t> b) {
  if (b.size() < 30) return scanned(PictureHeaderState::cutShort);
  const std::uint8_t* data = &b[20];
  PictureFacts facts;
  facts.format = PictureFormat::webp;
  bool alpha = false;
  if (startsWith(b, "VP8 ", 12)) {
    if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return scanned(PictureHeaderState::unreadable);
    facts.width = littleEndian16(data + 6) & 0x3FFF;
    facts.height = littleEndian16(data + 8) & 0x3FFF;
  } else if (startsWith(b, "VP8L", 12)) {
    const std::uint32_t bits = littleEndian32(data + 1);
    if (data[0] != 0x2F || (bits >> 29) != 0) return scanned(PictureHeaderState::unreadable);
    facts.width = (bits & 0x3FFF) + 1;
    facts.height = ((bits >> 14) & 0x3FFF) + 1;
    alpha = ((bits >> 28) & 1) != 0;
  } else if (startsWith(b, "VP8X", 12)) {
    alpha = (data[0] & 0x10) != 0;
    facts.frames = (data[0] & 0x02) != 0 ? 2 : 1;
    facts.width = std::uint64_t{littleEndian24(data + 4)} + 1;
    facts.height = std::uint64_t{littleEndian24(data + 7)} + 1;
  } else {
    return scanned(PictureHeaderState::unreadable);
  }
  facts.channels = alpha ? 4 : 3;
  return {PictureHeaderState::read, facts};
}

}  // namespace detail

/* The facts training's decoders read of a picture, from its first bytes (the whole file will do;
 * when the header runs past the bytes given the answer is cutShort, and more bytes answer). */
inline PictureHeaderScan readPictureFacts(std::span<const std::uint8_t> bytes) {
  if (detail::startsWith(bytes, "\xFF\xD8\xFF")) return detail::jpegFacts(bytes);
  if (detail::startsWith(bytes, "\x89PNG\r\n\x1A\n")) return detail::pngFacts(bytes);
  if (detail::startsWith(bytes, "RIFF") && detail::startsWith(bytes, "WEBP", 8)) return detail::webpFacts(bytes);
  /* Too few bytes to tell: a longer prefix may still be one of the three. */
  if (bytes.size() < 12) return detail::scanned(PictureHeaderState::cutShort);
  return detail::scanned(PictureHeaderState::otherFormat);
}

/* The most bytes of 8-bit samples training decodes one picture into; a larger one fails rather
 * than exhausting memory. */
inline constexpr std::uint64_t kMaxDecodedPictureBytes = std::uint64_t{512} << 20;
/* The longer side training shrinks views to when a run sets none. */
inline constexpr std::uint32_t kDefaultMaxResolution = 1920;
/* A JPEG decode target no picture reaches at a reduced scale: the full size. */
inline constexpr std::uint32_t kFullSizeJpegTarget = 65535u * 8u;

inline bool isJpegFileName(std::string_view name) {
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  std::string_view extension = name.substr(dot + 1);
  const auto is = [&](std::string_view lower) {
    return extension.size() == lower.size() &&
           std::equal(extension.begin(), extension.end(), lower.begin(),
                      [](char a, char b) { return (a >= 'A' && a <= 'Z' ? char(a - 'A' + 'a') : a) == b; });
  };
  return is("jpg") || is("jpeg");
}

/* The longer side training asks of a JPEG: one named as a JPEG is decoded at the smallest DCT
 * scale that still reaches the run's resolution; a JPEG under another name at its full size. */
inline std::uint32_t jpegDecodeTarget(std::string_view fileName, std::uint32_t maxResolution) {
  return isJpegFileName(fileName) ? std::min<std::uint32_t>(maxResolution, 65535) : kFullSizeJpegTarget;
}

/* The DCT scale (1, 2, 4 or 8) a JPEG of this size is decoded at for `target`: the smallest
 * picture that still reaches the target in one direction. */
inline std::uint32_t jpegScaleDenominator(std::uint64_t width, std::uint64_t height, std::uint32_t target) {
  for (const std::uint32_t d : {8u, 4u, 2u})
    if ((width + d - 1) / d >= target || (height + d - 1) / d >= target) return d;
  return 1;
}

/* Bytes of the picture as training decodes it; `jpegTarget` as jpegDecodeTarget gives it. */
inline std::uint64_t decodedPictureBytes(const PictureFacts& facts, std::uint32_t jpegTarget) {
  std::uint64_t width = facts.width, height = facts.height;
  if (facts.format == PictureFormat::jpeg) {
    const std::uint64_t d = jpegScaleDenominator(width, height, jpegTarget);
    width = (width + d - 1) / d;
    height = (height + d - 1) / d;
  }
  const auto channels = static_cast<std::uint64_t>(std::clamp(facts.channels, 1, 64));
  /* Past this no product below overflows, and every such picture is past the limit anyway. */
  if (width > (std::uint64_t{1} << 24) || height > (std::uint64_t{1} << 24)) return UINT64_MAX;
  return width * height * channels;
}

inline bool withinDecodeLimit(const PictureFacts& facts, std::uint32_t jpegTarget) {
  return facts.width > 0 && facts.height > 0 && decodedPictureBytes(facts, jpegTarget) <= kMaxDecodedPictureBytes;
}

/* What training's decoders refuse whatever the size: a CMYK JPEG (the JPEG decoder gives grey or
 * RGB only) and an animated WebP (the WebP decoder reads still pictures only). */
inline bool trainingDecodesKind(const PictureFacts& facts) {
  if (facts.format == PictureFormat::jpeg) return facts.colourModel != PictureColourModel::cmyk;
  if (facts.format == PictureFormat::webp) return facts.frames == 1;
  return true;
}

enum class PictureVerdict {
  readsAsItIs,      /* training decodes it, with the pixels every other reader sees */
  needsConversion,  /* another format, colour model, depth or an animation: write it anew */
  tooLarge,         /* of a kind training reads, but past the decode limit at its size */
};

/* Whether a dataset may hand this picture to training unchanged. Only JPEG, PNG and WebP of 8-bit
 * samples: training decodes a few more formats, but reads deeper PNGs reduced as if their samples
 * were linear, which changes how they look, and the others are not decoders meant for pictures
 * from outside. */
inline PictureVerdict trainingPictureVerdict(const PictureFacts& facts, std::uint32_t jpegTarget) {
  if (facts.format == PictureFormat::other || facts.bitsPerSample != 8 || !trainingDecodesKind(facts))
    return PictureVerdict::needsConversion;
  return withinDecodeLimit(facts, jpegTarget) ? PictureVerdict::readsAsItIs : PictureVerdict::tooLarge;
}

}  // namespace orvale_vrenna

#endif
