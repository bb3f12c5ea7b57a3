#include "app/media/video/video_random_access.h"

#include <cstddef>
#include <cstdint>

namespace ot {

namespace {

// Calls `visit` with the byte after each start code (00 00 01) of the packet; stops when `visit`
// says so.
template <typename Visit>
void forEachStartCode(const AVPacket* packet, Visit&& visit) {
  const std::uint8_t* data = packet->data;
  const std::size_t size = packet->size > 0 ? static_cast<std::size_t>(packet->size) : 0;
  if (data == nullptr) return;
  for (std::size_t at = 0; at + 3 < size; ++at) {
    if (data[at] == 0 && data[at + 1] == 0 && data[at + 2] == 1) {
      if (!visit(data + at + 3, size - at - 3)) return;
      at += 2;
    }
  }
}

// Calls `visit` with the first byte of each NAL unit of the packet: length-prefixed units as MP4
// and Matroska store them (the length's size told by the stream's configuration record), or
// units behind start codes as a transport stream carries them. Stops when `visit` says so.
template <typename Visit>
void forEachNalUnit(const AVCodecParameters* parameters, const AVPacket* packet, Visit&& visit) {
  const std::uint8_t* data = packet->data;
  const std::size_t size = packet->size > 0 ? static_cast<std::size_t>(packet->size) : 0;
  if (data == nullptr || size == 0) return;
  const std::uint8_t* config = parameters->extradata;
  const int configSize = parameters->extradata_size;
  int lengthSize = 0;
  if (config != nullptr && configSize > 0 && config[0] == 1) {
    if (parameters->codec_id == AV_CODEC_ID_H264 && configSize > 4) lengthSize = (config[4] & 3) + 1;
    if (parameters->codec_id == AV_CODEC_ID_HEVC && configSize > 21) lengthSize = (config[21] & 3) + 1;
  }
  if (lengthSize > 0) {
    for (std::size_t at = 0; at + static_cast<std::size_t>(lengthSize) < size;) {
      std::size_t length = 0;
      for (int i = 0; i < lengthSize; ++i) length = length << 8 | data[at + static_cast<std::size_t>(i)];
      at += static_cast<std::size_t>(lengthSize);
      if (length == 0 || length > size - at) return;
      if (!visit(data[at])) return;
      at += length;
    }
    return;
  }
  forEachStartCode(packet, [&](const std::uint8_t* unit, std::size_t) { return visit(unit[0]); });
}

}  // namespace

bool mayBeReferenced(const AVCodecParameters* parameters, const AVPacket* packet) {
  switch (parameters->codec_id) {
    case AV_CODEC_ID_H264: {
      bool slices = false;
      bool referenced = false;
      forEachNalUnit(parameters, packet, [&](std::uint8_t header) {
        const int type = header & 0x1F;
        if (type == 1 || type == 5) {
          slices = true;
          referenced = referenced || (header & 0x60) != 0 || type == 5;
        }
        return !referenced;
      });
      return referenced || !slices;
    }
    case AV_CODEC_ID_MPEG4: {
      // A VOP's start code (00 00 01 B6) is followed by its coding type in two bits: I, P, B, S.
      bool vops = false;
      bool onlyB = true;
      forEachStartCode(packet, [&](const std::uint8_t* code, std::size_t left) {
        if (code[0] == 0xB6 && left > 1) {
          vops = true;
          onlyB = onlyB && (code[1] >> 6) == 2;
        }
        return onlyB;
      });
      return !(vops && onlyB);
    }
    default: return true;
  }
}

bool startsDecodingWhole(const AVCodecParameters* parameters, const AVPacket* packet) {
  bool whole = false;
  switch (parameters->codec_id) {
    case AV_CODEC_ID_H264:
      forEachNalUnit(parameters, packet, [&](std::uint8_t header) {
        const int type = header & 0x1F;
        whole = type == 5;                 // an IDR slice
        return type != 1 && type != 5;     // parameter sets and SEI come before the first slice
      });
      return whole;
    case AV_CODEC_ID_HEVC:
      forEachNalUnit(parameters, packet, [&](std::uint8_t header) {
        const int type = header >> 1 & 0x3F;
        whole = type >= 16 && type <= 21;  // BLA, IDR and CRA pictures
        return type >= 32;  // parameter sets and SEI come before the first slice
      });
      return whole;
    default: return true;
  }
}

}  // namespace ot
