/* Which pictures training decodes, and which it reads as they are.
 *
 * Header-only and free of the engine's code: the engine's image loader decides by these functions,
 * and a program that prepares datasets for training (the application's dataset import) asks the
 * same functions about a picture's header, so the two cannot drift apart. The facts come from a
 * header: its format, colour model, frames and size; no pixels are needed. */
#ifndef ORVALE_VRENNA_PICTURES_H
#define ORVALE_VRENNA_PICTURES_H

#include <algorithm>
#include <cstdint>
#include <string_view>

namespace orvale_vrenna {

enum class PictureFormat { jpeg, png, webp, other };
enum class PictureColourModel { grey, rgb, cmyk };

struct PictureFacts {
  PictureFormat format = PictureFormat::other;
  PictureColourModel colourModel = PictureColourModel::rgb;
  int channels = 3;       /* bytes per pixel as decoded for training, alpha included */
  int bitsPerSample = 8;  /* of the stored samples */
  int frames = 1;         /* more than one: an animation */
  std::uint64_t width = 0;
  std::uint64_t height = 0;
};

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
